#include "tools/nvrhost/eventPrinter.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <iomanip>
#include <sstream>

#include "krgst/krEventRecord.h"

namespace kestrel {
namespace nvrhost {

using Json = nlohmann::ordered_json;

// What a sink's handoff knows: the printer and the input of the stream.
struct CEventPrinter::SSinkLink {
    CEventPrinter* printer;
    int input;
};

CEventPrinter::CEventPrinter(std::ostream& out, std::string address, const std::vector<int>& inputs, bool json)
    : m_out(out), m_address(std::move(address)), m_json(json) {
    for (int input : inputs) {
        SEventInputStats stats;
        stats.input = input;
        m_inputs.push_back(stats);
    }
}

std::string CEventPrinter::isoTime(gint64 microseconds) {
    const std::time_t seconds = static_cast<std::time_t>(microseconds / G_USEC_PER_SEC);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::ostringstream text;
    text << std::put_time(&utc, "%Y-%m-%dT%H:%M:%S") << '.' << std::setw(3) << std::setfill('0')
         << (microseconds % G_USEC_PER_SEC) / 1000 << 'Z';
    return text.str();
}

GstElement* CEventPrinter::makeSink(int input) {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (!sink)
        return nullptr;
    g_object_set(sink, "signal-handoffs", TRUE, "sync", FALSE, "async", FALSE, nullptr);
    g_signal_connect_data(sink, "handoff", G_CALLBACK(&CEventPrinter::onHandoff), new SSinkLink{this, input},
                          [](gpointer link, GClosure*) { delete static_cast<SSinkLink*>(link); },
                          GConnectFlags(0));
    return sink;
}

// fakesink "handoff", on the streaming thread.
void CEventPrinter::onHandoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
    auto* link = static_cast<SSinkLink*>(data);
    link->printer->print(link->input, buffer);
}

SEventInputStats* CEventPrinter::find(int input) {
    for (SEventInputStats& stats : m_inputs)
        if (stats.input == input)
            return &stats;
    return nullptr;
}

void CEventPrinter::print(int input, GstBuffer* buffer) {
    gst::KrEventRecord record;
    GstMapInfo map;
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
    if (SEventInputStats* stats = find(input)) {
        (ping ? stats->pings : stats->changes) += 1;
        stats->active = active;
    }
    const char* state = active ? "active" : "inactive";
    if (m_json) {
        const Json line{{"time", isoTime(record.timeUs)},
                        {"address", m_address},
                        {"input", input},
                        {"deviceIndex", record.deviceIndex},
                        {"kind", ping ? "ping" : "state"},
                        {"state", state},
                        {"sequence", record.sequence},
                        {"cameraSilent", silent}};
        m_out << line.dump() << std::endl;
        return;
    }
    m_out << isoTime(record.timeUs) << ' ' << m_address << " input " << input << ": " << (ping ? "ping, " : "")
          << state << (silent ? " (camera silent)" : "") << std::endl;
}

void CEventPrinter::sourceSaid(int input, GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    const bool warning = GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING;
    if (warning)
        gst_message_parse_warning(message, &error, &debug);
    else
        gst_message_parse_info(message, &error, &debug);
    const std::string text = error ? error->message : "the camera does not answer";
    g_clear_error(&error);
    g_free(debug);
    const char* kind = warning ? "warning" : "info";
    std::lock_guard<std::mutex> guard(m_mutex);
    if (SEventInputStats* stats = find(input)) {
        stats->following = !warning;
        if (warning)
            stats->trouble = text;
        else
            stats->trouble.reset();
    }
    const std::string now = isoTime(g_get_real_time());
    if (m_json) {
        const Json line{{"time", now}, {"address", m_address}, {"input", input}, {"kind", kind}, {"text", text}};
        m_out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
        return;
    }
    m_out << now << ' ' << m_address << " input " << input << ": " << kind << ": " << text << std::endl;
}

void CEventPrinter::streamStarted(int input) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (SEventInputStats* stats = find(input))
        stats->following = false;
}

std::vector<SEventInputStats> CEventPrinter::stats() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_inputs;
}

} // namespace nvrhost
} // namespace kestrel
