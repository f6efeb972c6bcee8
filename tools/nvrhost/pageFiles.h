// The web page's files (HTML, CSS, JavaScript; no build step): built into
// the program as a GResource from tools/nvrhost/page/, or read from a folder
// given instead (to change the page without a rebuild). "/" is index.html;
// only plain file names are served, nothing above the folder.
//
// Threads: serve() from any thread.
#pragma once

#include <string>

#include "tools/nvrhost/httpExchange.h"

namespace kestrel {
namespace nvrhost {

class CPageFiles {
public:
    // The resource path the built-in files live under.
    static constexpr const char* kResourcePrefix = "/org/kestrel/nvrhost/page/";

    // `folder` empty: the built-in files.
    explicit CPageFiles(std::string folder) : m_folder(std::move(folder)) {}

    // The file the request names: 200 with it, 404 when there is none, 405
    // for a method other than GET and HEAD.
    SHttpReply serve(const SHttpRequest& request) const;

    static std::string ContentTypeOf(const std::string& name);

private:
    bool read(const std::string& name, std::string& content) const;

    std::string m_folder;
};

} // namespace nvrhost
} // namespace kestrel
