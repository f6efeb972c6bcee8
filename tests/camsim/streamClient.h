// Test helper: a plain GStreamer client pipeline (rtspsrc or souphttpsrc,
// then depayloader, demultiplexer or parser as the test writes it) ending
// in "appsink name=sink". It records what reached the sink (buffers, their
// sizes and caps, when the first came) and the first error or end of stream on the
// bus, and lets tests wait on either with a deadline.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kestrel {
namespace camsim {
namespace test {

class CStreamClient {
public:
    // Builds the pipeline from `description`; check ok() before start().
    explicit CStreamClient(const std::string& description) {
        gst_init(nullptr, nullptr);
        GError* error = nullptr;
        m_pipeline = gst_parse_launch(description.c_str(), &error);
        if (error != nullptr) {
            m_buildError = error->message;
            g_clear_error(&error);
        }
        if (m_pipeline == nullptr) {
            return;
        }
        gst_object_ref_sink(m_pipeline);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(m_pipeline), "sink");
        if (sink == nullptr) {
            m_buildError = "no element named sink";
            return;
        }
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &CStreamClient::onNewSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        g_object_set(sink, "sync", FALSE, nullptr);
        gst_object_unref(sink);
        GstBus* bus = gst_element_get_bus(m_pipeline);
        gst_bus_set_sync_handler(bus, &CStreamClient::onBusMessage, this, nullptr);
        gst_object_unref(bus);
    }

    ~CStreamClient() {
        stop();
        gst_caps_replace(&m_caps, nullptr);
    }
    CStreamClient(const CStreamClient&) = delete;
    CStreamClient& operator=(const CStreamClient&) = delete;

    bool ok() const { return m_pipeline != nullptr && m_buildError.empty(); }
    // The pipeline's element called `name` (transfer full), or null; for a
    // test to connect to its signals before start().
    GstElement* element(const char* name) const {
        return m_pipeline != nullptr ? gst_bin_get_by_name(GST_BIN(m_pipeline), name) : nullptr;
    }
    const std::string& buildError() const { return m_buildError; }

    void start() {
        m_started = std::chrono::steady_clock::now();
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }

    // Sets the pipeline to NULL (joins its streaming threads).
    void stop() {
        if (m_pipeline == nullptr) {
            return;
        }
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(m_pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }

    // Waits until `count` buffers reached the sink since the last reset;
    // false when the deadline passed or the pipeline failed first.
    bool waitForBuffers(unsigned count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [&] { return m_buffers >= count || m_ended; });
        return m_buffers >= count;
    }

    // Waits until no buffer reached the sink for `quiet`: false when
    // buffers kept coming until `timeout` passed.
    bool waitForQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (std::chrono::steady_clock::now() + quiet <= end) {
            const unsigned seen = m_buffers;
            if (!m_changed.wait_for(lock, quiet, [&] { return m_buffers != seen; })) {
                return true;
            }
        }
        return false;
    }

    // Waits until the bus carried an error or the end of the stream.
    bool waitForEnd(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_ended; });
    }

    // Counts buffers anew (for example after the server changed).
    void resetCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_buffers = 0;
    }

    unsigned buffers() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_buffers;
    }
    // The sizes of the buffers that reached the sink, oldest first.
    std::vector<std::size_t> bufferSizes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sizes;
    }
    // Caps of the last buffer that reached the sink, as text.
    std::string caps() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_caps == nullptr) {
            return "";
        }
        gchar* text = gst_caps_to_string(m_caps);
        std::string result = text;
        g_free(text);
        return result;
    }
    std::string capsName() const {
        return readCaps([](const GstStructure* s) { return std::string(s != nullptr ? gst_structure_get_name(s) : ""); });
    }
    int width() const { return intField("width"); }
    int height() const { return intField("height"); }
    // The first error's domain and code, and its text; empty without one.
    GQuark errorDomain() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errorDomain;
    }
    int errorCode() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errorCode;
    }
    std::string errorText() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errorText;
    }
    // From start() to the first buffer at the sink.
    std::chrono::milliseconds firstBufferDelay() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_firstBuffer - m_started);
    }

private:
    // GstAppSinkCallbacks::new_sample, on the streaming thread.
    static GstFlowReturn onNewSample(GstAppSink* sink, gpointer self) {
        auto* client = static_cast<CStreamClient*>(self);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (sample == nullptr) {
            return GST_FLOW_EOS;
        }
        {
            std::lock_guard<std::mutex> lock(client->m_mutex);
            if (client->m_buffers++ == 0) {
                client->m_firstBuffer = std::chrono::steady_clock::now();
            }
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            client->m_sizes.push_back(buffer != nullptr ? gst_buffer_get_size(buffer) : 0);
            gst_caps_replace(&client->m_caps, gst_sample_get_caps(sample));
        }
        client->m_changed.notify_all();
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    // GstBusSyncHandler: records the first error or end of stream.
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer self) {
        auto* client = static_cast<CStreamClient*>(self);
        if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR && GST_MESSAGE_TYPE(message) != GST_MESSAGE_EOS) {
            return GST_BUS_PASS;
        }
        {
            std::lock_guard<std::mutex> lock(client->m_mutex);
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && client->m_errorText.empty()) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                client->m_errorDomain = error->domain;
                client->m_errorCode = error->code;
                client->m_errorText = error->message;
                g_error_free(error);
            }
            client->m_ended = true;
        }
        client->m_changed.notify_all();
        return GST_BUS_PASS;
    }

    // The structure of the last caps, under the lock, for `read`.
    template <typename Read>
    auto readCaps(Read read) const -> decltype(read(nullptr)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const GstStructure* structure =
            m_caps != nullptr && gst_caps_get_size(m_caps) > 0 ? gst_caps_get_structure(m_caps, 0) : nullptr;
        return read(structure);
    }

    int intField(const char* name) const {
        return readCaps([name](const GstStructure* s) {
            int value = 0;
            return s != nullptr && gst_structure_get_int(s, name, &value) ? value : 0;
        });
    }

    GstElement* m_pipeline = nullptr;
    std::string m_buildError;
    std::chrono::steady_clock::time_point m_started;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    unsigned m_buffers = 0;
    std::vector<std::size_t> m_sizes;
    std::chrono::steady_clock::time_point m_firstBuffer;
    GstCaps* m_caps = nullptr;
    bool m_ended = false;
    GQuark m_errorDomain = 0;
    int m_errorCode = 0;
    std::string m_errorText;
};

} // namespace test
} // namespace camsim
} // namespace kestrel
