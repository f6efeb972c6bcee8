// One HTTP request of the web server and its answer. The server hands the
// request to its handler paused; the handler answers through the exchange
// from any thread, once: a whole reply, or a stream of chunks (a multipart
// Motion JPEG view) that goes on until it is ended or the client leaves.
//
// Threads: every member may be called from any thread; what touches the
// libsoup message runs on the server's thread (CallOnContext). The
// exchange keeps the message until it goes; its last reference may drop on
// any thread.
#pragma once

#include <libsoup/soup.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrel {
namespace nvrhost {

struct SHttpRequest {
    std::string method;
    std::string path;   // percent-encoded, as it came
    std::map<std::string, std::string> query;  // decoded
    std::string body;
    std::string contentType;  // without parameters, lower case
    std::string authorization;  // the Authorization header, empty when none

    // The query parameter, or `fallback` when it is absent.
    std::string param(const std::string& name, const std::string& fallback = std::string()) const {
        auto found = query.find(name);
        return found == query.end() ? fallback : found->second;
    }
};

struct SHttpReply {
    unsigned status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

class CHttpExchange : public std::enable_shared_from_this<CHttpExchange> {
public:
    // Parts a streaming client may have waiting before new ones are dropped.
    static constexpr unsigned kMaxPendingChunks = 4;

    // On the server thread: pauses `msg` and follows it until it finishes.
    static std::shared_ptr<CHttpExchange> Begin(SoupServerMessage* msg, GMainContext* context);
    ~CHttpExchange();
    CHttpExchange(const CHttpExchange&) = delete;
    CHttpExchange& operator=(const CHttpExchange&) = delete;

    // The whole answer. Only the first reply or stream counts.
    void reply(SHttpReply reply);
    // Starts a chunked answer of `contentType`.
    void beginStream(const std::string& contentType);
    // Appends one chunk; dropped when the client has kMaxPendingChunks
    // waiting. False once the client left.
    bool append(std::string chunk);
    void endStream();
    // Called once on the server thread when the client left or the answer
    // was sent; set it before answering.
    void onFinished(std::function<void()> finished);
    bool finished() const { return m_finished; }

private:
    CHttpExchange(SoupServerMessage* msg, GMainContext* context);
    void attach();
    void finish();

    SoupServerMessage* m_msg;  // one reference, dropped on the server thread
    GMainContext* m_context;   // one reference
    std::atomic<bool> m_answered{false};
    std::atomic<bool> m_finished{false};
    std::atomic<unsigned> m_pending{0};
    std::function<void()> m_onFinished;  // server thread
    gulong m_finishedHandler = 0;
    gulong m_wroteHandler = 0;
};

} // namespace nvrhost
} // namespace kestrel
