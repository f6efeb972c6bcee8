// Test helper: an RTSP client on a bare GstRTSPConnection, so that tests see
// exactly what crosses the wire: the status of each answer and how long it
// took, the presentation DESCRIBE gave, and the RTP packets of the first
// track a PLAY over TCP (interleaved) brings, up to a silence or the
// connection's end. Without credentials: the camera under test serves
// without authentication.
#pragma once

#include <gst/rtsp/rtsp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kestrel {
namespace camsim {
namespace test {

class CRtspWireClient {
public:
    using Clock = std::chrono::steady_clock;

    struct SAnswer {
        unsigned status = 0;  // 0: no answer within the wait
        std::chrono::milliseconds took{0};
        bool closed = false;  // the connection ended instead
    };

    // An RTP packet's header fields and the size of what it carries.
    struct SRtpPacket {
        unsigned payloadType = 0;
        std::uint32_t timestamp = 0;
        std::size_t payloadBytes = 0;
    };

    struct SDataRun {
        unsigned packets = 0;  // RTP packets (channel 0)
        std::vector<SRtpPacket> rtp;  // each of them, in order
        // From the PLAY request to the last packet.
        std::chrono::milliseconds lastPacket{0};
        bool quiet = false;   // a silence as long as asked for came
        bool closed = false;  // the connection ended
    };

    // `url`: the stream's RTSP URL ("rtsp://127.1.2.3:554/stream1").
    explicit CRtspWireClient(std::string url) : m_url(std::move(url)) {}
    ~CRtspWireClient() {
        if (m_connection != nullptr) {
            gst_rtsp_connection_close(m_connection);
            gst_rtsp_connection_free(m_connection);
        }
    }
    CRtspWireClient(const CRtspWireClient&) = delete;
    CRtspWireClient& operator=(const CRtspWireClient&) = delete;

    bool connect(std::chrono::milliseconds timeout) {
        GstRTSPUrl* url = nullptr;
        if (gst_rtsp_url_parse(m_url.c_str(), &url) != GST_RTSP_OK) {
            return false;
        }
        const bool created = gst_rtsp_connection_create(url, &m_connection) == GST_RTSP_OK;
        gst_rtsp_url_free(url);
        return created && gst_rtsp_connection_connect_usec(m_connection, usec(timeout)) == GST_RTSP_OK;
    }

    // Sends `method` with the headers it needs (SETUP asks for RTP over TCP
    // on channels 0 and 1 of the stream's first track; PLAY and
    // GET_PARAMETER name the session SETUP gave) and waits up to `wait` for
    // its answer, passing over interleaved data.
    SAnswer request(GstRTSPMethod method, std::chrono::milliseconds wait) {
        GstRTSPMessage message = {};
        const std::string url = method == GST_RTSP_SETUP ? m_url + "/stream=0" : m_url;
        gst_rtsp_message_init_request(&message, method, url.c_str());
        gst_rtsp_message_add_header(&message, GST_RTSP_HDR_CSEQ, std::to_string(++m_cseq).c_str());
        if (method == GST_RTSP_DESCRIBE) {
            gst_rtsp_message_add_header(&message, GST_RTSP_HDR_ACCEPT, "application/sdp");
        }
        if (method == GST_RTSP_SETUP) {
            gst_rtsp_message_add_header(&message, GST_RTSP_HDR_TRANSPORT, "RTP/AVP/TCP;unicast;interleaved=0-1");
        }
        if (!m_session.empty()) {
            gst_rtsp_message_add_header(&message, GST_RTSP_HDR_SESSION, m_session.c_str());
        }
        const auto sent = Clock::now();
        SAnswer answer;
        const GstRTSPResult result = gst_rtsp_connection_send_usec(m_connection, &message, usec(wait));
        gst_rtsp_message_unset(&message);
        if (result != GST_RTSP_OK) {
            answer.closed = true;
            return answer;
        }
        if (method == GST_RTSP_PLAY) {
            m_playSent = sent;
        }
        const auto deadline = sent + wait;
        while (true) {
            GstRTSPMessage reply = {};
            const GstRTSPResult received = receive(reply, deadline);
            if (received == GST_RTSP_ETIMEOUT) {
                return answer;
            }
            if (received != GST_RTSP_OK) {
                answer.closed = true;
                return answer;
            }
            if (gst_rtsp_message_get_type(&reply) == GST_RTSP_MESSAGE_RESPONSE) {
                GstRTSPStatusCode code = GST_RTSP_STS_INVALID;
                gst_rtsp_message_parse_response(&reply, &code, nullptr, nullptr);
                answer.status = static_cast<unsigned>(code);
                answer.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
                keepSession(reply);
                if (method == GST_RTSP_DESCRIBE) {
                    m_sdp = bodyOf(reply);
                }
                gst_rtsp_message_unset(&reply);
                return answer;
            }
            gst_rtsp_message_unset(&reply);
        }
    }

    // OPTIONS, DESCRIBE, SETUP and PLAY in turn: the status of the first
    // answer that is not 200, else PLAY's.
    unsigned play(std::chrono::milliseconds wait) {
        for (GstRTSPMethod method : {GST_RTSP_OPTIONS, GST_RTSP_DESCRIBE, GST_RTSP_SETUP, GST_RTSP_PLAY}) {
            const SAnswer answer = request(method, wait);
            if (answer.status != GST_RTSP_STS_OK) {
                return answer.status;
            }
        }
        return GST_RTSP_STS_OK;
    }

    // Reads what the server sends until no RTP packet came for `quiet`, the
    // connection ended or `limit` passed.
    SDataRun readData(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
        SDataRun run;
        const auto end = Clock::now() + limit;
        auto lastPacket = Clock::now();
        while (true) {
            const auto deadline = std::min(lastPacket + quiet, end);
            GstRTSPMessage message = {};
            const GstRTSPResult result = receive(message, deadline);
            if (result == GST_RTSP_ETIMEOUT) {
                run.quiet = deadline < end;
                return run;
            }
            if (result != GST_RTSP_OK) {
                run.closed = true;
                return run;
            }
            guint8 channel = 1;
            if (gst_rtsp_message_get_type(&message) == GST_RTSP_MESSAGE_DATA &&
                gst_rtsp_message_parse_data(&message, &channel) == GST_RTSP_OK && channel == 0) {
                ++run.packets;
                run.rtp.push_back(rtpPacketOf(dataOf(message)));
                lastPacket = Clock::now();
                run.lastPacket = std::chrono::duration_cast<std::chrono::milliseconds>(lastPacket - m_playSent);
            }
            gst_rtsp_message_unset(&message);
        }
    }

    // The SDP of the last DESCRIBE answered.
    const std::string& sdp() const { return m_sdp; }

private:
    static gint64 usec(std::chrono::milliseconds ms) { return static_cast<gint64>(ms.count()) * 1000; }

    static std::string bodyOf(GstRTSPMessage& message) {
        guint8* data = nullptr;
        guint size = 0;
        if (gst_rtsp_message_get_body(&message, &data, &size) != GST_RTSP_OK || data == nullptr) {
            return "";
        }
        return std::string(reinterpret_cast<const char*>(data), size);
    }

    // An interleaved packet: GstRTSPConnection counts a '\0' of its own
    // after the data in the body's size.
    static std::string dataOf(GstRTSPMessage& message) {
        std::string data = bodyOf(message);
        if (!data.empty()) {
            data.pop_back();
        }
        return data;
    }

    // RFC 3550's fixed header, then the contributing sources, an extension
    // and padding, none of which the payload size counts.
    static SRtpPacket rtpPacketOf(const std::string& bytes) {
        SRtpPacket packet;
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
        constexpr std::size_t kFixedHeader = 12;
        if (bytes.size() < kFixedHeader) {
            return packet;
        }
        packet.payloadType = byte(1) & 0x7f;
        packet.timestamp = static_cast<std::uint32_t>(byte(4)) << 24 | static_cast<std::uint32_t>(byte(5)) << 16 |
                           static_cast<std::uint32_t>(byte(6)) << 8 | byte(7);
        std::size_t header = kFixedHeader + 4 * (byte(0) & 0x0f);
        if ((byte(0) & 0x10) != 0 && bytes.size() >= header + 4) {
            header += 4 + 4 * (static_cast<std::size_t>(byte(header + 2)) << 8 | byte(header + 3));
        }
        const std::size_t padding = (byte(0) & 0x20) != 0 ? byte(bytes.size() - 1) : 0;
        packet.payloadBytes = bytes.size() >= header + padding ? bytes.size() - header - padding : 0;
        return packet;
    }

    GstRTSPResult receive(GstRTSPMessage& message, Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return GST_RTSP_ETIMEOUT;
        }
        return gst_rtsp_connection_receive_usec(m_connection, &message, usec(left));
    }

    // The session id of a SETUP answer, without its timeout.
    void keepSession(GstRTSPMessage& reply) {
        gchar* session = nullptr;
        if (gst_rtsp_message_get_header(&reply, GST_RTSP_HDR_SESSION, &session, 0) == GST_RTSP_OK) {
            const std::string value = session;
            m_session = value.substr(0, value.find(';'));
        }
    }

    std::string m_url;
    GstRTSPConnection* m_connection = nullptr;
    unsigned m_cseq = 0;
    std::string m_session;
    std::string m_sdp;
    Clock::time_point m_playSent;
};

} // namespace test
} // namespace camsim
} // namespace kestrel
