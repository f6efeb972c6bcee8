// The web API under /api/: finds the call a request names (method and path
// pattern), checks what it can before any work (an unknown path answers
// 404, a known path asked with another method 405 with the methods it
// takes, so a GET never writes; a write without a JSON object for its body
// 415 or 400; an unknown camera 404), then runs the call's handler on a
// worker thread (PTZ calls on their camera's lane, in the order they came)
// and answers its reply, or its CApiError.
//
// Threads: handle() on the web server's thread; it never blocks it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/nvrhost/apiCall.h"
#include "tools/nvrhost/cameraRegistry.h"
#include "tools/nvrhost/hostThreadPool.h"

namespace kestrel {
namespace nvrhost {

class CApiRouter {
public:
    // A handler's answer; empty when it answered through the exchange itself
    // (a stream).
    using Handler = std::function<std::optional<SHttpReply>(SApiCall& call)>;
    enum class ELane { Worker, Ptz };

    struct SRoute {
        std::string method;
        // Segments after "/api/"; "{}" matches any one segment.
        std::vector<std::string> pattern;
        Handler handler;
        ELane lane = ELane::Worker;
    };

    static constexpr std::size_t kWorkerThreads = 8;

    CApiRouter(CCameraRegistry& registry);
    ~CApiRouter();

    void add(SRoute route);
    // Whether the path is the API's.
    static bool Serves(const std::string& path);
    void handle(const SHttpRequest& request, std::shared_ptr<CHttpExchange> exchange);
    // Runs `work` on a worker thread (for the live views' teardown).
    void post(std::function<void()> work) { m_workers.post(std::move(work)); }

private:
    // Throws CApiError for what can be told before any work.
    const SRoute& match(SApiCall& call) const;
    static void run(const SRoute& route, SApiCall& call);
    // The methods the routes of that path take ("GET, POST").
    std::string allowedMethods(const std::vector<std::string>& segments) const;

    CCameraRegistry& m_registry;
    std::vector<SRoute> m_routes;
    CHostThreadPool m_workers;
};

// The path's segments, percent-decoded; empty segments dropped.
std::vector<std::string> PathSegments(const std::string& path);

} // namespace nvrhost
} // namespace kestrel
