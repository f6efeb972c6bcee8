// CSegmentedRecording (see segmentedRecording.h).
#include "tools/nvrhost/segmentedRecording.h"

#include <cstdio>
#include <filesystem>
#include <tuple>
#include <utility>

#include "tools/nvrhost/streamSinks.h"

namespace kestrel {
namespace nvrhost {

namespace {

// Minimum digits of the number: 7 gives ".007", and numbers past 999 just grow wider.
constexpr int kNumberWidth = 3;

} // namespace

CSegmentedRecording::CSegmentedRecording(std::string path) : m_path(std::move(path)) {}

// Example: "/rec/cam.mkv" and 2 give "/rec/cam.002.mkv"; the stem keeps inner dots, so "a.b.mkv"
// gives "a.b.002.mkv".
std::string CSegmentedRecording::SegmentName(const std::string& path, int number) {
    const std::filesystem::path file(path);
    char digits[16];
    std::snprintf(digits, sizeof digits, ".%0*d", kNumberWidth, number);
    std::filesystem::path segment = file;
    segment.replace_filename(file.stem().string() + digits + file.extension().string());
    return segment.string();
}

// With m_mutex held: the name of the next segment and its number (0 for
// the first).
std::pair<std::string, int> CSegmentedRecording::nextSegment() const {
    // Until a segment is kept, the plain path is reused, so a first stream that delivered nothing
    // is retried under the same name.
    if (m_files.empty())
        return {m_path, 0};
    std::error_code ignored;
    int number = m_number;
    std::string name;
    // Starts past the last kept number and skips names already on disk, such as the segments of an
    // earlier run.
    do
        name = SegmentName(m_path, ++number);
    while (std::filesystem::exists(name, ignored));
    return {name, number};
}

GstElement* CSegmentedRecording::makeSink() {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::tie(m_current, m_currentNumber) = nextSegment();
        path = m_current;
    }
    return MakeRecordingSink(path);
}

void CSegmentedRecording::streamEnded(bool delivered) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // No sink is outstanding, so a second call for the same stream does nothing.
    if (m_current.empty())
        return;
    if (delivered) {
        m_files.push_back(m_current);
        m_number = m_currentNumber;
    } else {
        std::error_code ignored;
        // m_number is not advanced, so the next sink may take this name again.
        std::filesystem::remove(m_current, ignored);
    }
    m_current.clear();
}

std::vector<std::string> CSegmentedRecording::files() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_files;
}

} // namespace nvrhost
} // namespace kestrel
