// A small HTTP server for transport, CGI and client tests: answers each path
// with a canned reply (status, optional Content-Type, body) or one a
// responder makes from the request, optionally behind Basic or Digest
// authentication; can hold a request unanswered (for time-outs) or answer it
// late, and logs every request it received with its headers. Runs libsoup on
// its own thread and main context; listens on 127.0.0.1 on a port the OS
// picks, and stops (closing every connection) when it goes.
#pragma once

#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrel {
namespace test {

// Owns a GLib main context, its loop and the thread that runs them. Every libsoup object is
// created, used and destroyed on that thread. The public setters and log readers run on the test's
// thread and share the responders, the fallback, the password and the log with it under m_mutex.
class CSoupTestServer {
public:
    enum class EAuth { None, Basic, Digest };

    // answer applies these in order: hold wins over delay, and delay wins over answering at once.
    struct SReply {
        unsigned status = 200;
        // When this is empty, fill sends the body with no Content-Type header.
        std::optional<std::string> contentType = std::string("text/plain");
        std::string body;
        bool hold = false;  // never answer: the client has to time out
        bool close = false;    // close the connection after the answer
        bool chunked = false;  // send the body in chunks, without a length
        std::chrono::milliseconds delay{0};  // answer this much later
    };

    // One request as describe reads it, built once for the log on request-read and again in answer
    // for the responder.
    struct SLogged {
        std::string method;
        std::string path;
        std::string query;          // raw query string, empty when none
        std::string authorization;  // the Authorization header's scheme word, empty when none
        std::string contentType;    // request Content-Type
        std::string body;           // request body
        std::map<std::string, std::string> headers;  // every request header, names in lower case

        // Pass the name in lower case, because describe lowers every key before storing it.
        bool hasHeader(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
        // Returns an empty string both for a missing header and for one sent empty, so use
        // hasHeader to tell the two apart.
        std::string header(const std::string& lowerName) const {
            auto it = headers.find(lowerName);
            return it == headers.end() ? std::string() : it->second;
        }
    };

    // Makes the reply to a request from what the request carried; runs on
    // the server's thread.
    using Responder = std::function<SReply(const SLogged& request)>;

    // The lock is taken before the thread starts, so run's guard on m_started blocks until
    // wait_for releases the mutex. If listening fails, the constructor still returns and port()
    // stays 0.
    explicit CSoupTestServer(EAuth auth = EAuth::None, std::string user = "admin", std::string password = "secret")
        : m_auth(auth), m_user(std::move(user)), m_password(std::move(password)) {
        // The context is made here rather than on the thread, so the destructor can hand work to
        // it.
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_thread = std::thread([this] { run(); });
        // The predicate covers both a spurious wake-up and a notify that lands before the wait
        // begins.
        m_cond.wait_for(lock, std::chrono::seconds(10), [this] { return m_started; });
    }

    // Posts quitLoop to the server's context so that disconnecting and quitting happen on the
    // server thread. join then waits for run to drop the server before the loop and context are
    // released here.
    ~CSoupTestServer() {
        g_main_context_invoke(m_context, &CSoupTestServer::quitLoop, this);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    CSoupTestServer(const CSoupTestServer&) = delete;
    CSoupTestServer& operator=(const CSoupTestServer&) = delete;

    // This is 0 when listening failed.
    unsigned port() const { return m_port; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // "http://127.0.0.1:PORT" followed by `pathAndQuery`.
    std::string url(const std::string& pathAndQuery) const { return "http://" + address() + pathAndQuery; }

    // Wraps a copy of the reply in a responder. Matching is on the URI path alone, so "/a?x=1" and
    // "/a?x=2" both get the reply set for "/a".
    void setReply(const std::string& path, SReply reply) {
        setResponder(path, [reply](const SLogged&) { return reply; });
    }
    // Replaces any responder set earlier for the same path.
    void setResponder(const std::string& path, Responder responder) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_responders[path] = std::move(responder);
    }
    // What answers the paths no reply or responder was set for (404 until
    // one is given).
    void setFallback(Responder responder) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_fallback = std::move(responder);
    }

    // A new password for the user, as when the camera's owner changes it.
    void setPassword(const std::string& password) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_password = password;
    }

    // Returns a copy, so the caller can go through it while the server keeps appending.
    std::vector<SLogged> log() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_log;
    }
    // The requests whose query is `query`, in arrival order.
    std::vector<SLogged> requestsWithQuery(const std::string& query) const {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<SLogged> found;
        std::copy_if(m_log.begin(), m_log.end(), std::back_inserter(found),
                     [&](const SLogged& entry) { return entry.query == query; });
        return found;
    }
    void clearLog() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_log.clear();
    }

private:
    // Runs on the server thread. Disconnecting closes the listener and open connections before the
    // loop stops, and G_SOURCE_REMOVE makes it run only once.
    static gboolean quitLoop(gpointer self) {
        auto* server = static_cast<CSoupTestServer*>(self);
        if (server->m_server)
            soup_server_disconnect(server->m_server);
        g_main_loop_quit(server->m_loop);
        return G_SOURCE_REMOVE;
    }

    // The body of the server thread. The handler, the request-read signal and the auth domain are
    // all in place before listening starts. m_started is set whether or not listening succeeded,
    // so the constructor never waits the full ten seconds on a failure.
    void run() {
        // Pushing the context as thread default puts the server's sockets and sources on m_context
        // instead of the global default context.
        g_main_context_push_thread_default(m_context);
        m_server = soup_server_new(nullptr, nullptr);
        // A null path registers the handler for every path, and answer then chooses per path.
        soup_server_add_handler(m_server, nullptr, &CSoupTestServer::handle, this, nullptr);
        // Logged as soon as read, so that requests the auth domain rejects show too.
        g_signal_connect(m_server, "request-read", G_CALLBACK(&CSoupTestServer::requestRead), this);
        addAuthDomain();
        GError* error = nullptr;
        // Port 0 lets the OS pick a free port, which is then read back from the server's first
        // URI.
        if (soup_server_listen_local(m_server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
            GSList* uris = soup_server_get_uris(m_server);
            if (uris)
                m_port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        } else {
            g_clear_error(&error);
        }
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_started = true;
        }
        m_cond.notify_all();
        // Blocks until quitLoop quits the loop.
        g_main_loop_run(m_loop);
        // The server is released after the loop ends, on the thread that created it.
        g_object_unref(m_server);
        m_server = nullptr;
        g_main_context_pop_thread_default(m_context);
    }

    // EAuth::None adds no domain. Otherwise the domain covers "/", so every path needs credentials
    // in realm "camera". The local reference is dropped because the server keeps its own.
    void addAuthDomain() {
        SoupAuthDomain* domain = nullptr;
        if (m_auth == EAuth::Basic) {
            domain = soup_auth_domain_basic_new("realm", "camera", nullptr);
            soup_auth_domain_basic_set_auth_callback(domain, &CSoupTestServer::checkBasic, this, nullptr);
        } else if (m_auth == EAuth::Digest) {
            domain = soup_auth_domain_digest_new("realm", "camera", nullptr);
            soup_auth_domain_digest_set_auth_callback(domain, &CSoupTestServer::digestPassword, this, nullptr);
        }
        if (!domain)
            return;
        soup_auth_domain_add_path(domain, "/");
        soup_server_add_auth_domain(m_server, domain);
        g_object_unref(domain);
    }

    // Compares under the mutex because setPassword may run on the test's thread meanwhile. A
    // changed password applies from the next request.
    static gboolean checkBasic(SoupAuthDomain*, SoupServerMessage*, const char* user, const char* password,
                               gpointer self) {
        auto* server = static_cast<CSoupTestServer*>(self);
        std::lock_guard<std::mutex> guard(server->m_mutex);
        return server->m_user == user && server->m_password == password;
    }

    // Returns the encoded user:realm:password hash for the right user, or null to reject any other
    // user. The realm here has to match the domain's "camera".
    static char* digestPassword(SoupAuthDomain*, SoupServerMessage*, const char* user, gpointer self) {
        auto* server = static_cast<CSoupTestServer*>(self);
        if (server->m_user != user)
            return nullptr;
        std::lock_guard<std::mutex> guard(server->m_mutex);
        return soup_auth_domain_digest_encode_password(user, "camera", server->m_password.c_str());
    }

    // Reached only by requests that got past the auth domain, if one was added.
    static void handle(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
        static_cast<CSoupTestServer*>(self)->answer(msg);
    }

    // Fires once a request is read, before authentication and the handler. This is why a request
    // answered 401 is still logged.
    static void requestRead(SoupServer*, SoupServerMessage* msg, gpointer self) {
        auto* server = static_cast<CSoupTestServer*>(self);
        SLogged entry = describe(msg);
        std::lock_guard<std::mutex> guard(server->m_mutex);
        server->m_log.push_back(std::move(entry));
    }

    static SLogged describe(SoupServerMessage* msg) {
        SLogged entry;
        entry.method = soup_server_message_get_method(msg);
        GUri* uri = soup_server_message_get_uri(msg);
        entry.path = g_uri_get_path(uri);
        if (const char* query = g_uri_get_query(uri))
            entry.query = query;
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
        if (const char* auth = soup_message_headers_get_one(headers, "Authorization")) {
            entry.authorization = auth;
            // "Digest username=..." becomes "Digest". A value without a space is kept whole.
            entry.authorization = entry.authorization.substr(0, entry.authorization.find(' '));
        }
        if (const char* type = soup_message_headers_get_one(headers, "Content-Type"))
            entry.contentType = type;
        // Keys are lowered, so names that differ only in case share one entry. For a repeated
        // header, the last value seen wins.
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer all) {
                std::string lower = name;
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                (*static_cast<std::map<std::string, std::string>*>(all))[lower] = value;
            },
            &entry.headers);
        SoupMessageBody* requestBody = soup_server_message_get_request_body(msg);
        // A request without a body, such as a plain GET, leaves body empty.
        if (requestBody && requestBody->data)
            entry.body.assign(requestBody->data, static_cast<size_t>(requestBody->length));
        return entry;
    }

    // Copies the responder out so it runs without the mutex held. Returns the fallback, possibly
    // empty, when the path has no entry.
    Responder responderFor(const std::string& path) const {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_responders.find(path);
        return it != m_responders.end() ? it->second : m_fallback;
    }

    // Runs on the server thread, so a responder must not block the loop. A held message is paused
    // and never unpaused: it stays open until the client gives up or the destructor disconnects
    // the server.
    void answer(SoupServerMessage* msg) {
        const SLogged request = describe(msg);
        const Responder responder = responderFor(request.path);
        // Used only when neither a path responder nor a fallback exists.
        SReply reply{404, std::string("text/plain"), "not found"};
        if (responder)
            reply = responder(request);
        if (reply.hold) {
            soup_server_message_pause(msg);
            return;
        }
        if (reply.delay.count() > 0) {
            answerLater(msg, std::move(reply));
            return;
        }
        fill(msg, reply);
    }

    // A reply held back for its delay on the server's main context; a reply
    // still waiting when the server goes is dropped with the context.
    struct SLateReply {
        // Holds its own reference, taken in answerLater and dropped in dropLate.
        SoupServerMessage* msg;
        SReply reply;
    };

    // Pausing stops libsoup from sending an empty response when the handler returns. The delay is
    // in milliseconds, so 250 ms of delay gives a 250 ms timer. dropLate is the destroy notify: it
    // runs after sendLate fires, or when the source goes with the context.
    void answerLater(SoupServerMessage* msg, SReply reply) {
        soup_server_message_pause(msg);
        const auto delay = static_cast<guint>(reply.delay.count());
        auto* late = new SLateReply{SOUP_SERVER_MESSAGE(g_object_ref(msg)), std::move(reply)};
        GSource* source = g_timeout_source_new(delay);
        g_source_set_callback(source, &CSoupTestServer::sendLate, late, &CSoupTestServer::dropLate);
        g_source_attach(source, m_context);
        // The context keeps the attached source alive after this unref.
        g_source_unref(source);
    }

    // The response is filled before unpausing, so libsoup writes the full reply on resume.
    static gboolean sendLate(gpointer data) {
        auto* late = static_cast<SLateReply*>(data);
        fill(late->msg, late->reply);
        soup_server_message_unpause(late->msg);
        return G_SOURCE_REMOVE;
    }

    static void dropLate(gpointer data) {
        auto* late = static_cast<SLateReply*>(data);
        g_object_unref(late->msg);
        delete late;
    }

    // Takes one of three paths. Chunked sends an optional Content-Type and a completed body
    // without Content-Length. A non-chunked reply with a type lets set_response set both the type
    // and the body. Without a type, only the body is appended. A null reason phrase leaves
    // libsoup's default text for the status.
    static void fill(SoupServerMessage* msg, const SReply& reply) {
        soup_server_message_set_status(msg, reply.status, nullptr);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
        if (reply.close)
            soup_message_headers_replace(headers, "Connection", "close");
        if (reply.chunked) {
            soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
            if (reply.contentType)
                soup_message_headers_replace(headers, "Content-Type", reply.contentType->c_str());
            SoupMessageBody* body = soup_server_message_get_response_body(msg);
            soup_message_body_append(body, SOUP_MEMORY_COPY, reply.body.data(), reply.body.size());
            soup_message_body_complete(body);
        } else if (reply.contentType) {
            soup_server_message_set_response(msg, reply.contentType->c_str(), SOUP_MEMORY_COPY, reply.body.data(),
                                             reply.body.size());
        } else {
            soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                                     reply.body.data(), reply.body.size());
        }
    }

    EAuth m_auth;
    std::string m_user;
    std::string m_password;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    SoupServer* m_server = nullptr;
    unsigned m_port = 0;
    // Guards m_password, m_responders, m_fallback, m_log and m_started across the test's thread
    // and the server's thread.
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_started = false;
    std::map<std::string, Responder> m_responders;
    Responder m_fallback;
    std::vector<SLogged> m_log;
    std::thread m_thread;
};

} // namespace test
} // namespace kestrel
