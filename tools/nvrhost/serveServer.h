// `nvrhost serve` as a whole: the camera registry, the web API's calls, the
// page's files and the web server they answer on. Built and run by the
// serve command; tests run it in-process on a port the system picks.
//
// The token: when one is given, every request must carry it, as
// "Authorization: Bearer TOKEN" or as the query parameter token=TOKEN (the
// page's live views, which cannot set a header); otherwise 401. A server
// listening off loopback must have one (the command refuses to start
// without).
//
// Threads: built, started and stopped on one thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tools/nvrhost/apiRouter.h"
#include "tools/nvrhost/cameraApi.h"
#include "tools/nvrhost/cameraRegistry.h"
#include "tools/nvrhost/pageFiles.h"
#include "tools/nvrhost/propertyApi.h"
#include "tools/nvrhost/ptzApi.h"
#include "tools/nvrhost/streamApi.h"
#include "tools/nvrhost/webServer.h"

namespace kestrel {
namespace nvrhost {

struct SServeOptions {
    static constexpr const char* kDefaultHost = "127.0.0.1";
    static constexpr unsigned kDefaultPort = 8080;

    std::string host = kDefaultHost;  // numeric
    unsigned port = kDefaultPort;     // 0: the system picks one
    std::optional<std::string> token;
    // The page's files from this folder instead of those built in.
    std::string pageFolder;
};

class CServeServer {
public:
    // Throws CHostError when the plug-in or the database cannot be used.
    CServeServer(CCommandEnv& env, SServeOptions options);
    ~CServeServer();
    CServeServer(const CServeServer&) = delete;
    CServeServer& operator=(const CServeServer&) = delete;

    CCameraRegistry& registry() { return *m_registry; }
    // Listens and serves; throws std::runtime_error when it cannot listen.
    void start();
    void stop();
    unsigned port() const { return m_web ? m_web->port() : 0; }
    // "http://HOST:PORT/" (with the token in the query when there is one).
    std::string url() const;

    // Whether the numeric address is a loopback one.
    static bool IsLoopback(const std::string& host);

private:
    std::optional<SHttpReply> gate(const SHttpRequest& request) const;
    void handle(const SHttpRequest& request, std::shared_ptr<CHttpExchange> exchange);

    CCommandEnv& m_env;
    const SServeOptions m_options;
    std::unique_ptr<CCameraRegistry> m_registry;
    std::unique_ptr<CApiRouter> m_router;
    std::unique_ptr<CCameraApi> m_cameraApi;
    CPropertyApi m_propertyApi;
    CPtzApi m_ptzApi;
    std::unique_ptr<CStreamApi> m_streamApi;
    CPageFiles m_page;
    std::unique_ptr<CWebServer> m_web;
};

} // namespace nvrhost
} // namespace kestrel
