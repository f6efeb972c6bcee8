// Capability profiles read once per process: every camera object of a model
// starts from the same parsed record instead of parsing the model's profile
// file again (libxml2 and the group readers cost milliseconds, reading the
// file microseconds).
//
// A kept record is used only while the file still holds the text it was
// read from, so a profile replaced while the process runs is read again.
// Failures are not kept: the next camera tries the file again. Any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "orvolib/orvoXmlProfile.h"

namespace kestrel {
namespace orvo_utility {

class COrvoProfileCache {
public:
    // The process's cache; tests may make their own.
    static COrvoProfileCache& instance();

    // The capabilities of the profile at `path`, or null with the reader's
    // message in `err`.
    std::shared_ptr<const OrvoCamCapabilities> get(const std::string& path, std::string& err);

private:
    struct SEntry {
        std::string text;  // the file as it was when parsed
        std::shared_ptr<const OrvoCamCapabilities> caps;
    };

    std::mutex m_mutex;  // guards m_entries; parsing runs without it
    std::map<std::string, SEntry> m_entries;
};

} // namespace orvo_utility
} // namespace kestrel
