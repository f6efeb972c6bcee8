#include "orvolib/orvoProfileCache.h"

#include <fstream>
#include <iterator>

namespace kestrel {
namespace orvo_utility {

namespace {

// The file's bytes; false when it cannot be read (the reader then reports
// why in its own words).
bool readFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

COrvoProfileCache& COrvoProfileCache::instance() {
    static COrvoProfileCache cache;
    return cache;
}

std::shared_ptr<const OrvoCamCapabilities> COrvoProfileCache::get(const std::string& path, std::string& err) {
    std::string text;
    const bool readable = readFile(path, text);
    if (readable) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_entries.find(path);
        if (found != m_entries.end() && found->second.text == text)
            return found->second.caps;
    }
    COrvoXmlProfile profile(path);
    if (!profile.initXmlProfile()) {
        err = profile.getErrMsg();
        return nullptr;
    }
    auto caps = std::make_shared<const OrvoCamCapabilities>(profile.getCamCaps());
    // Kept only with the text read before parsing: if the file changed in
    // between, the next look finds other text and parses again.
    if (readable) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries[path] = SEntry{std::move(text), caps};
    }
    return caps;
}

} // namespace orvo_utility
} // namespace kestrel
