/*
 * Wraps a paused libsoup server message so that it is answered once, from any thread. Begin()
 * creates the exchange under a shared_ptr and connects "finished" and "wrote-chunk" through heap
 * weak pointers. Each answering call flips m_answered atomically and posts its message work to the
 * server context, where that work is skipped once m_finished is set. The destructor disconnects
 * the signals, answers 500 when nothing answered, and drops the message there.
 */
#include "tools/nvrhost/httpExchange.h"

#include "tools/nvrhost/contextCall.h"

namespace kestrel {
namespace nvrhost {

namespace {

using WeakExchange = std::weak_ptr<CHttpExchange>;

// Destroy notifier of both signal connections: frees the weak pointer allocated for each.
void freeWeak(gpointer data, GClosure*) { delete static_cast<WeakExchange*>(data); }

void setReply(SoupServerMessage* msg, const SHttpReply& reply) {
    soup_server_message_set_status(msg, reply.status, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    for (const auto& header : reply.headers)
        soup_message_headers_replace(headers, header.first.c_str(), header.second.c_str());
    // Set after the reply's own headers, so it overrides any Cache-Control the reply carries.
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    // SOUP_MEMORY_COPY copies the body, so the reply may go away once this returns.
    soup_server_message_set_response(msg, reply.contentType.c_str(), SOUP_MEMORY_COPY, reply.body.data(),
                                     reply.body.size());
}

} // namespace

std::shared_ptr<CHttpExchange> CHttpExchange::Begin(SoupServerMessage* msg, GMainContext* context) {
    // shared_from_this() in attach() needs an owning shared_ptr, which is why construction and
    // attaching are separate steps.
    std::shared_ptr<CHttpExchange> exchange(new CHttpExchange(msg, context));
    exchange->attach();
    return exchange;
}

CHttpExchange::CHttpExchange(SoupServerMessage* msg, GMainContext* context)
    : m_msg(SOUP_SERVER_MESSAGE(g_object_ref(msg))), m_context(g_main_context_ref(context)) {}

// On the server thread, from Begin.
void CHttpExchange::attach() {
    // Holds the response until a reply or a stream unpauses it.
    soup_server_message_pause(m_msg);
    // SoupServerMessage::finished: the answer went out or the client left.
    m_finishedHandler = g_signal_connect_data(
        m_msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
            // The weak pointer lets the signal fire after the exchange is gone, without keeping it
            // alive.
            if (auto self = static_cast<WeakExchange*>(data)->lock())
                self->finish();
        }),
        new WeakExchange(shared_from_this()), freeWeak, static_cast<GConnectFlags>(0));
    // SoupServerMessage::wrote-chunk: one streamed chunk left.
    m_wroteHandler = g_signal_connect_data(
        m_msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
            // Each chunk written frees one of the kMaxPendingChunks places that append() counts.
            if (auto self = static_cast<WeakExchange*>(data)->lock())
                if (self->m_pending > 0)
                    --self->m_pending;
        }),
        new WeakExchange(shared_from_this()), freeWeak, static_cast<GConnectFlags>(0));
}

CHttpExchange::~CHttpExchange() {
    // Members are copied out, so the lambda captures no pointer to the object being destroyed.
    SoupServerMessage* msg = m_msg;
    const gulong handlers[] = {m_finishedHandler, m_wroteHandler};
    const bool answered = m_answered;
    const bool finished = m_finished;
    GMainContext* context = m_context;
    CallOnContext(context, [msg, handlers, answered, finished] {
        for (gulong handler : handlers)
            if (handler)
                g_signal_handler_disconnect(msg, handler);
        // Every request is answered once: one its handler dropped fails.
        if (!answered && !finished) {
            setReply(msg, SHttpReply{500, "application/json", "{\"error\": \"the request was not answered\"}", {}});
            soup_server_message_unpause(msg);
        }
        // Drops the reference taken in the constructor, on the server thread.
        g_object_unref(msg);
    });
    g_main_context_unref(context);
}

void CHttpExchange::finish() {
    // Only the first call runs the callback.
    if (m_finished.exchange(true))
        return;
    if (m_onFinished)
        m_onFinished();
}

void CHttpExchange::onFinished(std::function<void()> finished) {
    auto self = shared_from_this();
    // Assigning on the server thread keeps m_onFinished written and read on one thread. If the
    // exchange already finished, the callback runs at once.
    CallOnContext(m_context, [self, finished] {
        self->m_onFinished = finished;
        if (self->m_finished && finished)
            finished();
    });
}

void CHttpExchange::reply(SHttpReply reply) {
    // exchange() lets the first reply() or beginStream() win; later calls do nothing.
    if (m_answered.exchange(true))
        return;
    auto self = shared_from_this();
    CallOnContext(m_context, [self, reply] {
        // The client may have left between the call and this posted work.
        if (self->m_finished)
            return;
        setReply(self->m_msg, reply);
        soup_server_message_unpause(self->m_msg);
    });
}

void CHttpExchange::beginStream(const std::string& contentType) {
    if (m_answered.exchange(true))
        return;
    auto self = shared_from_this();
    CallOnContext(m_context, [self, contentType] {
        if (self->m_finished)
            return;
        soup_server_message_set_status(self->m_msg, 200, nullptr);
        SoupMessageHeaders* headers = soup_server_message_get_response_headers(self->m_msg);
        // Chunked encoding lets the body grow with each append() until endStream() completes it.
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
        soup_message_headers_set_content_type(headers, contentType.c_str(), nullptr);
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        soup_server_message_unpause(self->m_msg);
    });
}

bool CHttpExchange::append(std::string chunk) {
    if (m_finished)
        return false;
    // A full client loses this chunk but is still there, so true is returned. With 4 chunks
    // unwritten, a fifth is dropped.
    if (m_pending >= kMaxPendingChunks)
        return true;
    ++m_pending;
    auto self = shared_from_this();
    CallOnContext(m_context, [self, chunk = std::move(chunk)] {
        if (self->m_finished)
            return;
        SoupMessageBody* body = soup_server_message_get_response_body(self->m_msg);
        soup_message_body_append(body, SOUP_MEMORY_COPY, chunk.data(), chunk.size());
        soup_server_message_unpause(self->m_msg);
    });
    return true;
}

void CHttpExchange::endStream() {
    auto self = shared_from_this();
    CallOnContext(m_context, [self] {
        if (self->m_finished)
            return;
        // Completing the body ends the chunked answer; unpausing lets libsoup write its end.
        soup_message_body_complete(soup_server_message_get_response_body(self->m_msg));
        soup_server_message_unpause(self->m_msg);
    });
}

} // namespace nvrhost
} // namespace kestrel
