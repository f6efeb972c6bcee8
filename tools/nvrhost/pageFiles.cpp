/*
 * Serves the page's files for GET and HEAD, from a folder on disk when one was given, otherwise
 * from the GResource built into the program. serve strips leading slashes, maps an empty name to
 * index.html, refuses names that are not plain, and reads the file through read. It replies with a
 * content type chosen from the suffix and headers that limit what the page may load.
 */
#include "tools/nvrhost/pageFiles.h"

#include <gio/gio.h>

#include "tools/nvrhost/apiError.h"

extern "C" GResource* nvrhost_page_get_resource(void);
extern "C" void nvrhost_page_register_resource(void);

namespace kestrel {
namespace nvrhost {

namespace {

const char kIndex[] = "index.html";

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A plain file name: letters, digits, '.', '-' and '_', not starting with '.'.
bool isPlainName(const std::string& name) {
    // With no '/' and no leading '.', a name cannot reach above the folder or into a subfolder:
    // "../x", "a/b" and ".hidden" all fail.
    if (name.empty() || name[0] == '.')
        return false;
    for (char c : name)
        if (!g_ascii_isalnum(c) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

} // namespace

// Suffixes are matched case-sensitively, so "LOGO.PNG" gets application/octet-stream.
std::string CPageFiles::ContentTypeOf(const std::string& name) {
    if (endsWith(name, ".html"))
        return "text/html; charset=utf-8";
    if (endsWith(name, ".css"))
        return "text/css; charset=utf-8";
    if (endsWith(name, ".js"))
        return "text/javascript; charset=utf-8";
    if (endsWith(name, ".svg"))
        return "image/svg+xml";
    if (endsWith(name, ".png"))
        return "image/png";
    return "application/octet-stream";
}

bool CPageFiles::read(const std::string& name, std::string& content) const {
    if (!m_folder.empty()) {
        gchar* data = nullptr;
        gsize size = 0;
        const std::string path = m_folder + "/" + name;
        if (!g_file_get_contents(path.c_str(), &data, &size, nullptr))
            return false;
        content.assign(data, size);
        g_free(data);
        return true;
    }
    // Registered once, on first use: a static library keeps no constructor.
    static GResource* const resource = [] {
        nvrhost_page_register_resource();
        return nvrhost_page_get_resource();
    }();
    // "app.js" is looked up as "/org/kestrel/nvrhost/page/app.js".
    const std::string path = std::string(kResourcePrefix) + name;
    GBytes* bytes = g_resource_lookup_data(resource, path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes)
        return false;
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Guards against null data so that an empty resource yields empty content.
    content.assign(data ? data : "", size);
    g_bytes_unref(bytes);
    return true;
}

SHttpReply CPageFiles::serve(const SHttpRequest& request) const {
    if (request.method != "GET" && request.method != "HEAD") {
        SHttpReply refused = JsonReply(ApiJson{{"error", "the page's files take GET"}}, 405);
        refused.headers.emplace_back("Allow", "GET, HEAD");
        return refused;
    }
    // Leading slashes are dropped: "/a.css" gives "a.css", and "/" or "///" gives an empty name
    // and so index.html.
    std::string name = request.path.substr(request.path.find_first_not_of('/') == std::string::npos
                                               ? request.path.size()
                                               : request.path.find_first_not_of('/'));
    if (name.empty())
        name = kIndex;
    std::string content;
    if (!isPlainName(name) || !read(name, content))
        return JsonReply(ApiJson{{"error", "no such file: " + request.path}}, 404);
    SHttpReply reply{200, ContentTypeOf(name), std::move(content), {}};
    // The page runs nothing from elsewhere.
    reply.headers.emplace_back("Content-Security-Policy",
                               "default-src 'self'; img-src 'self' blob: data:; media-src 'self' blob:; "
                               "connect-src 'self' ws: wss:; style-src 'self'; script-src 'self'");
    reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return reply;
}

} // namespace nvrhost
} // namespace kestrel
