/*
 * Turns the event records and source messages of each reader's stream into text or JSON lines on
 * one output stream, and keeps counters for each reader. makeSink gives each stream a fakesink
 * whose handoff signal carries a heap-allocated link holding the reader index; print decodes and
 * writes the record. sourceSaid and streamStarted update whether a source follows its camera.
 * m_inputs is indexed by reader number, in the constructor's order, and is touched only under
 * m_mutex, which also keeps lines from different threads whole.
 */
#include "tools/nvrhost/eventPrinter.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <iomanip>
#include <sstream>

#include "krgst/krEventRecord.h"

namespace kestrel {
namespace nvrhost {

using Json = nlohmann::ordered_json;

// What a sink's handoff knows: the printer and the reader of the stream.
struct CEventPrinter::SSinkLink {
    CEventPrinter* printer;
    std::size_t reader;
};

CEventPrinter::CEventPrinter(std::ostream& out, std::string address, const std::vector<SEventReader>& readers,
                             bool json)
    : m_out(out), m_address(std::move(address)), m_json(json) {
    // Each reader starts with zero counts and no state; its position in this vector is the reader
    // index used by every later call.
    for (const SEventReader& reader : readers) {
        SEventInputStats stats;
        stats.input = reader.input;
        stats.subscriber = reader.subscriber;
        m_inputs.push_back(stats);
    }
}

std::string CEventPrinter::label(const SEventInputStats& reader) {
    std::string text = "input " + std::to_string(reader.input);
    if (reader.subscriber)
        text += " subscriber " + std::to_string(*reader.subscriber);
    return text;
}

void CEventPrinter::nameIn(Json& line, const SEventInputStats& reader) const {
    line["address"] = m_address;
    line["input"] = reader.input;
    if (reader.subscriber)
        line["subscriber"] = *reader.subscriber;
}

std::string CEventPrinter::isoTime(gint64 microseconds) {
    // Splits microseconds into whole seconds for gmtime_r and a millisecond remainder: 3120000
    // gives second 03 and ".120".
    const std::time_t seconds = static_cast<std::time_t>(microseconds / G_USEC_PER_SEC);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::ostringstream text;
    text << std::put_time(&utc, "%Y-%m-%dT%H:%M:%S") << '.' << std::setw(3) << std::setfill('0')
         << (microseconds % G_USEC_PER_SEC) / 1000 << 'Z';
    return text.str();
}

GstElement* CEventPrinter::makeSink(std::size_t reader) {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (!sink)
        return nullptr;
    // signal-handoffs makes the sink emit handoff for each buffer. sync FALSE prints buffers as
    // they arrive instead of waiting on the clock. async FALSE keeps the sink from holding up
    // state changes while it waits for a first buffer.
    g_object_set(sink, "signal-handoffs", TRUE, "sync", FALSE, "async", FALSE, nullptr);
    // Each connection owns its SSinkLink, which the destroy notify frees when the handler goes
    // away. The link holds a plain printer pointer, so the printer must outlive the sink.
    g_signal_connect_data(sink, "handoff", G_CALLBACK(&CEventPrinter::onHandoff), new SSinkLink{this, reader},
                          [](gpointer link, GClosure*) { delete static_cast<SSinkLink*>(link); },
                          GConnectFlags(0));
    return sink;
}

// fakesink "handoff", on the streaming thread.
void CEventPrinter::onHandoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
    auto* link = static_cast<SSinkLink*>(data);
    link->printer->print(link->reader, buffer);
}

void CEventPrinter::print(std::size_t reader, GstBuffer* buffer) {
    gst::KrEventRecord record;
    GstMapInfo map;
    // Decoding happens before the lock is taken, and the buffer is unmapped at once. A buffer that
    // cannot be mapped, or a record that cannot be read, prints nothing and counts nothing.
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    const bool read = gst::KrEventRecordRead(map.data, map.size, record);
    gst_buffer_unmap(buffer, &map);
    if (!read)
        return;
    const bool ping = record.kind == gst::KR_EVENT_PING;
    const bool active = record.state == gst::KR_CONTACT_ACTIVE;
    const bool silent = (record.flags & gst::KR_EVENT_FLAG_CAMERA_SILENT) != 0;
    std::lock_guard<std::mutex> guard(m_mutex);
    // An index outside the constructor's list is ignored.
    if (reader >= m_inputs.size())
        return;
    SEventInputStats& stats = m_inputs[reader];
    (ping ? stats.pings : stats.changes) += 1;
    stats.active = active;
    const char* state = active ? "active" : "inactive";
    if (m_json) {
        Json line{{"time", isoTime(record.timeUs)}};
        nameIn(line, stats);
        line["deviceIndex"] = record.deviceIndex;
        line["kind"] = ping ? "ping" : "state";
        line["state"] = state;
        line["sequence"] = record.sequence;
        line["cameraSilent"] = silent;
        // endl flushes, so each line appears at once; the lock keeps it whole.
        m_out << line.dump() << std::endl;
        return;
    }
    m_out << isoTime(record.timeUs) << ' ' << m_address << ' ' << label(stats) << ": " << (ping ? "ping, " : "")
          << state << (silent ? " (camera silent)" : "") << std::endl;
}

void CEventPrinter::sourceSaid(std::size_t reader, GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    // Any message that is not a warning is parsed as info.
    const bool warning = GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING;
    if (warning)
        gst_message_parse_warning(message, &error, &debug);
    else
        gst_message_parse_info(message, &error, &debug);
    // When the message holds no GError, the text falls back to a fixed sentence.
    const std::string text = error ? error->message : "the camera does not answer";
    g_clear_error(&error);
    g_free(debug);
    const char* kind = warning ? "warning" : "info";
    std::lock_guard<std::mutex> guard(m_mutex);
    if (reader >= m_inputs.size())
        return;
    SEventInputStats& stats = m_inputs[reader];
    // A warning means the source does not follow the camera and records why; an info means it
    // follows again and clears the reason.
    stats.following = !warning;
    if (warning)
        stats.trouble = text;
    else
        stats.trouble.reset();
    // The message carries no record time, so the wall-clock time on receipt is used.
    const std::string now = isoTime(g_get_real_time());
    if (m_json) {
        Json line{{"time", now}};
        nameIn(line, stats);
        line["kind"] = kind;
        line["text"] = text;
        // The replace handler writes invalid UTF-8 in the source's text as replacement characters
        // instead of letting dump throw.
        m_out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
        return;
    }
    m_out << now << ' ' << m_address << ' ' << label(stats) << ": " << kind << ": " << text << std::endl;
}

void CEventPrinter::streamStarted(std::size_t reader) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (reader >= m_inputs.size())
        return;
    SEventInputStats& stats = m_inputs[reader];
    // A reader with no subscriber number stays not following until its own source speaks.
    stats.following = false;
    if (!stats.subscriber)
        return;
    // A reader joining a shared source that already follows its camera
    // missed what the source said when it began: it knows what the other
    // readers of the input heard.
    for (const SEventInputStats& other : m_inputs) {
        if (&other != &stats && other.input == stats.input && other.subscriber && other.following) {
            stats.following = true;
            stats.trouble.reset();
            return;
        }
    }
}

// Returns a copy so the caller can read it while the sinks keep printing.
std::vector<SEventInputStats> CEventPrinter::stats() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_inputs;
}

} // namespace nvrhost
} // namespace kestrel
