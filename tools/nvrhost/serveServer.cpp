/*
 * Wires the serve command's parts together. The constructor builds the registry, the router and
 * the API objects and registers their routes. start() creates the web server with three callbacks:
 * gate() for every request, handle() for plain requests, and the stream API for websocket views.
 * handle() sends paths the router serves to it and everything else to the page files.
 */
#include "tools/nvrhost/serveServer.h"

#include <gio/gio.h>

namespace kestrel {
namespace nvrhost {

namespace {

// sizeof counts the trailing NUL, hence the minus one when the prefix is cut off.
const char kBearer[] = "Bearer ";

// Compares in time independent of where the texts differ.
bool sameSecret(const std::string& given, const std::string& secret) {
    // A length mismatch alone makes the result false. The loop still runs over every character of
    // `given`, reading `secret` cyclically, so the work depends only on the given length.
    unsigned char differ = given.size() == secret.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ secret[i % (secret.empty() ? 1 : secret.size())]);
    return differ == 0;
}

} // namespace

CServeServer::CServeServer(CCommandEnv& env, SServeOptions options)
    : m_env(env), m_options(std::move(options)), m_page(m_options.pageFolder) {
    m_registry = std::make_unique<CCameraRegistry>(env);
    m_router = std::make_unique<CApiRouter>(*m_registry);
    m_cameraApi = std::make_unique<CCameraApi>(env, *m_registry);
    m_streamApi = std::make_unique<CStreamApi>(*m_registry, *m_router);
    m_cameraApi->addRoutes(*m_router);
    m_propertyApi.addRoutes(*m_router);
    m_ptzApi.addRoutes(*m_router);
    m_streamApi->addRoutes();
}

// The web server goes first (no more requests), then the router's workers
// finish what they run, then the cameras go.
CServeServer::~CServeServer() {
    stop();
    // The router goes before the registry it was built on.
    m_router.reset();
    m_registry.reset();
}

bool CServeServer::IsLoopback(const std::string& host) {
    GInetAddress* address = g_inet_address_new_from_string(host.c_str());
    // A host that is not a numeric address counts only when it is exactly "localhost".
    if (!address)
        return host == "localhost";
    const bool loopback = g_inet_address_get_is_loopback(address);
    g_object_unref(address);
    return loopback;
}

void CServeServer::start() {
    m_web = std::make_unique<CWebServer>(
        [this](const SHttpRequest& request) { return gate(request); },
        [this](const SHttpRequest& request, std::shared_ptr<CHttpExchange> exchange) { handle(request, exchange); },
        [this](const SHttpRequest& request, std::shared_ptr<CWebSocketPeer> peer) {
            m_streamApi->viewOverSocket(request, peer);
        });
    m_web->start(m_options.host, m_options.port);
}

void CServeServer::stop() {
    if (m_web)
        m_web->stop();
}

std::string CServeServer::url() const {
    const bool v6 = m_options.host.find(':') != std::string::npos;
    std::string url = "http://" + (v6 ? "[" + m_options.host + "]" : m_options.host) + ":" +
                      std::to_string(port()) + "/";
    if (m_options.token) {
        // No reserved characters are allowed through, so characters such as & or = in the token
        // arrive escaped.
        char* escaped = g_uri_escape_string(m_options.token->c_str(), nullptr, FALSE);
        url += std::string("?token=") + escaped;
        g_free(escaped);
    }
    return url;
}

// Null lets the request through; a reply is sent in place of handling it. With no token
// configured, every request passes.
std::optional<SHttpReply> CServeServer::gate(const SHttpRequest& request) const {
    if (!m_options.token)
        return std::nullopt;
    const std::string& token = *m_options.token;
    // The header is tried first, then the query parameter; either match is enough.
    if (request.authorization.rfind(kBearer, 0) == 0 &&
        sameSecret(request.authorization.substr(sizeof(kBearer) - 1), token))
        return std::nullopt;
    auto given = request.query.find("token");
    if (given != request.query.end() && sameSecret(given->second, token))
        return std::nullopt;
    SHttpReply refused = JsonReply(ApiJson{{"error", "this server needs its token: Authorization: Bearer TOKEN "
                                                     "or ?token=TOKEN"}},
                                   401);
    refused.headers.emplace_back("WWW-Authenticate", "Bearer");
    return refused;
}

void CServeServer::handle(const SHttpRequest& request, std::shared_ptr<CHttpExchange> exchange) {
    if (CApiRouter::Serves(request.path)) {
        m_router->handle(request, exchange);
        return;
    }
    exchange->reply(m_page.serve(request));
}

} // namespace nvrhost
} // namespace kestrel
