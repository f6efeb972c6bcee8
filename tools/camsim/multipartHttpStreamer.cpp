#include "tools/camsim/multipartHttpStreamer.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <libsoup/soup.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

#include "tools/camsim/cgiValues.h"

GST_DEBUG_CATEGORY_STATIC(camsim_multipart_debug);
#define GST_CAT_DEFAULT camsim_multipart_debug

namespace kestrel {
namespace camsim {

namespace {

// Parts queued for one client beyond which its new frames are dropped.
constexpr unsigned kMaxPendingParts = 3;
// The send buffer of a stream client's connection. Left to the system, it
// grows to megabytes (a minute of frames) for a client that stops reading
// before a frame is lost; a camera's is small.
constexpr int kSendBufferBytes = 64 * 1024;
constexpr const char* kStreamParam = "stream";
constexpr const char* kCodecParam = "codec";
constexpr const char* kJpegPartType = "image/jpeg";
// Audio per buffer of the source, and so per µ-law part.
constexpr int kAudioPartMs = 40;
// Where each feed's encoder ends; its samples become parts.
constexpr const char* kSinkDescription = "appsink name=sink sync=false max-buffers=2 drop=true";

// Holds the kernel's buffer for `msg`'s connection to kSendBufferBytes, so
// that what a slow client has not read stays bounded there too.
void limitSendBuffer(SoupServerMessage* msg) {
    GSocket* socket = soup_server_message_get_socket(msg);
    GError* error = nullptr;
    if (socket != nullptr && !g_socket_set_option(socket, SOL_SOCKET, SO_SNDBUF, kSendBufferBytes, &error)) {
        GST_WARNING("cannot limit the send buffer: %s", error->message);
        g_clear_error(&error);
    }
}

std::string partHeader(const std::string& type, gsize length) {
    return std::string("--") + CMultipartHttpStreamer::kBoundary + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The value of `name` in an undecoded query, nothing when absent.
std::optional<std::string> queryValue(const std::string& query, const char* name) {
    GHashTable* params = soup_form_decode(query.c_str());
    const char* value = static_cast<const char*>(g_hash_table_lookup(params, name));
    std::optional<std::string> result;
    if (value != nullptr) {
        result = value;
    }
    g_hash_table_unref(params);
    return result;
}

} // namespace

// What one stream of the camera is: clients of one key share a producer,
// its parts are of one type and count under one name, and `build` makes
// its encoder (a bin ending in an appsink named "sink"; null with the
// reason in the text when it cannot).
struct CMultipartHttpStreamer::SFeed {
    std::string key;
    std::string counter;
    std::string partType;
    std::function<GstElement*(std::string&)> build;
};

// One encoder feeding every client of its feed.
// Owned by the streamer; frames reach it through weak references, so one
// arriving after it stopped is dropped.
struct CMultipartHttpStreamer::SProducer {
    GstElement* pipeline = nullptr;
    std::vector<SSubscriber*> subscribers;
    CMediaCounters* counters = nullptr;
    FrameCounter frames;  // the parts sent

    ~SProducer() {
        if (pipeline != nullptr) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
};

struct CMultipartHttpStreamer::SSubscriber {
    CMultipartHttpStreamer* streamer = nullptr;
    std::string key;
    SoupServerMessage* msg = nullptr;  // one reference
    gulong finishedHandler = 0;
    gulong wroteChunkHandler = 0;
    unsigned pending = 0;  // parts appended and not yet written
};

// What the encoder's sink knows of its producer. It never holds the
// producer itself: the last reference must drop on the server thread, which
// stops the encoder, never on the encoder's own streaming thread.
struct SSinkLink {
    std::weak_ptr<void> producer;
    GMainContext* context = nullptr;  // one reference
    std::string partType;

    ~SSinkLink() { g_main_context_unref(context); }
};

// A frame on its way from a streaming thread to the server thread.
struct SFrameDelivery {
    std::weak_ptr<void> producer;
    GBytes* part = nullptr;
};

struct CMultipartHttpStreamer::SCallbacks {
    // GstAppSinkCallbacks::new_sample, on the encoder's streaming thread:
    // frames the sample as one part and hands it to the server thread.
    static GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
        auto* link = static_cast<SSinkLink*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (sample == nullptr) {
            return GST_FLOW_EOS;
        }
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            std::string header = partHeader(link->partType, map.size);
            GByteArray* part = g_byte_array_sized_new(static_cast<guint>(header.size() + map.size + 2));
            g_byte_array_append(part, reinterpret_cast<const guint8*>(header.data()), static_cast<guint>(header.size()));
            g_byte_array_append(part, map.data, static_cast<guint>(map.size));
            g_byte_array_append(part, reinterpret_cast<const guint8*>("\r\n"), 2);
            gst_buffer_unmap(buffer, &map);
            auto* delivery = new SFrameDelivery{link->producer, g_byte_array_free_to_bytes(part)};
            g_main_context_invoke_full(link->context, G_PRIORITY_DEFAULT, &SCallbacks::deliver, delivery,
                                       &SCallbacks::freeDelivery);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    static void freeLink(gpointer data) { delete static_cast<SSinkLink*>(data); }

    // GSourceFunc on the server thread: appends the part to every client
    // that keeps up; a client that does not loses the frame, as it would
    // on a camera.
    static gboolean deliver(gpointer data) {
        auto* delivery = static_cast<SFrameDelivery*>(data);
        auto producer = std::static_pointer_cast<SProducer>(delivery->producer.lock());
        if (!producer) {
            return G_SOURCE_REMOVE;
        }
        unsigned dropped = 0;
        for (SSubscriber* subscriber : producer->subscribers) {
            if (subscriber->pending >= kMaxPendingParts) {
                GST_DEBUG("client %p behind, %u parts pending", subscriber->msg, subscriber->pending);
                ++dropped;
                continue;
            }
            ++subscriber->pending;
            soup_message_body_append_bytes(soup_server_message_get_response_body(subscriber->msg), delivery->part);
            soup_server_message_unpause(subscriber->msg);
        }
        if (dropped < producer->subscribers.size()) {
            producer->frames->fetch_add(1, std::memory_order_relaxed);
        }
        if (dropped > 0) {
            producer->counters->httpFramesDropped(dropped);
        }
        return G_SOURCE_REMOVE;
    }

    static void freeDelivery(gpointer data) {
        auto* delivery = static_cast<SFrameDelivery*>(data);
        g_bytes_unref(delivery->part);
        delete delivery;
    }

    // SoupServerMessage::wrote-chunk
    static void onWroteChunk(SoupServerMessage*, gpointer data) {
        auto* subscriber = static_cast<SSubscriber*>(data);
        if (subscriber->pending > 0) {
            --subscriber->pending;
        }
    }

    // SoupServerMessage::finished: the client left or the server closed
    // the connection.
    static void onFinished(SoupServerMessage*, gpointer data) {
        auto* subscriber = static_cast<SSubscriber*>(data);
        GST_DEBUG("client %p finished", subscriber->msg);
        subscriber->streamer->removeSubscriber(subscriber);
    }
};

CMultipartHttpStreamer::CMultipartHttpStreamer(MediumLookup lookup, CMediaCounters& counters)
    : m_lookup(std::move(lookup)), m_counters(counters) {}

CMultipartHttpStreamer::~CMultipartHttpStreamer() {
    closeAll();
}

bool CMultipartHttpStreamer::serves(const std::string& path) {
    return path == kMjpegPath || path == kAudioPath;
}

void CMultipartHttpStreamer::serve(SoupServerMessage* msg, const std::string& path, const std::string& query) {
    if (path == kAudioPath) {
        serveAudio(msg, query);
        return;
    }
    serveMjpeg(msg, query);
}

void CMultipartHttpStreamer::serveMjpeg(SoupServerMessage* msg, const std::string& query) {
    SMediumRoute route;
    auto stream = queryValue(query, kStreamParam);
    std::optional<int> number = stream ? parseDecimalIn(*stream, 1, CEncoderState::kStreamCount) : std::nullopt;
    if (stream && !number) {
        soup_server_message_set_status(msg, SOUP_STATUS_BAD_REQUEST, nullptr);
        return;
    }
    SMediumSnapshot snapshot;
    for (int candidate = 1; candidate <= CEncoderState::kStreamCount; ++candidate) {
        if (number && candidate != *number) {
            continue;
        }
        route.cameraStream = candidate;
        snapshot = m_lookup(route);
        if (snapshot.settings && snapshot.settings->codec == EMediumCodec::Mjpeg) {
            break;
        }
        snapshot.settings.reset();
    }
    if (!snapshot.settings) {
        soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
        return;
    }
    const std::string cameraStream = std::to_string(route.cameraStream);
    const SMediumSettings settings = *snapshot.settings;
    subscribe(msg, SFeed{"mjpeg " + cameraStream + " " + std::to_string(snapshot.generation),
                         std::string(kMjpegPath) + "?" + kStreamParam + "=" + cameraStream, kJpegPartType,
                         [settings](std::string& error) { return buildEncoderBin(settings, kSinkDescription, error); }});
}

void CMultipartHttpStreamer::serveAudio(SoupServerMessage* msg, const std::string& query) {
    const std::string name = queryValue(query, kCodecParam).value_or(audioCodecName(EAudioCodec::MuLaw));
    const std::optional<EAudioCodec> codec = audioCodecNamed(name);
    const std::optional<std::string> partType = codec ? audioPartType(*codec) : std::nullopt;
    if (!partType) {
        soup_server_message_set_status(msg, codec ? SOUP_STATUS_NOT_FOUND : SOUP_STATUS_BAD_REQUEST, nullptr);
        return;
    }
    const EAudioCodec audio = *codec;
    subscribe(msg, SFeed{"audio " + name, std::string(kAudioPath) + "?" + kCodecParam + "=" + name, *partType,
                         [audio](std::string& error) {
                             return buildBin(audioEncoderDescription(audio, kAudioPartMs) + " ! " + kSinkDescription,
                                             error);
                         }});
}

// Answers `msg` with the multipart stream of `feed`, a client of its
// producer from now on.
void CMultipartHttpStreamer::subscribe(SoupServerMessage* msg, const SFeed& feed) {
    auto producer = producerFor(feed);
    if (!producer) {
        soup_server_message_set_status(msg, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
        return;
    }

    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    std::string type = std::string("multipart/x-mixed-replace; boundary=") + kBoundary;
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    limitSendBuffer(msg);

    auto* subscriber = new SSubscriber;
    subscriber->streamer = this;
    subscriber->key = feed.key;
    subscriber->msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
    subscriber->finishedHandler = g_signal_connect(msg, "finished", G_CALLBACK(&SCallbacks::onFinished), subscriber);
    subscriber->wroteChunkHandler =
        g_signal_connect(msg, "wrote-chunk", G_CALLBACK(&SCallbacks::onWroteChunk), subscriber);
    producer->subscribers.push_back(subscriber);
    m_counters.httpStreamStarted();
}

// The running encoder of `feed`, or a new one; null when its pipeline
// cannot be built.
std::shared_ptr<CMultipartHttpStreamer::SProducer> CMultipartHttpStreamer::producerFor(const SFeed& feed) {
    auto found = m_producers.find(feed.key);
    if (found != m_producers.end()) {
        return found->second;
    }
    // GStreamer starts with the first stream a camera serves: cameras that
    // only answer CGI never load it.
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        GST_DEBUG_CATEGORY_INIT(camsim_multipart_debug, "camsim_multipart", 0,
                                "camera simulator's media over multipart HTTP");
    });
    std::string error;
    GstElement* bin = feed.build(error);
    if (bin == nullptr) {
        GST_ERROR("%s", error.c_str());
        return nullptr;
    }
    GstElement* pipeline = gst_pipeline_new(nullptr);
    gst_bin_add(GST_BIN(pipeline), bin);
    auto producer = std::make_shared<SProducer>();
    producer->pipeline = GST_ELEMENT(gst_object_ref_sink(pipeline));
    producer->counters = &m_counters;
    producer->frames = m_counters.frameCounter(feed.counter);
    m_counters.trackEncoder(G_OBJECT(pipeline));

    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &SCallbacks::onNewSample;
    // Parts go to the server thread, the caller's.
    auto* link = new SSinkLink{producer, g_main_context_ref(g_main_context_get_thread_default()), feed.partType};
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, link, &SCallbacks::freeLink);
    gst_object_unref(sink);
    gst_element_set_state(producer->pipeline, GST_STATE_PLAYING);
    m_producers.emplace(feed.key, producer);
    return producer;
}

void CMultipartHttpStreamer::removeSubscriber(SSubscriber* subscriber) {
    auto found = m_producers.find(subscriber->key);
    if (found != m_producers.end()) {
        auto& list = found->second->subscribers;
        list.erase(std::remove(list.begin(), list.end(), subscriber), list.end());
        if (list.empty()) {
            // The producer's destructor stops its encoder.
            m_producers.erase(found);
        }
    }
    g_signal_handler_disconnect(subscriber->msg, subscriber->finishedHandler);
    g_signal_handler_disconnect(subscriber->msg, subscriber->wroteChunkHandler);
    g_object_unref(subscriber->msg);
    delete subscriber;
    m_counters.httpStreamEnded();
}

void CMultipartHttpStreamer::closeAll() {
    while (!m_producers.empty()) {
        auto producer = m_producers.begin()->second;
        if (producer->subscribers.empty()) {
            m_producers.erase(m_producers.begin());
            continue;
        }
        removeSubscriber(producer->subscribers.front());
    }
}

} // namespace camsim
} // namespace kestrel
