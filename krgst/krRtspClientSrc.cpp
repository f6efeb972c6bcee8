// "kr_rtspclientsrc": RTSP over one TCP connection, RTP interleaved in it
// (see krRtspClientSrc.h). The handshake and the reading run on the
// element's own task; change_state only starts, wakes and stops it.
#include "krgst/krRtspClientSrc.h"

#include <gst/rtsp/rtsp.h>
#include <gst/sdp/sdp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "krgst/elementFactory.h"
#include "krgst/krStreamError.h"
#include "krgst/rtpTimeline.h"

// Pulls RTP from a camera over a single RTSP connection and exposes each chosen SDP medium on its
// own "stream_%u" pad. On the element's task, runSession sends OPTIONS, DESCRIBE and one SETUP per
// medium that "sdp-media" accepts, each asking for interleaved TCP. It then waits for PLAYING,
// sends PLAY and reads the socket raw, and splitInput separates "$"-framed packets from in-band
// RTSP answers. takePacket stamps each packet through its medium's CRtpTimeline, and pushPending
// pushes one buffer list per medium per read. changeState starts the task on READY_TO_PAUSED,
// wakes it through `lock` and `changed`, and calls stopTask, which joins it and sends TEARDOWN. A
// camera that answers SETUP with 461 is remembered by host:port, and that run and every later
// start for it use a "kr_rtspsrc" child whose pads are ghosted here.
GST_DEBUG_CATEGORY_STATIC(kr_rtspclientsrc_debug);
#define GST_CAT_DEFAULT kr_rtspclientsrc_debug

namespace kestrel {
namespace gst {

namespace {

// Property ids for setProperty and getProperty; PROP_0 fills id 0 because GObject property ids
// start at 1.
enum { PROP_0, PROP_LOCATION, PROP_USER_ID, PROP_USER_PW, PROP_STALL_TIMEOUT, PROP_TCP_TIMEOUT };

// 10000 ms, so ten seconds without an RTP packet while reading; a "stall-timeout" of 0 turns the
// check off in play().
constexpr guint kDefaultStallTimeoutMs = 10000;
constexpr guint64 kDefaultTcpTimeoutUs = 10 * G_USEC_PER_SEC;
// Session time-out when the camera names none.
constexpr guint kDefaultSessionTimeoutS = 60;
// A read takes whatever the socket holds, up to this much: at 1080p a
// wake-up carries a frame's packets, not one packet.
constexpr gsize kReadBufferSize = 256 * 1024;
// An RTSP message head in the data stream longer than this is garbage.
constexpr gsize kMaxMessageHead = 16 * 1024;
// TEARDOWN and its answer take at most this long.
constexpr gint64 kTeardownTimeoutUs = 500 * 1000;
// The fixed RTP header holds the version in the top two bits of byte 0, the sequence number at
// offset 2 and the timestamp at offset 4; takePacket drops anything shorter.
constexpr gsize kRtpHeaderSize = 12;

// Pads are named after the medium's index in the SDP, not after the order of setup: when medium 0
// is refused and medium 1 accepted, the only pad is "stream_1".
GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("stream_%u", GST_PAD_SRC, GST_PAD_SOMETIMES, GST_STATIC_CAPS("application/x-rtp"));

// Deleters that let unique_ptr release each GstRTSP and SDP object with its own free function on
// every early return of the handshake.
struct MessageFree {
    void operator()(GstRTSPMessage* message) const { gst_rtsp_message_free(message); }
};
struct UrlFree {
    void operator()(GstRTSPUrl* url) const { gst_rtsp_url_free(url); }
};
struct SdpFree {
    void operator()(GstSDPMessage* sdp) const { gst_sdp_message_free(sdp); }
};
struct ConnectionFree {
    void operator()(GstRTSPConnection* connection) const { gst_rtsp_connection_free(connection); }
};
using MessagePtr = std::unique_ptr<GstRTSPMessage, MessageFree>;
using UrlPtr = std::unique_ptr<GstRTSPUrl, UrlFree>;
using SdpPtr = std::unique_ptr<GstSDPMessage, SdpFree>;
using ConnectionPtr = std::unique_ptr<GstRTSPConnection, ConnectionFree>;

// Camera addresses (host:port) that answered SETUP over TCP with 461.
std::mutex g_refusedMutex;
// Process-wide and never cleared, so after one 461 every later element for the same host:port goes
// straight to the fallback at READY_TO_PAUSED.
std::set<std::string> g_refusedTcp;

// The key must be built the same way here and when remembering: host, a colon and the port from
// gst_rtsp_url_get_port, as runSession and knownToRefuseTcp both do.
bool refusesTcp(const std::string& address) {
    std::lock_guard<std::mutex> guard(g_refusedMutex);
    return g_refusedTcp.count(address) > 0;
}

// Called from the task when SETUP gets 461; guarded by the mutex because elements on other threads
// read the set at their own start.
void rememberRefusal(const std::string& address) {
    std::lock_guard<std::mutex> guard(g_refusedMutex);
    g_refusedTcp.insert(address);
}

// One medium set up: its pad, its interleaved channel and its clock.
struct SMedium {
    // Takes over the caller's reference on `mediumCaps`, which the destructor drops; the timeline
    // is built with the medium's clock rate.
    SMedium(guint rate, GstCaps* mediumCaps) : timeline(rate), caps(mediumCaps) {}
    ~SMedium() {
        gst_caps_unref(caps);
        if (pending)
            gst_buffer_list_unref(pending);
        if (pad)
            gst_object_unref(pad);
    }
    // Not copyable because the destructor unrefs the caps, the pending list and the pad; media are
    // held through unique_ptr for the same reason.
    SMedium(const SMedium&) = delete;
    SMedium& operator=(const SMedium&) = delete;

    CRtpTimeline timeline;
    GstCaps* caps;
    guint index = 0;
    // The RTP channel of the interleaved framing; RTCP arrives on channel + 1, matches no medium
    // in mediumOnChannel and is dropped.
    guint8 channel = 0;
    // Holds its own reference from addPad, so the pad stays valid after stopTask removes it from
    // the element, until the medium is destroyed.
    GstPad* pad = nullptr;
    // Non-null only between takePacket, which creates it on the first packet of a read, and
    // pushPending, which hands it to the pad and resets it.
    GstBufferList* pending = nullptr;  // this read's packets
};

// The state of one connection, touched by the task alone, and by
// change_state only after the task stopped.
struct SSession {
    // The parsed location, with user and password stripped; owned here for the whole session.
    UrlPtr url;
    ConnectionPtr connection;
    std::string address;  // host:port
    std::string requestUri;
    std::string baseUri;
    // Empty until a SETUP answer carries a Session header; newRequest adds it to every later
    // request, and sendTeardown does nothing while it is empty.
    std::string id;
    // Taken from the Session header's "timeout=" parameter; play() derives the keep-alive interval
    // from it.
    guint timeoutS = kDefaultSessionTimeoutS;
    bool getParameter = false;  // the camera lists GET_PARAMETER
    // Set on the first 401 of the session, so across all requests only one retry with credentials
    // is made.
    bool triedAuth = false;
    std::vector<std::unique_ptr<SMedium>> media;
    // The raw read buffer, sized to kReadBufferSize by play(); inputLength is how much of its
    // front holds unprocessed bytes.
    std::vector<guint8> input;
    gsize inputLength = 0;
    // Pre-incremented by newRequest, so the first request carries CSeq 1 and this always holds the
    // CSeq last sent.
    gint cseq = 0;
    // Stays -1 until PLAY is sent, so no in-band answer can be mistaken for PLAY's before that.
    gint playCseq = -1;
    bool mediaDelivered = false;
};

// The instance struct; GstBin must stay first so that the element casts and self() work on it.
struct KrRtspClientSrc {
    GstBin parent;
    // Runs taskFunction once per start; it uses taskLock as its recursive lock.
    GstTask* task;
    GRecMutex taskLock;
    // Cancelled by stopTask to cut short the socket wait in readSome, and reset by startTask for
    // the next run.
    GCancellable* cancellable;
    // Guards the properties, `playing`, `flushing` and `connection`.
    GMutex lock;
    // Broadcast whenever `playing` or `flushing` changes, which is what waitForPlaying sleeps on.
    GCond changed;
    gchar* location;
    gchar* user;
    gchar* password;
    guint stallTimeoutMs;
    guint64 tcpTimeoutUs;
    // Set on PAUSED_TO_PLAYING and cleared on PLAYING_TO_PAUSED by setPlaying; PLAY is not sent
    // until it is true.
    gboolean playing;
    // Set by stopTask and cleared by startTask; while it is set, connection failures are not
    // posted and the task does not pause itself.
    gboolean flushing;
    // Published so that stopTask, on another thread, can flush a send, receive or connect the task
    // is blocked in.
    GstRTSPConnection* connection;  // the session's, for flushing it
    // Created afresh by startTask and deleted by stopTask or finalize; the task reaches it without
    // the lock.
    SSession* session;
    // Non-null while the rtspsrc child serves the stream; the bin holds the reference, and
    // removeFallback clears this.
    GstElement* fallback;  // owned by the bin
};

struct KrRtspClientSrcClass {
    GstBinClass parent_class;
};

// Set in classInit; change_state and finalize chain up through it.
GstElementClass* parentClass = nullptr;
// Id of "sdp-media", set in classInit and used by askSdpMedia to check for handlers and emit.
guint sdpMediaSignal = 0;

// The instance pointer of a GObject is the struct itself, so the plain cast is enough.
KrRtspClientSrc* self(gpointer object) { return reinterpret_cast<KrRtspClientSrc*>(object); }

// Settings the task reads once when it starts.
struct SSettings {
    std::string location;
    std::string user;
    std::string password;
    guint stallTimeoutMs;
    guint64 tcpTimeoutUs;
};

// Copied under the lock so the task holds no lock while it works; a property changed after the
// start only takes effect at the next start. Null strings become empty, and an empty user means no
// authentication.
SSettings readSettings(KrRtspClientSrc* element) {
    g_mutex_lock(&element->lock);
    SSettings copy{element->location ? element->location : "", element->user ? element->user : "",
                   element->password ? element->password : "", element->stallTimeoutMs, element->tcpTimeoutUs};
    g_mutex_unlock(&element->lock);
    return copy;
}

// Reads the flag under the lock, since stopTask sets it from the state-change thread.
bool flushing(KrRtspClientSrc* element) {
    g_mutex_lock(&element->lock);
    const bool result = element->flushing;
    g_mutex_unlock(&element->lock);
    return result;
}

// Maps the RTSP status to a resource error: 401 gives NOT_AUTHORIZED, 404 gives NOT_FOUND, and
// anything else, such as 454, gives OPEN_READ. gst_element_message_full takes ownership of the
// formatted text. Unlike postResultError, this posts even while flushing.
void postRequestError(KrRtspClientSrc* element, const char* method, GstRTSPStatusCode code, const char* reason) {
    const gint errorCode = code == GST_RTSP_STS_UNAUTHORIZED ? GST_RESOURCE_ERROR_NOT_AUTHORIZED
                           : code == GST_RTSP_STS_NOT_FOUND  ? GST_RESOURCE_ERROR_NOT_FOUND
                                                             : GST_RESOURCE_ERROR_OPEN_READ;
    gst_element_message_full(GST_ELEMENT(element), GST_MESSAGE_ERROR, GST_RESOURCE_ERROR, errorCode,
                             g_strdup_printf("the camera answered %s with %d %s", method, code, reason ? reason : ""),
                             nullptr, __FILE__, GST_FUNCTION, __LINE__);
}

void postResultError(KrRtspClientSrc* element, const char* what, GstRTSPResult result) {
    // While stopTask flushes the connection, the pending send or receive fails as expected, so no
    // error is posted.
    if (flushing(element))
        return;
    gchar* text = gst_rtsp_strresult(result);
    gst_element_message_full(GST_ELEMENT(element), GST_MESSAGE_ERROR, GST_RESOURCE_ERROR,
                             GST_RESOURCE_ERROR_OPEN_READ, g_strdup_printf("%s: %s", what, text), nullptr, __FILE__,
                             GST_FUNCTION, __LINE__);
    g_free(text);
}

MessagePtr newRequest(SSession& session, GstRTSPMethod method, const std::string& uri) {
    GstRTSPMessage* message = nullptr;
    gst_rtsp_message_new_request(&message, method, uri.c_str());
    gchar* cseq = g_strdup_printf("%d", ++session.cseq);
    gst_rtsp_message_take_header(message, GST_RTSP_HDR_CSEQ, cseq);
    if (!session.id.empty())
        gst_rtsp_message_add_header(message, GST_RTSP_HDR_SESSION, session.id.c_str());
    return MessagePtr(message);
}

// Answers a 401 with the credentials in the scheme the camera asked for,
// Digest rather than Basic where it offers both. False when there are no
// credentials or no scheme we speak.
bool answerChallenge(SSession& session, GstRTSPMessage* response, const SSettings& settings) {
    if (settings.user.empty())
        return false;
    GstRTSPAuthCredential** credentials =
        gst_rtsp_message_parse_auth_credentials(response, GST_RTSP_HDR_WWW_AUTHENTICATE);
    if (!credentials)
        return false;
    GstRTSPAuthMethod method = GST_RTSP_AUTH_NONE;
    // Digest ends the search at once, while Basic only stays chosen if no Digest follows, so an
    // offer of "Basic, Digest" gives Digest.
    for (GstRTSPAuthCredential** credential = credentials; *credential; ++credential) {
        if ((*credential)->scheme == GST_RTSP_AUTH_DIGEST) {
            // Old realm and nonce parameters are cleared so that only this challenge's values sign
            // the retry.
            gst_rtsp_connection_clear_auth_params(session.connection.get());
            for (GstRTSPAuthParam** param = (*credential)->params; param && *param; ++param)
                gst_rtsp_connection_set_auth_param(session.connection.get(), (*param)->name, (*param)->value);
            method = GST_RTSP_AUTH_DIGEST;
            break;
        }
        if ((*credential)->scheme == GST_RTSP_AUTH_BASIC)
            method = GST_RTSP_AUTH_BASIC;
    }
    gst_rtsp_auth_credentials_free(credentials);
    if (method == GST_RTSP_AUTH_NONE)
        return false;
    // From here on, the connection adds the Authorization header to the requests it sends.
    gst_rtsp_connection_set_auth(session.connection.get(), method, settings.user.c_str(), settings.password.c_str());
    return true;
}

// Sends a request and waits for its answer; a 401 is answered once with the
// credentials. Returns the answer (any status), or null with an error posted
// when the connection failed.
MessagePtr transact(KrRtspClientSrc* element, SSession& session, GstRTSPMethod method, const std::string& uri,
                    const SSettings& settings, void (*decorate)(GstRTSPMessage*, gpointer) = nullptr,
                    gpointer data = nullptr) {
    const char* name = gst_rtsp_method_as_text(method);
    // At most two passes: the first 401 sets triedAuth, the retry is a new request with a new
    // CSeq, and any answer to it is returned.
    for (;;) {
        MessagePtr request = newRequest(session, method, uri);
        if (decorate)
            decorate(request.get(), data);
        GST_DEBUG_OBJECT(element, "%s %s", name, uri.c_str());
        GstRTSPResult result =
            gst_rtsp_connection_send_usec(session.connection.get(), request.get(), settings.tcpTimeoutUs);
        if (result != GST_RTSP_OK) {
            postResultError(element, name, result);
            return nullptr;
        }
        GstRTSPMessage* answer = nullptr;
        gst_rtsp_message_new(&answer);
        MessagePtr response(answer);
        // Messages that are not responses, such as requests from the camera, are skipped until a
        // response arrives; unset clears the previous one each time.
        do {
            gst_rtsp_message_unset(answer);
            result = gst_rtsp_connection_receive_usec(session.connection.get(), answer, settings.tcpTimeoutUs);
        } while (result == GST_RTSP_OK && gst_rtsp_message_get_type(answer) != GST_RTSP_MESSAGE_RESPONSE);
        if (result != GST_RTSP_OK) {
            postResultError(element, name, result);
            return nullptr;
        }
        GstRTSPStatusCode code = GST_RTSP_STS_OK;
        gst_rtsp_message_parse_response(answer, &code, nullptr, nullptr);
        GST_DEBUG_OBJECT(element, "%s answered %d", name, code);
        // Any status but 401, or a 401 after the one retry, goes back to the caller, who decides
        // whether it is a refusal.
        if (code != GST_RTSP_STS_UNAUTHORIZED || session.triedAuth)
            return response;
        session.triedAuth = true;
        if (!answerChallenge(session, answer, settings))
            return response;
    }
}

// Only exactly 200 counts as success; other 2xx codes are treated as refusals.
bool isOk(GstRTSPMessage* response) {
    GstRTSPStatusCode code = GST_RTSP_STS_OK;
    gst_rtsp_message_parse_response(response, &code, nullptr, nullptr);
    return code == GST_RTSP_STS_OK;
}

// Logs the refusal with its reason phrase, then posts it as an element error through
// postRequestError.
void postRefusal(KrRtspClientSrc* element, const char* method, GstRTSPMessage* response) {
    GstRTSPStatusCode code = GST_RTSP_STS_OK;
    const gchar* reason = nullptr;
    gst_rtsp_message_parse_response(response, &code, &reason, nullptr);
    GST_WARNING_OBJECT(element, "%s refused: %d %s", method, code, reason ? reason : "");
    postRequestError(element, method, code, reason);
}

// The first instance of the header; an absent header gives an empty string, which every caller
// treats as absent.
std::string header(GstRTSPMessage* message, GstRTSPHeaderField field) {
    gchar* value = nullptr;
    if (gst_rtsp_message_get_header(message, field, &value, 0) != GST_RTSP_OK || !value)
        return {};
    return value;
}

// The URI of a medium: its "control" attribute, absolute or relative to the
// presentation's base.
std::string controlUri(const SSession& session, const GstSDPMedia* media) {
    const gchar* control = gst_sdp_media_get_attribute_val(media, "control");
    // A missing control attribute or "*" means the aggregate URI, so the medium is set up at the
    // base.
    if (!control || g_strcmp0(control, "*") == 0)
        return session.baseUri;
    if (g_str_has_prefix(control, "rtsp://") || g_str_has_prefix(control, "rtsps://"))
        return control;
    std::string uri = session.baseUri;
    if (uri.empty() || uri.back() != '/')
        uri += '/';
    return uri + control;
}

// Clock rates and names of the static payload types a camera uses without
// an rtpmap line.
struct SStaticPayload {
    gint type;
    const char* name;
    gint clockRate;
};
constexpr SStaticPayload kStaticPayloads[] = {{0, "PCMU", 8000}, {8, "PCMA", 8000}, {14, "MPA", 90000},
                                              {26, "JPEG", 90000}, {32, "MPV", 90000}};

// The caps of a medium's first format, named application/x-rtp, with the
// SDP's attributes; its clock rate in `clockRate`.
GstCaps* mediumCaps(const GstSDPMessage* sdp, const GstSDPMedia* media, gint& clockRate) {
    // Only the medium's first listed format is used; a medium that lists none is skipped by setUp.
    const gchar* format = gst_sdp_media_get_format(media, 0);
    if (!format)
        return nullptr;
    // atoi gives 0 for a format that is not a number.
    const gint type = atoi(format);
    // Built from the medium's rtpmap and fmtp lines when present, otherwise a minimal caps with
    // just the payload type.
    GstCaps* caps = gst_sdp_media_get_caps_from_media(media, type);
    if (!caps)
        caps = gst_caps_new_simple("application/x-rtp", "payload", G_TYPE_INT, type, nullptr);
    gst_sdp_media_attributes_to_caps(media, caps);
    gst_sdp_message_attributes_to_caps(sdp, caps);
    GstStructure* structure = gst_caps_get_structure(caps, 0);
    // Sets the structure's name explicitly, whatever name the SDP helper gave it.
    gst_structure_set_name(structure, "application/x-rtp");
    gst_structure_set(structure, "media", G_TYPE_STRING, gst_sdp_media_get_media(media), nullptr);
    clockRate = 0;
    // A clock rate from rtpmap wins; only caps without one go through the defaults below.
    if (gst_structure_get_int(structure, "clock-rate", &clockRate) && clockRate > 0)
        return caps;
    // The default is 8000 for audio and 90000 otherwise, and the static table overrides it:
    // payload 8 with no rtpmap becomes PCMA at 8000.
    clockRate = g_strcmp0(gst_sdp_media_get_media(media), "audio") == 0 ? 8000 : 90000;
    for (const SStaticPayload& payload : kStaticPayloads) {
        if (payload.type != type)
            continue;
        clockRate = payload.clockRate;
        gst_structure_set(structure, "encoding-name", G_TYPE_STRING, payload.name, nullptr);
    }
    gst_structure_set(structure, "clock-rate", G_TYPE_INT, clockRate, nullptr);
    return caps;
}

// With no handler connected, every medium is set up. Otherwise the first handler's answer decides,
// through the first-wins accumulator. The caps are lent for the call only.
gboolean askSdpMedia(KrRtspClientSrc* element, const gchar* mediaName, GstCaps* caps) {
    if (!g_signal_has_handler_pending(element, sdpMediaSignal, 0, FALSE))
        return TRUE;
    gboolean wanted = FALSE;
    g_signal_emit(element, sdpMediaSignal, 0, mediaName, caps, &wanted);
    return wanted;
}

// `data` points to the proposed channel. Channel and channel + 1 carry RTP and RTCP, so the third
// medium set up, proposing 4, asks for "interleaved=4-5".
void addTransport(GstRTSPMessage* request, gpointer data) {
    const guint8 channel = *static_cast<guint8*>(data);
    gst_rtsp_message_take_header(request, GST_RTSP_HDR_TRANSPORT,
                                 g_strdup_printf("RTP/AVP/TCP;unicast;interleaved=%u-%u", channel, channel + 1));
}

// DESCRIBE asks for an SDP body, which setUp then parses.
void addAcceptSdp(GstRTSPMessage* request, gpointer) {
    gst_rtsp_message_add_header(request, GST_RTSP_HDR_ACCEPT, "application/sdp");
}

// PLAY from the start of the presentation, "npt=0-".
void addRange(GstRTSPMessage* request, gpointer) {
    gst_rtsp_message_add_header(request, GST_RTSP_HDR_RANGE, "npt=0-");
}

// Keeps the session's id and time-out from a SETUP answer's Session header
// ("id;timeout=30").
void noteSession(SSession& session, GstRTSPMessage* response) {
    const std::string value = header(response, GST_RTSP_HDR_SESSION);
    if (value.empty())
        return;
    const std::size_t semicolon = value.find(';');
    // With no semicolon, substr(0, npos) keeps the whole value as the id.
    session.id = value.substr(0, semicolon);
    const std::size_t timeout = value.find("timeout=");
    if (timeout != std::string::npos) {
        // Skips the eight characters of "timeout=": "ABC;timeout=30" gives id "ABC" and 30
        // seconds. A zero or unreadable value keeps the previous time-out.
        const guint seconds = static_cast<guint>(g_ascii_strtoull(value.c_str() + timeout + 8, nullptr, 10));
        if (seconds > 0)
            session.timeoutS = seconds;
    }
}

// The interleaved channel the camera chose, or `proposed`.
guint8 chosenChannel(GstRTSPMessage* response, guint8 proposed) {
    const std::string value = header(response, GST_RTSP_HDR_TRANSPORT);
    GstRTSPTransport* transport = nullptr;
    if (value.empty() || gst_rtsp_transport_new(&transport) != GST_RTSP_OK)
        return proposed;
    guint8 channel = proposed;
    // The camera's channel is taken only from a TCP transport with an interleaved range: proposing
    // 0 and being answered "interleaved=2-3" gives channel 2.
    if (gst_rtsp_transport_parse(value.c_str(), transport) == GST_RTSP_OK &&
        transport->lower_transport == GST_RTSP_LOWER_TRANS_TCP && transport->interleaved.min >= 0)
        channel = static_cast<guint8>(transport->interleaved.min);
    gst_rtsp_transport_free(transport);
    return channel;
}

// Live source: no latency of its own.
gboolean padQuery(GstPad* pad, GstObject* parent, GstQuery* query) {
    if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        gst_query_set_latency(query, TRUE, 0, GST_CLOCK_TIME_NONE);
        return TRUE;
    }
    return gst_pad_query_default(pad, parent, query);
}

void addPad(KrRtspClientSrc* element, SMedium& medium) {
    gchar* name = g_strdup_printf("stream_%u", medium.index);
    medium.pad = gst_pad_new_from_static_template(&srcTemplate, name);
    g_free(name);
    // An extra reference kept in medium.pad, besides the element's, so SMedium can drop it after
    // the pad is removed.
    gst_object_ref(medium.pad);
    gst_pad_use_fixed_caps(medium.pad);
    gst_pad_set_query_function(medium.pad, padQuery);
    // Activated before the events are pushed, so stream-start, caps and segment are stored as
    // sticky events in that order. A peer linked after pad-added then receives them with the first
    // buffer.
    gst_pad_set_active(medium.pad, TRUE);
    gchar* streamId = gst_pad_create_stream_id_printf(medium.pad, GST_ELEMENT(element), "%u", medium.index);
    gst_pad_push_event(medium.pad, gst_event_new_stream_start(streamId));
    g_free(streamId);
    gst_pad_push_event(medium.pad, gst_event_new_caps(medium.caps));
    GstSegment segment;
    // A TIME segment from 0, matching the running-time timestamps that the timeline stamps on
    // packets.
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(medium.pad, gst_event_new_segment(&segment));
    GST_INFO_OBJECT(element, "pad %s: %" GST_PTR_FORMAT, GST_PAD_NAME(medium.pad), medium.caps);
    gst_element_add_pad(GST_ELEMENT(element), medium.pad);
}

void startFallback(KrRtspClientSrc* element, const SSettings& settings);

// DESCRIBE, "sdp-media" per medium, SETUP of the chosen ones. False when
// the session cannot play (an error was posted, or the fallback took over).
bool setUp(KrRtspClientSrc* element, SSession& session, const SSettings& settings) {
    // The OPTIONS status is not checked; only its Public header is read, to pick the keep-alive
    // method.
    MessagePtr options = transact(element, session, GST_RTSP_OPTIONS, session.requestUri, settings);
    if (!options)
        return false;
    session.getParameter = header(options.get(), GST_RTSP_HDR_PUBLIC).find("GET_PARAMETER") != std::string::npos;
    MessagePtr describe =
        transact(element, session, GST_RTSP_DESCRIBE, session.requestUri, settings, addAcceptSdp, nullptr);
    if (!describe)
        return false;
    if (!isOk(describe.get())) {
        postRefusal(element, "DESCRIBE", describe.get());
        return false;
    }
    guint8* body = nullptr;
    guint bodySize = 0;
    gst_rtsp_message_get_body(describe.get(), &body, &bodySize);
    GstSDPMessage* parsed = nullptr;
    gst_sdp_message_new(&parsed);
    SdpPtr sdp(parsed);
    // A missing body or one that does not parse as SDP ends the session with an error.
    if (!body || gst_sdp_message_parse_buffer(body, bodySize, parsed) != GST_SDP_OK) {
        GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ, ("the camera's DESCRIBE answer holds no SDP"), (nullptr));
        return false;
    }
    // The base URI is chosen in this order: Content-Base, then Content-Location, then the request
    // URI, and finally an absolute session-level control attribute overrides them all.
    session.baseUri = header(describe.get(), GST_RTSP_HDR_CONTENT_BASE);
    if (session.baseUri.empty())
        session.baseUri = header(describe.get(), GST_RTSP_HDR_CONTENT_LOCATION);
    if (session.baseUri.empty())
        session.baseUri = session.requestUri;
    const gchar* sessionControl = gst_sdp_message_get_attribute_val(parsed, "control");
    if (sessionControl && g_str_has_prefix(sessionControl, "rtsp://"))
        session.baseUri = sessionControl;

    for (guint i = 0; i < gst_sdp_message_medias_len(parsed); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(parsed, i);
        gint clockRate = 0;
        GstCaps* caps = mediumCaps(parsed, media, clockRate);
        if (!caps)
            continue;
        const gchar* mediaName = gst_sdp_media_get_media(media);
        const bool wanted = askSdpMedia(element, mediaName, caps);
        GST_DEBUG_OBJECT(element, "medium %u (%s): %s", i, mediaName, wanted ? "set up" : "skipped");
        if (!wanted) {
            gst_caps_unref(caps);
            continue;
        }
        auto medium = std::make_unique<SMedium>(static_cast<guint>(clockRate), caps);
        medium->index = i;
        // The proposed channel is twice the number of media already set up, so 0, 2, 4 and so on;
        // skipped media use no channel.
        guint8 channel = static_cast<guint8>(2 * session.media.size());
        MessagePtr setup =
            transact(element, session, GST_RTSP_SETUP, controlUri(session, media), settings, addTransport, &channel);
        if (!setup)
            return false;
        GstRTSPStatusCode code = GST_RTSP_STS_OK;
        gst_rtsp_message_parse_response(setup.get(), &code, nullptr, nullptr);
        // A 461 is remembered for this address, the rtspsrc child takes over, and the task ends
        // here without posting an error.
        if (code == GST_RTSP_STS_UNSUPPORTED_TRANSPORT) {
            GST_WARNING_OBJECT(element, "%s refuses RTP over RTSP: rtspsrc takes over", session.address.c_str());
            rememberRefusal(session.address);
            startFallback(element, settings);
            return false;
        }
        if (code != GST_RTSP_STS_OK) {
            postRefusal(element, "SETUP", setup.get());
            return false;
        }
        // Every SETUP answer updates the id and time-out, so the last one's values are kept.
        noteSession(session, setup.get());
        medium->channel = chosenChannel(setup.get(), channel);
        session.media.push_back(std::move(medium));
    }
    if (session.media.empty()) {
        GST_ELEMENT_ERROR(element, RESOURCE, SETTINGS, ("no medium of the presentation was chosen"), (nullptr));
        return false;
    }
    // Pads are added only after every SETUP succeeded, so a failure partway through leaves no
    // pads; no-more-pads follows the last one.
    for (auto& medium : session.media)
        addPad(element, *medium);
    gst_element_no_more_pads(GST_ELEMENT(element));
    return true;
}

// Waits until PLAYING; false when the element stops first.
bool waitForPlaying(KrRtspClientSrc* element) {
    g_mutex_lock(&element->lock);
    while (!element->playing && !element->flushing)
        g_cond_wait(&element->changed, &element->lock);
    // True only when PLAYING came before a stop; a stop that comes while already PLAYING also
    // returns false.
    const bool playing = !element->flushing;
    g_mutex_unlock(&element->lock);
    return playing;
}

// Running time is the clock's time minus the base time. Without a clock, or before the base time,
// it is 0.
GstClockTime runningTimeNow(KrRtspClientSrc* element) {
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(element));
    if (!clock)
        return 0;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(GST_ELEMENT(element));
    return now > base ? now - base : 0;
}

// A linear search over the set-up media; RTCP channels and unknown channels give null.
SMedium* mediumOnChannel(SSession& session, guint8 channel) {
    for (auto& medium : session.media)
        if (medium->channel == channel)
            return medium.get();
    return nullptr;
}

// What the reading loop does next after a block of input.
enum class Next { Read, Stop };

// One interleaved RTP packet: timed, and queued on its medium's list.
void takePacket(KrRtspClientSrc* element, SSession& session, guint8 channel, const guint8* data, gsize size,
                GstClockTime& arrival) {
    SMedium* medium = mediumOnChannel(session, channel);
    // Drops packets on unknown channels, packets shorter than the header, and packets whose top
    // two bits of the first byte do not hold version 2.
    if (!medium || size < kRtpHeaderSize || (data[0] >> 6) != 2)
        return;  // RTCP, or no RTP
    // Taken once per splitInput call, on its first valid packet, so every packet of one read
    // shares one arrival time.
    if (!GST_CLOCK_TIME_IS_VALID(arrival))
        arrival = runningTimeNow(element);
    const CRtpTimeline::SPacketTime time =
        medium->timeline.next(GST_READ_UINT16_BE(data + 2), GST_READ_UINT32_BE(data + 4), arrival);
    // Copied, because the input buffer is reused for the next read.
    GstBuffer* buffer = gst_buffer_new_memdup(data, size);
    GST_BUFFER_PTS(buffer) = time.pts;
    if (time.discont) {
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        GST_DEBUG_OBJECT(element, "%s: discontinuity at %" GST_TIME_FORMAT ", %" G_GUINT64_FORMAT " lost so far",
                         GST_PAD_NAME(medium->pad), GST_TIME_ARGS(time.pts), medium->timeline.lostPackets());
    }
    if (!medium->pending)
        medium->pending = gst_buffer_list_new();
    gst_buffer_list_add(medium->pending, buffer);
}

void sendKeepAlive(KrRtspClientSrc* element, SSession& session, const SSettings& settings) {
    // GET_PARAMETER to the base URI when the camera lists it, otherwise OPTIONS to the request
    // URI. The answer is not awaited here; it arrives in the data stream and takeMessage handles
    // it.
    const GstRTSPMethod method = session.getParameter ? GST_RTSP_GET_PARAMETER : GST_RTSP_OPTIONS;
    MessagePtr request = newRequest(session, method, session.getParameter ? session.baseUri : session.requestUri);
    GST_DEBUG_OBJECT(element, "keep-alive %s", gst_rtsp_method_as_text(method));
    gst_rtsp_connection_send_usec(session.connection.get(), request.get(), settings.tcpTimeoutUs);
}

// An RTSP message inside the data stream, whole in [data, data + size):
// the answer to PLAY or to a keep-alive, or a request of the camera.
// Returns false on an answer that ends the session.
bool takeMessage(KrRtspClientSrc* element, SSession& session, const std::string& head) {
    if (!g_str_has_prefix(head.c_str(), "RTSP/"))
        return true;  // a request of the camera's: nothing it asks for is needed here
    const std::size_t space = head.find(' ');
    // The status follows the first space: "RTSP/1.0 200 OK" gives 200, and a head without a space
    // gives 0.
    const gint status = space == std::string::npos ? 0 : atoi(head.c_str() + space + 1);
    gchar* lower = g_ascii_strdown(head.c_str(), -1);
    // The head is lowercased so the field matches in any case; the leading newline skips the
    // status line, and atoi skips the spaces after the colon.
    const gchar* cseqHeader = strstr(lower, "\ncseq:");
    const gint cseq = cseqHeader ? atoi(cseqHeader + 6) : -1;
    g_free(lower);
    GST_LOG_OBJECT(element, "answer %d to request %d", status, cseq);
    // A refused PLAY ends the session with an error; a PLAY answer of 200 needs nothing more.
    if (cseq == session.playCseq && status != GST_RTSP_STS_OK) {
        postRequestError(element, "PLAY", static_cast<GstRTSPStatusCode>(status), nullptr);
        return false;
    }
    // Any other refused answer belongs to a keep-alive, so a camera that refuses GET_PARAMETER
    // gets OPTIONS from then on.
    if (cseq != session.playCseq && status != GST_RTSP_STS_OK && session.getParameter) {
        // A camera that lists GET_PARAMETER yet refuses it gets OPTIONS.
        GST_INFO_OBJECT(element, "GET_PARAMETER answered %d: keep-alive by OPTIONS", status);
        session.getParameter = false;
    }
    return true;
}

// 16 is the length of "\ncontent-length:", the header is matched in any case, and a head without
// it gives a body of 0.
gsize contentLength(const std::string& head) {
    gchar* lower = g_ascii_strdown(head.c_str(), -1);
    const gchar* field = strstr(lower, "\ncontent-length:");
    const gsize length = field ? static_cast<gsize>(g_ascii_strtoull(field + 16, nullptr, 10)) : 0;
    g_free(lower);
    return length;
}

// Splits the input into interleaved packets and RTSP messages; what is
// left (an unfinished one) stays at the front of the input. Returns false
// when the session must end (an error was posted).
bool splitInput(KrRtspClientSrc* element, SSession& session, bool& delivered) {
    const guint8* data = session.input.data();
    const gsize length = session.inputLength;
    gsize position = 0;
    GstClockTime arrival = GST_CLOCK_TIME_NONE;
    bool keepGoing = true;
    while (keepGoing && position < length) {
        const guint8* at = data + position;
        const gsize left = length - position;
        // The interleaved frame is '$', a channel byte, a 16-bit big-endian length and the
        // payload: a length of 1500 on channel 0 takes 1504 bytes of input.
        if (at[0] == '$') {
            // An incomplete frame stays in the input until the next read completes it.
            if (left < 4)
                break;
            const gsize size = GST_READ_UINT16_BE(at + 2);
            if (left < 4 + size)
                break;
            takePacket(element, session, at[1], at + 4, size, arrival);
            position += 4 + size;
            continue;
        }
        // The end of a message head is only searched for within its first 16 KiB.
        const void* end = memmem(at, std::min(left, kMaxMessageHead), "\r\n\r\n", 4);
        if (!end) {
            // Without an end, fewer than 16 KiB means wait for more bytes; 16 KiB without one ends
            // the session with an error.
            if (left < kMaxMessageHead)
                break;
            GST_ELEMENT_ERROR(element, STREAM, DECODE, ("the camera sent data that is neither RTP nor RTSP"),
                              (nullptr));
            return false;
        }
        const std::string head(reinterpret_cast<const char*>(at),
                               static_cast<const guint8*>(end) - at);
        // The whole message is the head, its four-byte terminator and a body of Content-Length
        // bytes, which is skipped.
        const gsize total = head.size() + 4 + contentLength(head);
        if (left < total)
            break;
        // After an answer that ends the session, the loop stops, and the rest of the input is not
        // looked at.
        keepGoing = takeMessage(element, session, head);
        position += total;
    }
    // Moves the unfinished remainder to the front of the buffer; when everything was used, only
    // the length is reset to 0.
    if (position > 0 && position < length)
        memmove(session.input.data(), data + position, length - position);
    session.inputLength = length - position;
    // `arrival` is only set when a valid RTP packet was taken, so RTSP messages alone do not count
    // as delivery.
    delivered = GST_CLOCK_TIME_IS_VALID(arrival);
    return keepGoing;
}

// Pushes each medium's packets of this read as one list. False when the
// stream ends (flushing, or downstream failed: posted as an error).
bool pushPending(KrRtspClientSrc* element, SSession& session) {
    for (auto& medium : session.media) {
        if (!medium->pending)
            continue;
        GstBufferList* list = medium->pending;
        medium->pending = nullptr;
        const GstFlowReturn flow = gst_pad_push_list(medium->pad, list);
        // NOT_LINKED is ignored, so an unlinked medium does not stop the others.
        if (flow == GST_FLOW_OK || flow == GST_FLOW_NOT_LINKED)
            continue;
        GST_INFO_OBJECT(element, "%s: pushing returned %s", GST_PAD_NAME(medium->pad), gst_flow_get_name(flow));
        // Flushing and end of stream end the reading quietly, and any other flow error is posted.
        // Lists left pending on later media are freed with their SMedium.
        if (flow == GST_FLOW_FLUSHING || flow == GST_FLOW_EOS) {
            GST_DEBUG_OBJECT(element, "%s: %s", GST_PAD_NAME(medium->pad), gst_flow_get_name(flow));
            return false;
        }
        GST_ELEMENT_FLOW_ERROR(element, flow);
        return false;
    }
    return true;
}

// Reads what the socket holds without blocking; waits (up to `waitUs`) only
// when it holds nothing. Returns the bytes read, 0 when the camera closed
// the connection, -1 when nothing came in time (or the wait was cut short).
gssize readSome(KrRtspClientSrc* element, SSession& session, GSocket* socket, gint64 waitUs, GError** error) {
    guint8* into = session.input.data() + session.inputLength;
    const gsize room = session.input.size() - session.inputLength;
    // A non-blocking receive first, so a socket that already holds data is drained without
    // waiting.
    gssize got = g_socket_receive_with_blocking(socket, reinterpret_cast<gchar*>(into), room, FALSE, nullptr, error);
    if (got >= 0 || !g_error_matches(*error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK))
        return got;
    g_clear_error(error);
    // Waits for input with the element's cancellable. A time-out is cleared and gives -1 with no
    // error, while a cancellation keeps its error so that play() ends.
    if (!g_socket_condition_timed_wait(socket, G_IO_IN, waitUs, element->cancellable, error)) {
        if (g_error_matches(*error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
            g_clear_error(error);
        return -1;
    }
    // The socket is readable now, so this receive returns data, 0 on a closed connection, or an
    // error.
    return g_socket_receive_with_blocking(socket, reinterpret_cast<gchar*>(into), room, FALSE, nullptr, error);
}

// PLAY, then the reading loop until the element stops or the stream fails.
void play(KrRtspClientSrc* element, SSession& session, const SSettings& settings) {
    MessagePtr request = newRequest(session, GST_RTSP_PLAY, session.baseUri);
    addRange(request.get(), nullptr);
    // newRequest has just incremented cseq, so this records the PLAY's own CSeq for takeMessage.
    session.playCseq = session.cseq;
    GST_DEBUG_OBJECT(element, "PLAY %s", session.baseUri.c_str());
    // The answer is not awaited here: it arrives among the data and is checked by takeMessage.
    GstRTSPResult result = gst_rtsp_connection_send_usec(session.connection.get(), request.get(), settings.tcpTimeoutUs);
    if (result != GST_RTSP_OK) {
        postResultError(element, "PLAY", result);
        return;
    }
    // From here the socket is read directly, bypassing the connection's own parser, which is why
    // splitInput frames the bytes itself.
    GSocket* socket = gst_rtsp_connection_get_read_socket(session.connection.get());
    session.input.resize(kReadBufferSize);
    // The keep-alive goes out at half the session time-out, with a floor of 100 ms: the default of
    // 60 s gives 30 s, and "timeout=1" gives 500 ms.
    const gint64 keepAliveUs = std::max<gint64>(session.timeoutS * G_USEC_PER_SEC / 2, 100 * 1000);
    const gint64 stallUs = static_cast<gint64>(settings.stallTimeoutMs) * 1000;
    gint64 lastPacket = g_get_monotonic_time();
    gint64 nextKeepAlive = lastPacket + keepAliveUs;
    bool stallReported = false;
    for (;;) {
        const gint64 now = g_get_monotonic_time();
        if (now >= nextKeepAlive) {
            sendKeepAlive(element, session, settings);
            nextKeepAlive = now + keepAliveUs;
        }
        // A stall is posted once, and reported again only after packets have reset the flag.
        if (stallUs > 0 && !stallReported && now - lastPacket >= stallUs) {
            stallReported = true;
            PostStallError(GST_ELEMENT(element), settings.stallTimeoutMs);
        }
        // Sleeps until the earlier of the next keep-alive and the stall deadline, with at least 1
        // ms: a keep-alive due in 12 s and a stall due in 3 s gives a 3 s wait.
        gint64 waitUs = nextKeepAlive - now;
        if (stallUs > 0 && !stallReported)
            waitUs = std::min(waitUs, lastPacket + stallUs - now);
        GError* error = nullptr;
        const gssize got = readSome(element, session, socket, std::max<gint64>(waitUs, 1000), &error);
        if (got == 0) {
            if (!flushing(element))
                GST_ELEMENT_ERROR(element, RESOURCE, READ, ("the camera closed the connection"), (nullptr));
            return;
        }
        if (got < 0) {
            // Nothing came before the deadline, so the loop goes round to check the keep-alive and
            // stall timers.
            if (!error)
                continue;
            GST_INFO_OBJECT(element, "read failed: %s", error->message);
            if (!flushing(element))
                GST_ELEMENT_ERROR(element, RESOURCE, READ, ("reading from the camera failed"),
                                  ("%s", error->message));
            g_error_free(error);
            return;
        }
        session.inputLength += static_cast<gsize>(got);
        bool delivered = false;
        if (!splitInput(element, session, delivered))
            return;
        // Only RTP packets reset the stall timer; in-band RTSP answers alone do not.
        if (delivered) {
            lastPacket = g_get_monotonic_time();
            stallReported = false;
        }
        if (!pushPending(element, session))
            return;
    }
}

// Written under the lock because stopTask reads it from the state-change thread to flush the
// connection.
void publishConnection(KrRtspClientSrc* element, GstRTSPConnection* connection) {
    g_mutex_lock(&element->lock);
    element->connection = connection;
    g_mutex_unlock(&element->lock);
}

// The task's one run: a whole session, from connecting to the end of the
// stream. The task pauses itself afterwards.
void runSession(KrRtspClientSrc* element) {
    const SSettings settings = readSettings(element);
    SSession& session = *element->session;
    GstRTSPUrl* url = nullptr;
    // A location that does not parse as an RTSP URL ends the run with NOT_FOUND.
    if (gst_rtsp_url_parse(settings.location.c_str(), &url) != GST_RTSP_OK || !url) {
        GST_ELEMENT_ERROR(element, RESOURCE, NOT_FOUND, ("not an RTSP URL: \"%s\"", settings.location.c_str()),
                          (nullptr));
        return;
    }
    session.url.reset(url);
    // Credentials come from the properties only.
    g_clear_pointer(&url->user, g_free);
    g_clear_pointer(&url->passwd, g_free);
    guint16 port = 0;
    gst_rtsp_url_get_port(url, &port);
    // The same host:port key that knownToRefuseTcp builds, used for the 461 memory.
    session.address = std::string(url->host ? url->host : "") + ":" + std::to_string(port);
    gchar* uri = gst_rtsp_url_get_request_uri(url);
    session.requestUri = uri;
    g_free(uri);
    GstRTSPConnection* connection = nullptr;
    if (gst_rtsp_connection_create(url, &connection) != GST_RTSP_OK) {
        GST_ELEMENT_ERROR(element, RESOURCE, OPEN_READ, ("cannot connect to %s", session.address.c_str()), (nullptr));
        return;
    }
    session.connection.reset(connection);
    // Published before connecting, so stopTask can flush a connect in progress; the check after it
    // catches a stop that came before publishing.
    publishConnection(element, connection);
    if (flushing(element))
        return;
    GST_INFO_OBJECT(element, "connecting to %s", session.address.c_str());
    const GstRTSPResult result = gst_rtsp_connection_connect_usec(connection, settings.tcpTimeoutUs);
    if (result != GST_RTSP_OK) {
        postResultError(element, "connecting to the camera", result);
        return;
    }
    // The whole handshake happens in PAUSED; PLAY is only sent once the element reaches PLAYING.
    if (!setUp(element, session, settings) || !waitForPlaying(element))
        return;
    play(element, session, settings);
}

void taskFunction(gpointer data) {
    KrRtspClientSrc* element = self(data);
    runSession(element);
    GST_DEBUG_OBJECT(element, "session ended");
    // Paused, not stopped, so that the state change joins it. Under the
    // lock: a pause after stopTask's stop would bring the task back.
    g_mutex_lock(&element->lock);
    if (!element->flushing)
        gst_task_pause(element->task);
    g_mutex_unlock(&element->lock);
}

// Fallback: the rtspsrc-based source, as a child, its pads ghosted here.
void onFallbackPadAdded(GstElement*, GstPad* pad, gpointer data) {
    KrRtspClientSrc* element = self(data);
    GstPad* ghost = gst_ghost_pad_new(GST_PAD_NAME(pad), pad);
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(GST_ELEMENT(element), ghost);
}

// Passes the child's no-more-pads on as this element's own.
void onFallbackNoMorePads(GstElement*, gpointer data) { gst_element_no_more_pads(GST_ELEMENT(data)); }

// Forwards the child's "sdp-media" to this element's handlers, so the caller chooses media the
// same way with either path.
gboolean onFallbackSdpMedia(GstElement*, gpointer mediaName, gpointer caps, gpointer data) {
    return askSdpMedia(self(data), static_cast<const gchar*>(mediaName), static_cast<GstCaps*>(caps));
}

// Passes on location, tcp-timeout and the shared latency, and the credentials only when a user is
// set. The signals are connected before the child joins the bin, which takes its floating
// reference.
GstElement* makeFallback(KrRtspClientSrc* element, const SSettings& settings) {
    GstElement* child = gst_element_factory_make("kr_rtspsrc", nullptr);
    if (!child) {
        GST_ELEMENT_ERROR(element, CORE, MISSING_PLUGIN, ("rtspsrc is not installed"), (nullptr));
        return nullptr;
    }
    g_object_set(child, "location", settings.location.c_str(), "tcp-timeout", settings.tcpTimeoutUs, "latency",
                 kRtspLatencyMs, nullptr);
    if (!settings.user.empty())
        g_object_set(child, "user-id", settings.user.c_str(), "user-pw", settings.password.c_str(), nullptr);
    g_signal_connect(child, "pad-added", G_CALLBACK(onFallbackPadAdded), element);
    g_signal_connect(child, "no-more-pads", G_CALLBACK(onFallbackNoMorePads), element);
    g_signal_connect(child, "sdp-media", G_CALLBACK(onFallbackSdpMedia), element);
    gst_bin_add(GST_BIN(element), child);
    element->fallback = child;
    return child;
}

// Called on the task when SETUP was refused with 461: the child takes over
// in the element's current state.
void startFallback(KrRtspClientSrc* element, const SSettings& settings) {
    GstElement* child = makeFallback(element, settings);
    // Brings the child to the element's current state, PAUSED or PLAYING, since that transition
    // has already passed.
    if (child)
        gst_element_sync_state_with_parent(child);
}

// TEARDOWN, and its answer awaited (packets still in flight are skipped):
// a camera that serves few sessions frees this one before the next connects.
void sendTeardown(KrRtspClientSrc* element, SSession& session) {
    // Nothing to tear down without a connection, or when no SETUP answer named a session.
    if (!session.connection || session.id.empty())
        return;
    GstRTSPConnection* connection = session.connection.get();
    // Clears the flushing that stopTask set on the connection, so the TEARDOWN can be sent.
    gst_rtsp_connection_flush(connection, FALSE);
    MessagePtr request = newRequest(session, GST_RTSP_TEARDOWN, session.baseUri);
    GST_DEBUG_OBJECT(element, "TEARDOWN %s", session.baseUri.c_str());
    const gint64 deadline = g_get_monotonic_time() + kTeardownTimeoutUs;
    if (gst_rtsp_connection_send_usec(connection, request.get(), kTeardownTimeoutUs) != GST_RTSP_OK)
        return;
    // The connection may be mid-packet (the reading loop reads it raw), so
    // the answer is found by its CSeq in the raw bytes.
    const std::string cseq = "CSeq: " + std::to_string(session.cseq) + "\r\n";
    GSocket* socket = gst_rtsp_connection_get_read_socket(connection);
    std::string seen;
    gchar block[16 * 1024];
    // All reads share one 500 ms deadline, whatever their number.
    for (gint64 left = kTeardownTimeoutUs; left > 0; left = deadline - g_get_monotonic_time()) {
        if (!g_socket_condition_timed_wait(socket, G_IO_IN, left, nullptr, nullptr))
            return;
        const gssize got = g_socket_receive(socket, block, sizeof block, nullptr, nullptr);
        if (got <= 0)
            return;
        seen.append(block, static_cast<gsize>(got));
        if (seen.find(cseq) != std::string::npos)
            return;
        // Keep only what an answer's head split across reads needs.
        if (seen.size() > kMaxMessageHead)
            seen.erase(0, seen.size() - kMaxMessageHead);
    }
}

// Resets the flags and the cancellable and gives the task a fresh session before it starts, so
// nothing from an earlier run remains.
void startTask(KrRtspClientSrc* element) {
    g_mutex_lock(&element->lock);
    element->flushing = FALSE;
    element->playing = FALSE;
    g_mutex_unlock(&element->lock);
    g_cancellable_reset(element->cancellable);
    delete element->session;
    element->session = new SSession();
    gst_task_start(element->task);
}

// Ends the session: wakes the task wherever it waits, joins it, says
// TEARDOWN and drops the pads.
void stopTask(KrRtspClientSrc* element) {
    GST_DEBUG_OBJECT(element, "stopping the session");
    g_mutex_lock(&element->lock);
    // Under the lock: flushing is set, the connection is flushed so a blocked send or receive
    // returns, waitForPlaying is woken, and the task is stopped. taskFunction's pause check then
    // sees flushing and does not undo the stop.
    element->flushing = TRUE;
    if (element->connection)
        gst_rtsp_connection_flush(element->connection, TRUE);
    g_cond_broadcast(&element->changed);
    gst_task_stop(element->task);
    g_mutex_unlock(&element->lock);
    // Cancels a socket wait in readSome, which the connection flush does not reach.
    g_cancellable_cancel(element->cancellable);
    // After the join the task no longer touches the session, so the rest of the teardown runs here
    // without the lock.
    gst_task_join(element->task);
    publishConnection(element, nullptr);
    if (!element->session)
        return;
    // TEARDOWN is sent only after the join, so nothing else reads the socket meanwhile.
    sendTeardown(element, *element->session);
    for (auto& medium : element->session->media)
        if (medium->pad) {
            // Deactivated and removed here; the medium's own reference goes when the session is
            // deleted below.
            gst_pad_set_active(medium->pad, FALSE);
            gst_element_remove_pad(GST_ELEMENT(element), medium->pad);
        }
    delete element->session;
    element->session = nullptr;
}

void removeFallback(KrRtspClientSrc* element) {
    if (!element->fallback)
        return;
    GstElement* child = element->fallback;
    element->fallback = nullptr;
    // The child is set to NULL before leaving the bin, so it has stopped streaming first.
    gst_element_set_state(child, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(element), child);
    // The ghosts of its pads go with it.
    GList* pads = nullptr;
    GST_OBJECT_LOCK(element);
    // The pads are collected with references under the object lock, because removing them changes
    // the list being walked. Every source pad present at this point is removed.
    for (GList* item = GST_ELEMENT(element)->srcpads; item; item = item->next)
        pads = g_list_prepend(pads, gst_object_ref(item->data));
    GST_OBJECT_UNLOCK(element);
    for (GList* item = pads; item; item = item->next)
        gst_element_remove_pad(GST_ELEMENT(element), GST_PAD(item->data));
    g_list_free_full(pads, gst_object_unref);
}

// Checks the 461 memory for the current location; a location that does not parse is treated as not
// refusing.
bool knownToRefuseTcp(KrRtspClientSrc* element) {
    const SSettings current = readSettings(element);
    GstRTSPUrl* url = nullptr;
    if (gst_rtsp_url_parse(current.location.c_str(), &url) != GST_RTSP_OK || !url)
        return false;
    guint16 port = 0;
    gst_rtsp_url_get_port(url, &port);
    const bool refuses = refusesTcp(std::string(url->host ? url->host : "") + ":" + std::to_string(port));
    gst_rtsp_url_free(url);
    return refuses;
}

// Broadcasts so a task waiting in waitForPlaying sees the change.
void setPlaying(KrRtspClientSrc* element, gboolean playing) {
    g_mutex_lock(&element->lock);
    element->playing = playing;
    g_cond_broadcast(&element->changed);
    g_mutex_unlock(&element->lock);
}

GstStateChangeReturn changeState(GstElement* gstElement, GstStateChange transition) {
    KrRtspClientSrc* element = self(gstElement);
    // Runs before chaining up, so the task or the child exists when the bin moves on to PAUSED.
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        if (knownToRefuseTcp(element)) {
            GST_INFO_OBJECT(element, "camera known to refuse RTP over RTSP: rtspsrc");
            makeFallback(element, readSettings(element));
        } else {
            startTask(element);
        }
    }
    if (transition == GST_STATE_CHANGE_PAUSED_TO_PLAYING)
        setPlaying(element, TRUE);
    if (transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED)
        setPlaying(element, FALSE);
    // The task is stopped, joined and its pads removed before the bin itself handles
    // PAUSED_TO_READY.
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY)
        stopTask(element);
    GstStateChangeReturn result = parentClass->change_state(gstElement, transition);
    if (result == GST_STATE_CHANGE_FAILURE)
        return result;
    // The fallback is removed only after the parent has brought it down with the bin.
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY)
        removeFallback(element);
    // A live source cannot preroll, so PAUSED is reported as NO_PREROLL.
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED || transition == GST_STATE_CHANGE_PLAYING_TO_PAUSED)
        return GST_STATE_CHANGE_NO_PREROLL;
    return result;
}

// Frees the old string and stores a copy under the lock, so readSettings never sees a string being
// freed.
void setString(KrRtspClientSrc* element, gchar** field, const GValue* value) {
    g_mutex_lock(&element->lock);
    g_free(*field);
    *field = g_value_dup_string(value);
    g_mutex_unlock(&element->lock);
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    KrRtspClientSrc* element = self(object);
    switch (id) {
    case PROP_LOCATION:
        setString(element, &element->location, value);
        return;
    case PROP_USER_ID:
        setString(element, &element->user, value);
        return;
    case PROP_USER_PW:
        setString(element, &element->password, value);
        return;
    case PROP_STALL_TIMEOUT:
        g_mutex_lock(&element->lock);
        element->stallTimeoutMs = g_value_get_uint(value);
        g_mutex_unlock(&element->lock);
        return;
    case PROP_TCP_TIMEOUT:
        g_mutex_lock(&element->lock);
        element->tcpTimeoutUs = g_value_get_uint64(value);
        g_mutex_unlock(&element->lock);
        return;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    KrRtspClientSrc* element = self(object);
    // Held across the switch so that every property is read consistently with setProperty.
    g_mutex_lock(&element->lock);
    switch (id) {
    case PROP_LOCATION:
        g_value_set_string(value, element->location);
        break;
    case PROP_USER_ID:
        g_value_set_string(value, element->user);
        break;
    case PROP_USER_PW:
        g_value_set_string(value, element->password);
        break;
    case PROP_STALL_TIMEOUT:
        g_value_set_uint(value, element->stallTimeoutMs);
        break;
    case PROP_TCP_TIMEOUT:
        g_value_set_uint64(value, element->tcpTimeoutUs);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
    g_mutex_unlock(&element->lock);
}

// Deletes the session when stopTask has not, then frees the task, the cancellable, the strings and
// the synchronisation primitives before chaining up.
void finalize(GObject* object) {
    KrRtspClientSrc* element = self(object);
    delete element->session;
    gst_object_unref(element->task);
    g_rec_mutex_clear(&element->taskLock);
    g_object_unref(element->cancellable);
    g_free(element->location);
    g_free(element->user);
    g_free(element->password);
    g_cond_clear(&element->changed);
    g_mutex_clear(&element->lock);
    G_OBJECT_CLASS(parentClass)->finalize(object);
}

// Every property is readable and writable, with static name strings.
constexpr GParamFlags kReadWrite = GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);

void classInit(gpointer klass, gpointer) {
    parentClass = GST_ELEMENT_CLASS(g_type_class_peek_parent(klass));
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = setProperty;
    objectClass->get_property = getProperty;
    objectClass->finalize = finalize;
    g_object_class_install_property(objectClass, PROP_LOCATION,
                                    g_param_spec_string("location", "Location", "rtsp:// URL of the presentation",
                                                        nullptr, kReadWrite));
    g_object_class_install_property(
        objectClass, PROP_USER_ID,
        g_param_spec_string("user-id", "User", "User name for Digest or Basic authentication", nullptr, kReadWrite));
    g_object_class_install_property(
        objectClass, PROP_USER_PW,
        g_param_spec_string("user-pw", "Password", "Password for Digest or Basic authentication", nullptr,
                            kReadWrite));
    g_object_class_install_property(
        objectClass, PROP_STALL_TIMEOUT,
        g_param_spec_uint("stall-timeout", "Stall timeout",
                          "Milliseconds without RTP while PLAYING before a KR_STREAM_ERROR is posted (0: never)", 0,
                          G_MAXUINT, kDefaultStallTimeoutMs, kReadWrite));
    g_object_class_install_property(
        objectClass, PROP_TCP_TIMEOUT,
        g_param_spec_uint64("tcp-timeout", "TCP timeout", "Microseconds to wait for the connection and each answer",
                            0, G_MAXUINT64, kDefaultTcpTimeoutUs, kReadWrite));
    // "sdp-media" takes the medium name and its caps as pointers and returns whether to set the
    // medium up; the first handler that runs decides.
    sdpMediaSignal = g_signal_new("sdp-media", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0,
                                  g_signal_accumulator_first_wins, nullptr, nullptr, G_TYPE_BOOLEAN, 2,
                                  G_TYPE_POINTER, G_TYPE_POINTER);
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    elementClass->change_state = changeState;
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(elementClass, "RTSP client source", "Source/Network",
                                          "RTP over one RTSP connection, announcing each SDP medium before setup",
                                          "kestrel");
}

void instanceInit(GTypeInstance* instance, gpointer) {
    KrRtspClientSrc* element = self(instance);
    g_mutex_init(&element->lock);
    g_cond_init(&element->changed);
    g_rec_mutex_init(&element->taskLock);
    // The task uses a recursive lock of its own, set before it can start.
    element->task = gst_task_new(taskFunction, element, nullptr);
    gst_object_set_name(GST_OBJECT(element->task), "kr_rtspclientsrc");
    gst_task_set_lock(element->task, &element->taskLock);
    element->cancellable = g_cancellable_new();
    element->stallTimeoutMs = kDefaultStallTimeoutMs;
    element->tcpTimeoutUs = kDefaultTcpTimeoutUs;
    // Marks the bin as a source, as a source element rather than a plain container.
    GST_OBJECT_FLAG_SET(element, GST_ELEMENT_FLAG_SOURCE);
}

GType rtspClientSrcType() {
    // The static local registers the type once, even when several threads ask at the same time.
    static GType type = [] {
        GTypeInfo info{};
        info.class_size = sizeof(KrRtspClientSrcClass);
        info.class_init = classInit;
        info.instance_size = sizeof(KrRtspClientSrc);
        info.instance_init = instanceInit;
        return g_type_register_static(GST_TYPE_BIN, "KrRtspClientSrc", &info, GTypeFlags(0));
    }();
    return type;
}

} // namespace

// Initialises the debug category before registering, so the element logs from its first instance.
gboolean RegisterRtspClientSrc(GstPlugin* plugin) {
    GST_DEBUG_CATEGORY_INIT(kr_rtspclientsrc_debug, "kr_rtspclientsrc", 0, "RTSP client source");
    return gst_element_register(plugin, "kr_rtspclientsrc", GST_RANK_NONE, rtspClientSrcType());
}

} // namespace gst
} // namespace kestrel
