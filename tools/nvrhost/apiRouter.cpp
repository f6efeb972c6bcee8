/*
 * Routes web API requests. handle() splits the path into percent-decoded segments and drops the
 * leading one. match() then picks the route whose pattern and method fit, and each check that
 * fails becomes a CApiError reply sent at once. A matched call goes, as a shared SApiCall, to the
 * worker pool, or for a PTZ route on a camera to that camera's lane, where run() calls the handler
 * and answers its reply or the error it threw. add() takes no lock and workers read m_routes
 * without one, so routes are added before requests come.
 */
#include "tools/nvrhost/apiRouter.h"

#include <glib.h>

namespace kestrel {
namespace nvrhost {

namespace {

const char kPrefix[] = "/api/";
// A pattern segment that matches any one path segment, never a missing one.
const char kAny[] = "{}";

bool isWrite(const std::string& method) { return method == "POST" || method == "PUT"; }

// Lengths must be equal, so {"cameras", "{}"} matches cameras/x but neither cameras nor
// cameras/x/log.
bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& segments) {
    if (pattern.size() != segments.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != kAny && pattern[i] != segments[i])
            return false;
    return true;
}

} // namespace

// Walks from slash to slash, running until start passes the end so that a last segment with no
// trailing slash is kept. The end > start test drops the empty pieces of "//" or a leading "/".
// For example, "/api/cameras/a%20b/log" gives api, cameras, "a b" and log, and a segment that
// fails to decode is kept as it came.
std::vector<std::string> PathSegments(const std::string& path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            const std::string raw = path.substr(start, end - start);
            char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
            segments.push_back(decoded ? decoded : raw);
            g_free(decoded);
        }
        start = end + 1;
    }
    return segments;
}

CApiRouter::CApiRouter(CCameraRegistry& registry)
    : m_registry(registry), m_workers(kWorkerThreads, [](const std::string&) {}) {}

// Shut down in the body, before any member is destroyed, so the routes the queued tasks point into
// still exist meanwhile.
CApiRouter::~CApiRouter() { m_workers.shutdown(); }

void CApiRouter::add(SRoute route) { m_routes.push_back(std::move(route)); }

// True for "/api" and anything under "/api/", but not for "/apix".
bool CApiRouter::Serves(const std::string& path) { return path.rfind(kPrefix, 0) == 0 || path == "/api"; }

std::string CApiRouter::allowedMethods(const std::vector<std::string>& segments) const {
    std::string methods;
    for (const SRoute& route : m_routes)
        if (matches(route.pattern, segments))
            methods += (methods.empty() ? "" : ", ") + route.method;
    return methods;
}

// Every route is checked: a matching pattern makes the path known, a matching method picks the
// route, and a GET route also serves HEAD. The checks run in a fixed order, so a wrong method
// answers 405 even for an unknown camera, and a camera is looked up only once the body is
// accepted.
const CApiRouter::SRoute& CApiRouter::match(SApiCall& call) const {
    bool known = false;
    const SRoute* found = nullptr;
    for (const SRoute& route : m_routes) {
        if (!matches(route.pattern, call.segments))
            continue;
        known = true;
        if (route.method == call.request.method || (route.method == "GET" && call.request.method == "HEAD"))
            found = &route;
    }
    if (!known)
        throw CApiError(404, "no such call: " + call.request.method + " " + call.request.path);
    if (!found)
        throw CApiError(405, call.request.path + " takes " + allowedMethods(call.segments) + ", not " +
                                 call.request.method);
    if (isWrite(call.request.method)) {
        if (call.request.contentType != "application/json")
            throw CApiError(415, "a write takes a JSON body (Content-Type: application/json)");
        // Parsed without exceptions: bad JSON gives a discarded value, which is not an object and
        // so answers 400.
        call.body = ApiJson::parse(call.request.body, nullptr, false);
        if (!call.body.is_object())
            throw CApiError(400, "the body is not a JSON object");
    }
    // Only paths of two or more segments under cameras name a camera, as in cameras/<address>/log;
    // POST cameras alone looks nothing up.
    if (call.segments.size() >= 2 && call.segments[0] == "cameras") {
        call.camera = m_registry.find(call.segments[1]);
        if (!call.camera)
            throw CApiError(404, "unknown camera '" + call.segments[1] + "'");
    }
    return *found;
}

// An empty optional means the handler answered through the exchange itself; any exception other
// than CApiError becomes a 500 carrying its message.
void CApiRouter::run(const SRoute& route, SApiCall& call) {
    try {
        if (std::optional<SHttpReply> reply = route.handler(call))
            call.exchange->reply(*reply);
    } catch (const CApiError& error) {
        call.exchange->reply(JsonReply(error.json(), error.status()));
    } catch (const std::exception& error) {
        call.exchange->reply(JsonReply(ApiJson{{"error", error.what()}}, 500));
    }
}

void CApiRouter::handle(const SHttpRequest& request, std::shared_ptr<CHttpExchange> exchange) {
    auto call = std::make_shared<SApiCall>();
    call->request = request;
    call->exchange = exchange;
    const std::vector<std::string> segments = PathSegments(request.path);
    // Drops the first segment, "api" for any path Serves() accepts, so patterns start after it;
    // "/api" alone leaves no segments.
    call->segments.assign(segments.begin() + (segments.empty() ? 0 : 1), segments.end());
    const SRoute* route = nullptr;
    try {
        route = &match(*call);
    } catch (const CApiError& error) {
        SHttpReply reply = JsonReply(error.json(), error.status());
        // Only a 405 carries an Allow header, built from the same routes that made it a 405.
        if (error.status() == 405)
            reply.headers.emplace_back("Allow", allowedMethods(call->segments));
        exchange->reply(reply);
        return;
    }
    if (route->lane == ELane::Ptz && call->camera) {
        // The camera's last reference must not drop on its own lane, which
        // its destructor joins: a worker lets it go.
        call->camera->onPtzLane([this, route, call] {
            run(*route, *call);
            m_workers.post([camera = std::move(call->camera)] {});
        });
        return;
    }
    // The task shares call, so the request and exchange live until the handler has run on a
    // worker.
    m_workers.post([route, call] { run(*route, *call); });
}

} // namespace nvrhost
} // namespace kestrel
