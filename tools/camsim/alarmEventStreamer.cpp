/*
 * Streams alarm-input states to HTTP clients as an endless multipart/x-mixed-replace body. serve
 * turns a request into a chunked, non-accumulating response and registers a subscriber for one
 * input. publish records an input's state and pushes a part to that input's subscribers. A
 * heartbeat timer resends each subscriber's last state while any subscriber remains, on the
 * default context of the thread that called serve. Each subscriber holds a reference to its
 * message until remove releases it, which the message's finished signal triggers. freeze stops
 * sending without closing, and cut ends each open stream.
 */
#include "tools/camsim/alarmEventStreamer.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>

namespace kestrel {
namespace camsim {

struct CAlarmEventStreamer::SSubscriber {
    CAlarmEventStreamer* streamer = nullptr;
    SoupServerMessage* msg = nullptr;  // one reference
    gulong finishedHandler = 0;
    // The input this client follows, used as the key into m_states.
    int input = 0;
    // While set, send skips this subscriber but its connection stays open.
    bool frozen = false;
    // Set once cut has completed the body, so no further parts are appended.
    bool ended = false;
};

struct CAlarmEventStreamer::SCallbacks {
    // SoupServerMessage::finished: the client left, or the stream ended.
    static void onFinished(SoupServerMessage*, gpointer data) {
        auto* subscriber = static_cast<SSubscriber*>(data);
        // remove disconnects this handler and frees the subscriber, so the pointer must not be
        // used afterwards.
        subscriber->streamer->remove(subscriber);
    }

    // GSourceFunc of the heartbeat timer.
    static gboolean onHeartbeat(gpointer self) {
        static_cast<CAlarmEventStreamer*>(self)->heartbeat();
        // Keeps firing until stopHeartbeat destroys the source.
        return G_SOURCE_CONTINUE;
    }
};

CAlarmEventStreamer::~CAlarmEventStreamer() {
    closeAll();
}

// "mode=push&x=1" gives true, while "mode=PUSH" or a query without mode gives false.
bool CAlarmEventStreamer::wantsPush(const std::string& query) {
    GHashTable* params = soup_form_decode(query.c_str());
    const char* mode = static_cast<const char*>(g_hash_table_lookup(params, "mode"));
    const bool push = mode != nullptr && std::string(mode) == "push";
    g_hash_table_unref(params);
    return push;
}

// For active the body is "ok","1", plus a newline, 10 bytes, so Content-Length is 10. The trailing
// CRLF ends the part before the next boundary line.
std::string CAlarmEventStreamer::part(bool active) {
    const std::string body = std::string("\"ok\",\"") + (active ? "1" : "0") + "\",\n";
    return std::string("--") + kBoundary + "\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n";
}

void CAlarmEventStreamer::serve(SoupServerMessage* msg, int input, bool active) {
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    const std::string type = std::string("multipart/x-mixed-replace; boundary=") + kBoundary;
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    // Turning off accumulation lets sent chunks be dropped instead of kept for the life of an
    // endless body.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);

    auto* subscriber = new SSubscriber;
    subscriber->streamer = this;
    subscriber->msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
    subscriber->input = input;
    // The handler id is kept so remove can disconnect it before dropping the message.
    subscriber->finishedHandler = g_signal_connect(msg, "finished", G_CALLBACK(&SCallbacks::onFinished), subscriber);
    m_subscribers.push_back(subscriber);
    m_clientCount.store(static_cast<unsigned>(m_subscribers.size()));
    // A new subscriber also sets its input's state, so the heartbeat resends this value to
    // everyone on that input.
    m_states[input] = active;
    send(*subscriber, active);
    // The timer is created only for the first subscriber and destroyed when the list empties.
    if (m_heartbeat == nullptr) {
        m_heartbeat = g_timeout_source_new(static_cast<guint>(kHeartbeat.count()));
        g_source_set_callback(m_heartbeat, &SCallbacks::onHeartbeat, this, nullptr);
        g_source_attach(m_heartbeat, g_main_context_get_thread_default());
    }
}

void CAlarmEventStreamer::publish(int input, bool active) {
    m_states[input] = active;
    for (SSubscriber* subscriber : m_subscribers) {
        if (subscriber->input == input) {
            // The state is stored even when no subscriber follows this input.
            send(*subscriber, active);
        }
    }
}

void CAlarmEventStreamer::send(SSubscriber& subscriber, bool active) {
    if (subscriber.frozen || subscriber.ended) {
        return;
    }
    const std::string text = part(active);
    soup_message_body_append(soup_server_message_get_response_body(subscriber.msg), SOUP_MEMORY_COPY, text.data(),
                             text.size());
    // Unpausing makes libsoup write the chunk just appended.
    soup_server_message_unpause(subscriber.msg);
}

void CAlarmEventStreamer::heartbeat() {
    for (SSubscriber* subscriber : m_subscribers) {
        send(*subscriber, m_states[subscriber->input]);
    }
}

unsigned CAlarmEventStreamer::freeze() {
    unsigned frozen = 0;
    for (SSubscriber* subscriber : m_subscribers) {
        // Counts only subscribers that were still live, so a second freeze returns 0.
        frozen += subscriber->frozen || subscriber->ended ? 0 : 1;
        subscriber->frozen = true;
    }
    return frozen;
}

unsigned CAlarmEventStreamer::cut() {
    // Completing a body finishes its message, which removes the subscriber
    // from the list: walk a copy.
    const std::vector<SSubscriber*> subscribers = m_subscribers;
    unsigned ended = 0;
    for (SSubscriber* subscriber : subscribers) {
        if (subscriber->ended) {
            continue;
        }
        subscriber->ended = true;
        ++ended;
        // Completing the body writes the final chunk, and the message then finishes.
        soup_message_body_complete(soup_server_message_get_response_body(subscriber->msg));
        soup_server_message_unpause(subscriber->msg);
    }
    return ended;
}

void CAlarmEventStreamer::closeAll() {
    while (!m_subscribers.empty()) {
        // Removes subscribers without completing their bodies. The heartbeat is stopped even when
        // the list was already empty.
        remove(m_subscribers.front());
    }
    stopHeartbeat();
}

void CAlarmEventStreamer::remove(SSubscriber* subscriber) {
    m_subscribers.erase(std::remove(m_subscribers.begin(), m_subscribers.end(), subscriber), m_subscribers.end());
    m_clientCount.store(static_cast<unsigned>(m_subscribers.size()));
    // Disconnects before unref so that finished cannot call remove again on a freed subscriber.
    g_signal_handler_disconnect(subscriber->msg, subscriber->finishedHandler);
    g_object_unref(subscriber->msg);
    delete subscriber;
    if (m_subscribers.empty()) {
        stopHeartbeat();
    }
}

void CAlarmEventStreamer::stopHeartbeat() {
    if (m_heartbeat != nullptr) {
        g_source_destroy(m_heartbeat);
        g_source_unref(m_heartbeat);
        m_heartbeat = nullptr;
    }
}

} // namespace camsim
} // namespace kestrel
