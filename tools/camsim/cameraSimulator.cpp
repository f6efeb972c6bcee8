#include "tools/camsim/cameraSimulator.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "tools/camsim/alarmEventStreamer.h"
#include "tools/camsim/cameraControl.h"
#include "tools/camsim/cgiDispatcher.h"
#include "tools/camsim/loopbackAddress.h"
#include "tools/camsim/multipartHttpStreamer.h"
#include "tools/camsim/rtspService.h"

namespace kestrel {
namespace camsim {

namespace {

constexpr const char* kRealm = "Brisa";
constexpr const char* kServerHeader = "Brisa-HTTPD/2.4";
constexpr const char* kTextType = "text/plain";
constexpr const char* kJsonType = "application/json";
// Set on a message whose log entry is already written (dropped connections
// finish without the server's signals).
constexpr const char* kLoggedKey = "camsim-logged";
constexpr const char* kBegunKey = "camsim-begun";
// The status the simulator answered a message with. libsoup reports a
// message whose answer could not be written as failed with status 500; the
// log keeps what the camera answered.
constexpr const char* kAnsweredKey = "camsim-answered";

void setStatus(SoupServerMessage* msg, unsigned status) {
    soup_server_message_set_status(msg, status, nullptr);
    g_object_set_data(G_OBJECT(msg), kAnsweredKey, GUINT_TO_POINTER(status));
}

// What the log records as answered: the simulator's own status, else the
// one libsoup or the authentication domain set.
unsigned answeredStatus(SoupServerMessage* msg) {
    gpointer answered = g_object_get_data(G_OBJECT(msg), kAnsweredKey);
    return answered != nullptr ? GPOINTER_TO_UINT(answered) : soup_server_message_get_status(msg);
}

std::string authSchemeOfMessage(SoupServerMessage* msg) {
    return authSchemeOf(soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Authorization"));
}

std::string pathOf(SoupServerMessage* msg) {
    GUri* uri = soup_server_message_get_uri(msg);
    return uri != nullptr ? g_uri_get_path(uri) : "";
}

std::string queryOf(SoupServerMessage* msg) {
    GUri* uri = soup_server_message_get_uri(msg);
    const char* query = uri != nullptr ? g_uri_get_query(uri) : nullptr;
    return query != nullptr ? query : "";
}

void setBody(SoupServerMessage* msg, const char* contentType, const std::string& body) {
    if (contentType != nullptr && *contentType != '\0') {
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Type", contentType);
    }
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, body.data(), body.size());
}

} // namespace

struct CCameraSimulator::SHeldAnswer {
    CCameraSimulator* simulator = nullptr;
    SoupServerMessage* msg = nullptr;  // one reference
    GSource* timeout = nullptr;        // one reference; repeats while trickling
    gulong disconnectHandler = 0;
    bool disconnected = false;
    bool trickling = false;  // the answer goes out a byte per timeout
    std::string pending;     // trickling: the bytes not sent yet
};

struct CCameraSimulator::SCallbacks {
    // SoupServerCallback: every request that passed authentication.
    static void onRequest(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
        static_cast<CCameraSimulator*>(self)->handle(msg);
    }

    // SoupServer::request-started: a request is being read; it counts as in
    // flight once its headers are in.
    static void onRequestStarted(SoupServer*, SoupServerMessage* msg, gpointer self) {
        g_signal_connect(msg, "got-headers", G_CALLBACK(&SCallbacks::onGotHeaders), self);
        static_cast<CCameraSimulator*>(self)->m_reaper.follow(soup_server_message_get_socket(msg));
    }

    // SoupServerMessage::got-headers: counted until logged, so that tests
    // can wait for the log to catch up with answers their client already
    // has. Counted here rather than in the handler, since the server's
    // authentication answers a request it refuses without calling it.
    static void onGotHeaders(SoupServerMessage* msg, gpointer self) {
        if (g_object_get_data(G_OBJECT(msg), kBegunKey) != nullptr) {
            return;
        }
        static_cast<CCameraSimulator*>(self)->m_log.begin();
        g_object_set_data(G_OBJECT(msg), kBegunKey, GINT_TO_POINTER(1));
    }

    // SoupServer::request-finished and ::request-aborted (the latter also
    // for answers with status 500, and for answers the client did not stay
    // for).
    static void onRequestDone(SoupServer*, SoupServerMessage* msg, gpointer self) {
        static_cast<CCameraSimulator*>(self)->logRequest(msg, answeredStatus(msg));
    }

    // Timeout source of a held answer: answers now unless the client left;
    // of a trickled one: sends its next byte.
    static gboolean onHeldTimeout(gpointer data) {
        auto* held = static_cast<SHeldAnswer*>(data);
        if (held->trickling) {
            return held->simulator->trickleNext(held) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        }
        held->simulator->answerHeld(held);
        return G_SOURCE_REMOVE;
    }

    // Invoked on the server's context by releaseHeldAnswers().
    static gboolean answerAllHeld(gpointer self) {
        auto* simulator = static_cast<CCameraSimulator*>(self);
        while (!simulator->m_held.empty()) {
            SHeldAnswer* held = simulator->m_held.front().get();
            g_source_destroy(held->timeout);
            simulator->answerHeld(held);
        }
        return G_SOURCE_REMOVE;
    }

    // SoupServerMessage::disconnected of a held answer; the record is
    // released by its timeout, not inside this signal.
    static void onHeldDisconnected(SoupServerMessage*, gpointer data) {
        static_cast<SHeldAnswer*>(data)->disconnected = true;
    }

    // SoupAuthDomainBasicAuthCallback
    static gboolean onBasicAuth(SoupAuthDomain*, SoupServerMessage*, const char* user, const char* password,
                                gpointer self) {
        const SSimulatorOptions& options = static_cast<CCameraSimulator*>(self)->m_options;
        return user != nullptr && password != nullptr && options.user == user && options.password == password;
    }

    // SoupAuthDomainDigestAuthCallback: the digest of the user's password,
    // or null for an unknown user.
    static char* onDigestAuth(SoupAuthDomain*, SoupServerMessage*, const char* user, gpointer self) {
        const SSimulatorOptions& options = static_cast<CCameraSimulator*>(self)->m_options;
        if (user == nullptr || options.user != user) {
            return nullptr;
        }
        return soup_auth_domain_digest_encode_password(user, kRealm, options.password.c_str());
    }

    static gboolean quitLoop(gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }
};

CCameraSimulator::CCameraSimulator(SSimulatorOptions options)
    : m_options(std::move(options)),
      m_state(m_options.model, m_options.serial, m_options.hasPtz, m_options.alarmInputs),
      m_events(std::make_unique<CAlarmEventStreamer>()) {
    auto lookup = [this](const SMediumRoute& route) { return medium(route); };
    m_rtsp = std::make_unique<CRtspService>(lookup, m_media, m_log, m_rtspFaults);
    m_multipart = std::make_unique<CMultipartHttpStreamer>(lookup, m_media);
}

CCameraSimulator::~CCameraSimulator() {
    stop();
}

void CCameraSimulator::start() {
    if (isRunning()) {
        return;
    }
    if (m_options.serveRtsp) {
        m_rtsp->start(m_options.host, m_rtspPort != 0 ? m_rtspPort : m_options.rtspPort, m_options);
        m_rtspPort = m_rtsp->port();
    }
    try {
        createServer();
    } catch (...) {
        m_rtsp->stop();
        throw;
    }
    m_serving = true;
    m_thread = std::thread(&CCameraSimulator::run, this);
}

void CCameraSimulator::stop() {
    m_rtsp->stop();
    if (!isRunning()) {
        return;
    }
    m_serving = false;
    g_main_context_invoke(m_context, &SCallbacks::quitLoop, m_loop);
    m_thread.join();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
    m_loop = nullptr;
    m_context = nullptr;
}

// Creates the server with the thread-default context set to the
// simulator's own, so that its listening socket and connections are served
// by the server thread.
void CCameraSimulator::createServer() {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    g_main_context_push_thread_default(m_context);
    m_server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, "server-header", kServerHeader, nullptr));
    addAuthDomain();
    soup_server_add_handler(m_server, nullptr, &SCallbacks::onRequest, this, nullptr);
    g_signal_connect(m_server, "request-started", G_CALLBACK(&SCallbacks::onRequestStarted), this);
    g_signal_connect(m_server, "request-finished", G_CALLBACK(&SCallbacks::onRequestDone), this);
    g_signal_connect(m_server, "request-aborted", G_CALLBACK(&SCallbacks::onRequestDone), this);

    std::string failure;
    GInetAddress* inet = g_inet_address_new_from_string(m_options.host.c_str());
    if (inet == nullptr) {
        failure = "not a numeric address: " + m_options.host;
    } else {
        // A camera brought back binds the port it had.
        unsigned port = m_port != 0 ? m_port : m_options.port;
        GSocketAddress* address = g_inet_socket_address_new(inet, static_cast<guint16>(port));
        GError* error = nullptr;
        if (!soup_server_listen(m_server, address, static_cast<SoupServerListenOptions>(0), &error)) {
            failure = "cannot listen on " + hostAndPort(m_options.host, port) + ": " +
                      (error != nullptr ? error->message : "unknown error");
            g_clear_error(&error);
        }
        g_object_unref(address);
        g_object_unref(inet);
    }
    if (failure.empty()) {
        GSList* uris = soup_server_get_uris(m_server);
        m_port = uris != nullptr ? static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    g_main_context_pop_thread_default(m_context);
    if (!failure.empty()) {
        g_clear_object(&m_server);
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
        m_loop = nullptr;
        m_context = nullptr;
        throw std::runtime_error(failure);
    }
}

void CCameraSimulator::addAuthDomain() {
    SoupAuthDomain* domain = nullptr;
    switch (m_options.auth) {
    case EAuthScheme::None:
        return;
    case EAuthScheme::Basic:
        domain = soup_auth_domain_basic_new("realm", kRealm, nullptr);
        soup_auth_domain_basic_set_auth_callback(domain, &SCallbacks::onBasicAuth, this, nullptr);
        break;
    case EAuthScheme::Digest:
        domain = soup_auth_domain_digest_new("realm", kRealm, nullptr);
        soup_auth_domain_digest_set_auth_callback(domain, &SCallbacks::onDigestAuth, this, nullptr);
        break;
    }
    soup_auth_domain_add_path(domain, "/");
    soup_server_add_auth_domain(m_server, domain);
    g_object_unref(domain);
}

void CCameraSimulator::run() {
    g_main_context_push_thread_default(m_context);
    m_reaper.start(m_context);
    g_main_loop_run(m_loop);
    shutDownOnServerThread();
    g_main_context_pop_thread_default(m_context);
}

// Drops held answers (logged as never answered) and closes every
// connection, then lets the context finish what the closing scheduled.
void CCameraSimulator::shutDownOnServerThread() {
    while (!m_held.empty()) {
        SHeldAnswer* held = m_held.front().get();
        g_source_destroy(held->timeout);
        logRequest(held->msg, 0);
        releaseHeld(held);
    }
    m_reaper.stop();
    m_multipart->closeAll();
    m_events->closeAll();
    soup_server_disconnect(m_server);
    g_clear_object(&m_server);
    while (g_main_context_iteration(m_context, FALSE)) {
    }
}

std::string CCameraSimulator::baseUrl() const {
    return "http://" + address() + "/";
}

std::string CCameraSimulator::address() const {
    return hostAndPort(m_options.host, m_port);
}

std::string CCameraSimulator::rtspUrl() const {
    if (!m_options.serveRtsp || m_rtspPort == 0) {
        return "";
    }
    return "rtsp://" + hostAndPort(m_options.host, m_rtspPort) + "/";
}

std::string CCameraSimulator::addFault(const std::string& target, const SFault& fault) {
    std::string error;
    const auto route = routeFault(target, fault, CRtspService::pathNames(), error);
    if (!route) {
        return error;
    }
    if (route->cgi) {
        m_faults.add(target, fault);
    }
    if (route->rtsp) {
        m_rtspFaults.add(target, fault);
    }
    return "";
}

SMediumSnapshot CCameraSimulator::medium(const SMediumRoute& route) const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return SMediumSnapshot{mediumSettingsOf(m_state.encoder, route), m_state.encoder.generation()};
}

SCameraState CCameraSimulator::state() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_state;
}

void CCameraSimulator::modifyState(const std::function<void(SCameraState&)>& change) {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    change(m_state);
}

void CCameraSimulator::handle(SoupServerMessage* msg) {
    const char* method = soup_server_message_get_method(msg);
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
        setStatus(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
        return;
    }
    if (CCameraControl::isControlPath(pathOf(msg))) {
        answerControl(msg);
        return;
    }
    auto fault = m_faults.take(pathOf(msg), queryOf(msg));
    if (!fault) {
        if (m_options.serveHttpStreams && method == SOUP_METHOD_GET && CMultipartHttpStreamer::serves(pathOf(msg))) {
            m_multipart->serve(msg, pathOf(msg), queryOf(msg));
            setStatus(msg, soup_server_message_get_status(msg));
            return;
        }
        answerCamera(msg);
        return;
    }
    switch (fault->kind) {
    case SFault::EKind::Status:
        setStatus(msg, fault->status);
        return;
    case SFault::EKind::Delay:
        if (fault->untilReleased && m_heldReleased.load()) {
            answerCamera(msg);
            return;
        }
        hold(msg, fault->delay);
        return;
    case SFault::EKind::Body:
        setStatus(msg, SOUP_STATUS_OK);
        setBody(msg, kTextType, fault->body);
        return;
    case SFault::EKind::Drop:
        drop(msg);
        return;
    case SFault::EKind::ContentType:
        answer(msg, fault->contentType.c_str(), fault->xmlBody);
        return;
    case SFault::EKind::BigBody:
        sendBigBody(msg, fault->bodyBytes, fault->withoutLength);
        return;
    case SFault::EKind::Trickle:
        trickle(msg, fault->interval);
        return;
    case SFault::EKind::CutShort:
        cutShort(msg);
        return;
    case SFault::EKind::Freeze:
    case SFault::EKind::Close:
    case SFault::EKind::Blackhole:
        // The RTSP server's kinds: the HTTP server answers as usual.
        answerCamera(msg);
        return;
    }
}

// A request of the control path: never faulted, answered at once.
void CCameraSimulator::answerControl(SoupServerMessage* msg) {
    const CCameraControl::SAnswer reply = CCameraControl(*this).answer(pathOf(msg), queryOf(msg));
    setStatus(msg, reply.status);
    setBody(msg, kJsonType, reply.body);
}

CRtspSessionTracker& CCameraSimulator::rtspSessions() {
    return m_rtsp->sessions();
}

// The camera's own answer to a request, from its state.
CCameraSimulator::SAnswerText CCameraSimulator::cameraAnswer(SoupServerMessage* msg, bool xmlBody) {
    SCgiAnswer result;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        result = dispatchCgi(m_state, pathOf(msg), queryOf(msg));
    }
    if (result.status != SOUP_STATUS_OK) {
        return SAnswerText{result.status, result.value + "\n"};
    }
    return SAnswerText{result.status, xmlBody ? cgiAnswerXml(result) : cgiAnswerText(result)};
}

void CCameraSimulator::answer(SoupServerMessage* msg, const char* contentType, bool xmlBody) {
    const SAnswerText text = cameraAnswer(msg, xmlBody);
    setStatus(msg, text.status);
    setBody(msg, text.status == SOUP_STATUS_OK ? contentType : kTextType, text.body);
}

void CCameraSimulator::answerCamera(SoupServerMessage* msg) {
    const bool held = m_options.pushAlarmEvents && pathOf(msg) == CAlarmEventStreamer::kPath &&
                      soup_server_message_get_method(msg) == SOUP_METHOD_GET &&
                      CAlarmEventStreamer::wantsPush(queryOf(msg));
    if (!held) {
        answer(msg, kTextType, false);
        return;
    }
    SCgiAnswer plain;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        plain = dispatchCgi(m_state, pathOf(msg), queryOf(msg));
    }
    if (!plain.ok) {
        // No such input: the plain error answer, and no stream.
        answer(msg, kTextType, false);
        return;
    }
    GHashTable* params = soup_form_decode(queryOf(msg).c_str());
    const int input = std::atoi(static_cast<const char*>(g_hash_table_lookup(params, "alarm_input")));
    g_hash_table_unref(params);
    m_events->serve(msg, input, plain.value == "1");
    setStatus(msg, SOUP_STATUS_OK);
}

// Hands a change of an alarm input to the server thread's event streams.
struct SAlarmChange {
    CAlarmEventStreamer* streamer;
    int input;
    bool active;
};

bool CCameraSimulator::setAlarmInput(int input, bool active) {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_state.alarms.set(input, active)) {
            return false;
        }
    }
    // Read on the server thread too (the control path), where the thread
    // object may still be being assigned.
    if (m_serving) {
        g_main_context_invoke_full(
            m_context, G_PRIORITY_DEFAULT,
            [](gpointer data) {
                auto* change = static_cast<SAlarmChange*>(data);
                change->streamer->publish(change->input, change->active);
                return G_SOURCE_REMOVE;
            },
            new SAlarmChange{m_events.get(), input, active},
            [](gpointer data) { delete static_cast<SAlarmChange*>(data); });
    }
    return true;
}

std::optional<bool> CCameraSimulator::alarmInput(int input) const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_state.alarms.active(input);
}

unsigned CCameraSimulator::alarmEventClients() const {
    return m_events->clients();
}

unsigned CCameraSimulator::freezeAlarmEvents() {
    return m_events->freeze();
}

unsigned CCameraSimulator::cutAlarmEvents() {
    return m_events->cut();
}

// A body far larger than any answer of the family: filler bytes.
void CCameraSimulator::sendBigBody(SoupServerMessage* msg, std::size_t bytes, bool withoutLength) {
    setStatus(msg, SOUP_STATUS_OK);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Type", kTextType);
    if (withoutLength) {
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    }
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (bytes > 0) {
        auto* filler = static_cast<char*>(g_malloc(bytes));
        std::memset(filler, 'x', bytes);
        soup_message_body_append(body, SOUP_MEMORY_TAKE, filler, bytes);
    }
    if (withoutLength) {
        soup_message_body_complete(body);
    }
}

// Announces the whole answer, sends half of it and closes the connection.
void CCameraSimulator::cutShort(SoupServerMessage* msg) {
    const SAnswerText text = cameraAnswer(msg, false);
    logRequest(msg, text.status);
    GIOStream* stream = soup_server_message_steal_connection(msg);
    if (stream == nullptr) {
        return;
    }
    const std::string raw = "HTTP/1.1 " + std::to_string(text.status) + " " + soup_status_get_phrase(text.status) +
                            "\r\nServer: " + kServerHeader + "\r\nContent-Type: " + kTextType +
                            "\r\nContent-Length: " + std::to_string(text.body.size()) + "\r\n\r\n" +
                            text.body.substr(0, text.body.size() / 2);
    g_output_stream_write_all(g_io_stream_get_output_stream(stream), raw.data(), raw.size(), nullptr, nullptr,
                              nullptr);
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
}

// The camera's own answer in chunks of one byte, each after `interval`.
void CCameraSimulator::trickle(SoupServerMessage* msg, std::chrono::milliseconds interval) {
    SAnswerText text = cameraAnswer(msg, false);
    setStatus(msg, text.status);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Type", kTextType);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    SHeldAnswer* held = hold(msg, interval);
    held->trickling = true;
    held->pending = std::move(text.body);
}

// On the server thread, per timeout of a trickled answer.
bool CCameraSimulator::trickleNext(SHeldAnswer* held) {
    if (held->disconnected) {
        releaseHeld(held);
        return false;
    }
    SoupMessageBody* body = soup_server_message_get_response_body(held->msg);
    const bool last = held->pending.size() <= 1;
    if (!held->pending.empty()) {
        soup_message_body_append(body, SOUP_MEMORY_COPY, held->pending.data(), 1);
        held->pending.erase(0, 1);
    }
    if (last) {
        soup_message_body_complete(body);
    }
    soup_server_message_unpause(held->msg);
    if (last) {
        releaseHeld(held);
    }
    return !last;
}

// Closes the connection without an answer.
void CCameraSimulator::drop(SoupServerMessage* msg) {
    logRequest(msg, 0);
    GIOStream* stream = soup_server_message_steal_connection(msg);
    if (stream != nullptr) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }
}

// Holds the answer back without blocking the server thread: the message is
// paused and a timeout source on the server's context answers it later.
CCameraSimulator::SHeldAnswer* CCameraSimulator::hold(SoupServerMessage* msg, std::chrono::milliseconds delay) {
    auto held = std::make_unique<SHeldAnswer>();
    held->simulator = this;
    held->msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
    soup_server_message_pause(msg);
    held->disconnectHandler =
        g_signal_connect(msg, "disconnected", G_CALLBACK(&SCallbacks::onHeldDisconnected), held.get());
    held->timeout = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(held->timeout, &SCallbacks::onHeldTimeout, held.get(), nullptr);
    g_source_attach(held->timeout, m_context);
    m_held.push_back(std::move(held));
    return m_held.back().get();
}

// On the server thread: answers (a trickled answer: all that is left of it)
// unless the client left, then forgets it.
void CCameraSimulator::answerHeld(SHeldAnswer* held) {
    if (!held->disconnected) {
        if (held->trickling) {
            SoupMessageBody* body = soup_server_message_get_response_body(held->msg);
            soup_message_body_append(body, SOUP_MEMORY_COPY, held->pending.data(), held->pending.size());
            soup_message_body_complete(body);
        } else {
            answerCamera(held->msg);
        }
        soup_server_message_unpause(held->msg);
    }
    releaseHeld(held);
}

void CCameraSimulator::releaseHeldAnswers() {
    m_heldReleased.store(true);
    if (isRunning())
        g_main_context_invoke(m_context, &SCallbacks::answerAllHeld, this);
}

unsigned CCameraSimulator::releaseHeldAnswersOf(const std::string& target) {
    std::vector<SHeldAnswer*> matching;
    for (const auto& held : m_held) {
        if (faultTargetMatches(target, pathOf(held->msg), queryOf(held->msg))) {
            matching.push_back(held.get());
        }
    }
    for (SHeldAnswer* held : matching) {
        g_source_destroy(held->timeout);
        answerHeld(held);
    }
    return static_cast<unsigned>(matching.size());
}

void CCameraSimulator::releaseHeld(SHeldAnswer* held) {
    g_signal_handler_disconnect(held->msg, held->disconnectHandler);
    g_source_unref(held->timeout);
    g_object_unref(held->msg);
    m_held.remove_if([held](const std::unique_ptr<SHeldAnswer>& item) { return item.get() == held; });
}

void CCameraSimulator::logRequest(SoupServerMessage* msg, unsigned status) {
    if (g_object_get_data(G_OBJECT(msg), kLoggedKey) != nullptr) {
        return;
    }
    g_object_set_data(G_OBJECT(msg), kLoggedKey, GINT_TO_POINTER(1));
    const char* method = soup_server_message_get_method(msg);
    const bool begun = g_object_get_data(G_OBJECT(msg), kBegunKey) != nullptr;
    m_log.add(SLoggedRequest{method != nullptr ? method : "", pathOf(msg), queryOf(msg), authSchemeOfMessage(msg),
                             status},
              begun);
}

} // namespace camsim
} // namespace kestrel
