// The simulator's streams against plain GStreamer clients: every codec and
// transport the family's profiles name arrives with its caps and the
// resolution the encoder holds; clients of one encoder generation share
// one encoder and a client after a CGI write gets the new settings, and a
// client asking for the stream's start joins without flushing it; wrong
// credentials are refused; a taken RTSP address fails start() with the
// reason; a camera stopped mid-stream ends its clients' streams and serves
// again where it did once restarted; a Motion JPEG client that does not read
// loses frames without holding others back; the frames each stream sent
// match what its client received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gst/rtsp/rtsp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "tests/camsim/curlClient.h"
#include "tests/camsim/streamClient.h"
#include "tests/support/streamingCamera.h"
#include "tools/camsim/multipartHttpStreamer.h"

namespace kestrel {
namespace camsim {
namespace {

using test::CCurlClient;
using test::CStreamClient;

const std::chrono::milliseconds kStreamWait{20000};
constexpr unsigned kFewBuffers = 3;
// Frames a stream may send that its client did not receive: those on their
// way when the client stopped, a medium's preroll.
constexpr unsigned kFramesInFlight = 6;

enum class ETransport { Rtsp, Http };

struct SStreamCase {
    const char* name;
    ETransport transport;
    const char* path;   // after the RTSP or HTTP base URL
    const char* chain;  // RTSP: depayloader and parser
    const char* caps;
    int width;
    int height;
};

std::string clientFor(const CCameraSimulator& camera, const SStreamCase& c,
                      const std::string& password = test::kPassword) {
    if (c.transport == ETransport::Rtsp) {
        return test::rtspClient(camera.rtspUrl() + c.path, c.chain, password);
    }
    return test::multipartClient(camera.baseUrl() + c.path, password);
}

void PrintTo(const SStreamCase& c, std::ostream* out) {
    *out << c.name;
}

// The paths of the shipped profiles: H.264 on stream1 and Motion JPEG on
// stream2 over RTSP, Motion JPEG over HTTP on the encoder model, and the
// MPEG-4 path a generic profile points at.
const SStreamCase kStreams[] = {
    {"RtspH264", ETransport::Rtsp, "stream1", "rtph264depay ! h264parse", "video/x-h264", 320, 240},
    {"RtspMjpeg", ETransport::Rtsp, "stream2", "rtpjpegdepay ! jpegparse", "image/jpeg", 352, 240},
    {"RtspMpeg4", ETransport::Rtsp, "mpeg4", "rtpmp4vdepay ! mpeg4videoparse", "video/mpeg", 320, 240},
    {"HttpMjpeg", ETransport::Http, "cgi-bin/mjpeg?stream=2", "", "image/jpeg", 352, 240},
};

class MediaStreamTest : public ::testing::TestWithParam<SStreamCase> {};

TEST_P(MediaStreamTest, ClientReceivesTheCodecAtTheEncodersResolution) {
    const SStreamCase& c = GetParam();
    auto camera = test::startStreamingCamera();
    CStreamClient client(clientFor(*camera, c));
    ASSERT_TRUE(client.ok()) << client.buildError();
    client.start();
    ASSERT_TRUE(client.waitForBuffers(kFewBuffers, kStreamWait)) << client.errorText();
    EXPECT_EQ(client.capsName(), c.caps) << client.caps();
    EXPECT_EQ(client.width(), c.width) << client.caps();
    EXPECT_EQ(client.height(), c.height) << client.caps();
    EXPECT_EQ(camera->media().stats().encodersCreated, 1u);
    client.stop();

    // Every frame sent reached the client, but the few in flight when it
    // stopped (and, over RTSP, a preroll frame or two).
    ASSERT_TRUE(camera->media().waitFor([](const SMediaStats& s) { return s.encodersRunning == 0; }, kStreamWait));
    const std::string stream = "/" + std::string(c.path);
    const std::uint64_t sent = camera->media().framesSent(stream);
    EXPECT_GE(sent, client.buffers()) << stream;
    EXPECT_LE(sent, client.buffers() + kFramesInFlight) << stream;

    // The request log holds the authenticated request for the stream.
    std::string path = c.path;
    path = "/" + path.substr(0, path.find('?'));
    const std::string method = c.transport == ETransport::Rtsp ? "DESCRIBE" : "GET";
    const std::string protocol = c.transport == ETransport::Rtsp ? "rtsp" : "http";
    EXPECT_TRUE(test::waitForLogged(
        *camera,
        [&](const SLoggedRequest& entry) {
            return entry.method == method && entry.path == path && entry.status == 200 &&
                   entry.authScheme == "digest" && entry.protocol == protocol;
        },
        kStreamWait))
        << method << " " << path;
}

INSTANTIATE_TEST_SUITE_P(Paths, MediaStreamTest, ::testing::ValuesIn(kStreams),
                         [](const ::testing::TestParamInfo<SStreamCase>& info) {
                             return std::string(info.param.name);
                         });

struct SSharingCase {
    SStreamCase stream;
    const char* encodeWrite;  // a CGI write changing the stream's resolution
    int newWidth;
};

void PrintTo(const SSharingCase& c, std::ostream* out) {
    *out << c.stream.name;
}

class MediaSharingTest : public ::testing::TestWithParam<SSharingCase> {};

TEST_P(MediaSharingTest, ClientsOfOneGenerationShareAnEncoderAndLaterOnesGetTheNewSettings) {
    const SSharingCase& c = GetParam();
    auto camera = test::startStreamingCamera();
    CStreamClient first(clientFor(*camera, c.stream));
    CStreamClient second(clientFor(*camera, c.stream));
    first.start();
    second.start();
    ASSERT_TRUE(first.waitForBuffers(kFewBuffers, kStreamWait)) << first.errorText();
    ASSERT_TRUE(second.waitForBuffers(kFewBuffers, kStreamWait)) << second.errorText();
    EXPECT_EQ(camera->media().stats().encodersCreated, 1u);
    EXPECT_EQ(second.width(), c.stream.width);

    CCurlClient cgi;
    cgi.setAuth(CURLAUTH_DIGEST, test::kUser, test::kPassword);
    auto written = cgi.get(camera->baseUrl() + "cgi-bin/set?image.encode.profile1.encode=" + c.encodeWrite);
    ASSERT_EQ(written.body, std::string("\"ok\",\"") + c.encodeWrite + "\",\n");

    CStreamClient third(clientFor(*camera, c.stream));
    third.start();
    ASSERT_TRUE(third.waitForBuffers(kFewBuffers, kStreamWait)) << third.errorText();
    EXPECT_EQ(third.width(), c.newWidth) << third.caps();
    EXPECT_EQ(camera->media().stats().encodersCreated, 2u);
    // The earlier clients keep their medium and its settings.
    first.resetCount();
    ASSERT_TRUE(first.waitForBuffers(kFewBuffers, kStreamWait));
    EXPECT_EQ(first.width(), c.stream.width);

    first.stop();
    second.stop();
    third.stop();
    EXPECT_TRUE(camera->media().waitFor([](const SMediaStats& s) { return s.encodersRunning == 0; }, kStreamWait))
        << camera->media().stats().encodersRunning << " encoders left running";
}

INSTANTIATE_TEST_SUITE_P(Transports, MediaSharingTest,
                         ::testing::Values(SSharingCase{kStreams[0], "352x240/h264,352x240/mjpeg", 352},
                                           SSharingCase{kStreams[3], "320x240/h264,320x240/mjpeg", 320}),
                         [](const ::testing::TestParamInfo<SSharingCase>& info) {
                             return std::string(info.param.stream.name);
                         });

class MediaCredentialsTest : public ::testing::TestWithParam<SStreamCase> {};

TEST_P(MediaCredentialsTest, WrongPasswordIsRefusedWithoutStartingAnEncoder) {
    auto camera = test::startStreamingCamera();
    CStreamClient client(clientFor(*camera, GetParam(), "guess"));
    client.start();
    ASSERT_TRUE(client.waitForEnd(kStreamWait));
    EXPECT_EQ(client.buffers(), 0u);
    EXPECT_EQ(client.errorDomain(), GST_RESOURCE_ERROR) << client.errorText();
    EXPECT_EQ(client.errorCode(), GST_RESOURCE_ERROR_NOT_AUTHORIZED) << client.errorText();
    EXPECT_EQ(camera->media().stats().encodersCreated, 0u);
    EXPECT_TRUE(test::waitForLogged(
        *camera, [](const SLoggedRequest& entry) { return entry.status == 401 && entry.authScheme == "digest"; },
        kStreamWait));
}

INSTANTIATE_TEST_SUITE_P(Transports, MediaCredentialsTest, ::testing::Values(kStreams[0], kStreams[3]),
                         [](const ::testing::TestParamInfo<SStreamCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(MediaStreamTest, RtspFollowsTheCamerasAuthenticationScheme) {
    struct SCase {
        EAuthScheme scheme;
        const char* logged;  // the scheme of the authorised DESCRIBE
    };
    for (const SCase& c : {SCase{EAuthScheme::Basic, "basic"}, SCase{EAuthScheme::None, "none"}}) {
        SSimulatorOptions options = test::streamingOptions();
        options.auth = c.scheme;
        auto camera = test::startStreamingCamera(options);
        CStreamClient client(clientFor(*camera, kStreams[1]));
        client.start();
        EXPECT_TRUE(client.waitForBuffers(1, kStreamWait)) << c.logged << ": " << client.errorText();
        EXPECT_TRUE(test::waitForLogged(
            *camera,
            [&](const SLoggedRequest& entry) {
                return entry.method == "DESCRIBE" && entry.status == 200 && entry.authScheme == c.logged;
            },
            kStreamWait))
            << c.logged;
    }
}

TEST(MediaStreamTest, AStreamTheEncoderDoesNotCarryIsRefused) {
    auto camera = test::startStreamingCamera();
    test::setEncoder(*camera, "encode", "320x240/h264");

    CStreamClient rtsp(test::rtspClient(camera->rtspUrl() + "stream2", "rtpjpegdepay ! jpegparse"));
    rtsp.start();
    ASSERT_TRUE(rtsp.waitForEnd(kStreamWait));
    EXPECT_EQ(rtsp.buffers(), 0u);
    EXPECT_FALSE(rtsp.errorText().empty());

    CCurlClient http;
    http.setAuth(CURLAUTH_DIGEST, test::kUser, test::kPassword);
    // Stream 1 is H.264, stream 2 is gone, a stream number must be one.
    const std::pair<const char*, long> cases[] = {{"?stream=1", 404}, {"?stream=2", 404}, {"", 404}, {"?stream=x", 400}};
    for (const auto& [query, status] : cases) {
        EXPECT_EQ(http.get(camera->baseUrl() + (CMultipartHttpStreamer::kMjpegPath + 1) + query).status, status) << query;
    }
    EXPECT_EQ(camera->media().stats().encodersCreated, 0u);
}

// The IPv4 socket address HOST:PORT.
sockaddr_in ipv4Address(const std::string& host, unsigned port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

// An HTTP client of a Motion JPEG stream that sends its request and then
// reads nothing, with a small receive buffer so that the server's writes
// back up soon.
class CStalledHttpClient {
public:
    CStalledHttpClient(const std::string& host, unsigned port, const std::string& target)
        : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
        const int receiveBuffer = 4096;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address = ipv4Address(host, port);
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        m_sent = connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 send(m_fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
    }
    ~CStalledHttpClient() { close(m_fd); }
    bool sent() const { return m_sent; }

private:
    int m_fd;
    bool m_sent = false;
};

// A client that stops reading loses frames, as on a camera, instead of
// having them queued in the simulator without bound; the client reading
// beside it loses none.
TEST(MediaStreamTest, AMotionJpegClientThatDoesNotReadLosesFramesWithoutHoldingOthersBack) {
    SSimulatorOptions options = test::streamingOptions();
    options.auth = EAuthScheme::None;
    options.serveRtsp = false;
    auto camera = test::startStreamingCamera(options);
    const std::string target = std::string(CMultipartHttpStreamer::kMjpegPath) + "?stream=2";
    CStalledHttpClient stalled(camera->host(), camera->port(), target);
    ASSERT_TRUE(stalled.sent());
    CStreamClient reader(clientFor(*camera, kStreams[3]));
    reader.start();
    ASSERT_TRUE(reader.waitForBuffers(1, kStreamWait)) << reader.errorText();

    constexpr unsigned kDropped = 10;
    EXPECT_TRUE(camera->media().waitFor([](const SMediaStats& s) { return s.httpFramesDropped >= kDropped; },
                                        kStreamWait))
        << camera->media().stats().httpFramesDropped << " frames dropped";
    EXPECT_EQ(camera->media().stats().httpStreamClients, 2u);
    reader.resetCount();
    EXPECT_TRUE(reader.waitForBuffers(kFewBuffers, kStreamWait)) << reader.errorText();
}

// A listening TCP socket on HOST:554, as another camera on the address.
class CTakenPort {
public:
    explicit CTakenPort(const std::string& host) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address = ipv4Address(host, SSimulatorOptions::kRtspPort);
        m_bound = bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(m_fd, 1) == 0;
    }
    ~CTakenPort() { close(m_fd); }
    bool bound() const { return m_bound; }

private:
    int m_fd;
    bool m_bound = false;
};

TEST(MediaStreamTest, ATakenRtspAddressFailsStartWithTheReason) {
    SSimulatorOptions options = test::streamingOptions();
    CTakenPort taken(options.host);
    ASSERT_TRUE(taken.bound());
    CCameraSimulator camera(options);
    try {
        camera.start();
        FAIL() << "started on a taken address";
    } catch (const std::runtime_error& e) {
        std::string what = e.what();
        EXPECT_NE(what.find(options.host + ":554"), std::string::npos) << what;
        EXPECT_NE(what.find("Address already in use"), std::string::npos) << what;
    }
    EXPECT_FALSE(camera.isRunning());
    EXPECT_EQ(camera.rtspUrl(), "");
}

TEST(MediaStreamTest, StoppedCameraEndsItsStreamsAndServesAgainWhereItDidOnceRestarted) {
    auto camera = test::startStreamingCamera();
    const std::string address = camera->address();
    const std::string rtspUrl = camera->rtspUrl();
    EXPECT_EQ(rtspUrl, "rtsp://" + camera->host() + ":554/");
    CStreamClient rtsp(clientFor(*camera, kStreams[0]));
    CStreamClient http(clientFor(*camera, kStreams[3]));
    rtsp.start();
    http.start();
    ASSERT_TRUE(rtsp.waitForBuffers(kFewBuffers, kStreamWait)) << rtsp.errorText();
    ASSERT_TRUE(http.waitForBuffers(kFewBuffers, kStreamWait)) << http.errorText();

    camera->stop();
    EXPECT_TRUE(rtsp.waitForEnd(kStreamWait));
    EXPECT_TRUE(http.waitForEnd(kStreamWait));
    EXPECT_EQ(camera->media().stats().rtspClients, 0u);
    EXPECT_EQ(camera->media().stats().httpStreamClients, 0u);

    camera->start();
    EXPECT_EQ(camera->address(), address);
    EXPECT_EQ(camera->rtspUrl(), rtspUrl);
    CStreamClient again(clientFor(*camera, kStreams[0]));
    again.start();
    EXPECT_TRUE(again.waitForBuffers(kFewBuffers, kStreamWait)) << again.errorText();
}

// Holds a medium's preroll: the first medium built gets a blocking probe on
// its payloader's source pad, so that no packet reaches the RTSP server's
// sinks until release().
class CPrerollHold {
public:
    explicit CPrerollHold(CMediaCounters& media) : m_media(media) {
        m_media.setEncoderObserver([this](GObject* encoder) { hold(GST_BIN(encoder)); });
    }
    ~CPrerollHold() {
        m_media.setEncoderObserver(nullptr);
        release();
    }

    // Waits until the held medium's first buffer met the probe.
    bool waitHeld(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_held; });
    }

    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pad != nullptr) {
            gst_pad_remove_probe(m_pad, m_probe);
            gst_object_unref(m_pad);
            m_pad = nullptr;
        }
    }

private:
    void hold(GstBin* encoder) {
        GstElement* payloader = gst_bin_get_by_name(encoder, "pay0");
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pad == nullptr && !m_held && payloader != nullptr) {
            m_pad = gst_element_get_static_pad(payloader, "src");
            m_probe = gst_pad_add_probe(m_pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, &CPrerollHold::onBlocked, this,
                                        nullptr);
        }
        if (payloader != nullptr) {
            gst_object_unref(payloader);
        }
    }
    static GstPadProbeReturn onBlocked(GstPad*, GstPadProbeInfo* info, gpointer self) {
        if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) == 0) {
            return GST_PAD_PROBE_PASS;
        }
        auto* hold = static_cast<CPrerollHold*>(self);
        {
            std::lock_guard<std::mutex> lock(hold->m_mutex);
            hold->m_held = true;
        }
        hold->m_changed.notify_all();
        return GST_PAD_PROBE_OK;
    }

    CMediaCounters& m_media;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    GstPad* m_pad = nullptr;
    gulong m_probe = 0;
    bool m_held = false;
};

TEST(MediaStreamTest, CgiAnswersWhileAnRtspMediumPrerolls) {
    auto camera = test::startStreamingCamera();
    CPrerollHold hold(camera->media());
    CStreamClient client(clientFor(*camera, kStreams[0]));
    client.start();
    ASSERT_TRUE(hold.waitHeld(kStreamWait));

    CCurlClient cgi;
    cgi.setAuth(CURLAUTH_DIGEST, test::kUser, test::kPassword);
    cgi.setTimeout(std::chrono::milliseconds(5000));
    EXPECT_EQ(cgi.get(camera->baseUrl() + "cgi-bin/get?image.color.hue").status, 200);
    EXPECT_EQ(cgi.get(camera->baseUrl() + "cgi-bin/set?image.color.hue=40").status, 200);
    EXPECT_EQ(client.buffers(), 0u);

    hold.release();
    EXPECT_TRUE(client.waitForBuffers(kFewBuffers, kStreamWait)) << client.errorText();
}

// Counts the flushes leaving the payloader of every medium built while it
// lives: a flush drops what the medium's viewers had in flight.
class CFlushCount {
public:
    explicit CFlushCount(CMediaCounters& media) : m_media(media) {
        m_media.setEncoderObserver([count = m_count](GObject* encoder) { watch(count, GST_BIN(encoder)); });
    }
    ~CFlushCount() { m_media.setEncoderObserver(nullptr); }

    unsigned flushes() const { return m_count->load(); }

private:
    // Shared with the probes, which may outlive the count.
    using Shared = std::shared_ptr<std::atomic<unsigned>>;

    static void watch(const Shared& count, GstBin* encoder) {
        GstElement* payloader = gst_bin_get_by_name(encoder, "pay0");
        if (payloader == nullptr) {
            return;
        }
        GstPad* pad = gst_element_get_static_pad(payloader, "src");
        gst_pad_add_probe(pad,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                       GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                          &CFlushCount::onEvent, new Shared(count),
                          [](gpointer data) { delete static_cast<Shared*>(data); });
        gst_object_unref(pad);
        gst_object_unref(payloader);
    }

    static GstPadProbeReturn onEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_STOP) {
            ++**static_cast<Shared*>(data);
        }
        return GST_PAD_PROBE_OK;
    }

    CMediaCounters& m_media;
    Shared m_count = std::make_shared<std::atomic<unsigned>>(0);
};

// rtspsrc's "before-send": makes each PLAY ask for the stream from its
// start, as ffmpeg and most players do ("Range: npt=0.000-").
gboolean askFromTheStart(GstElement*, GstRTSPMessage* message, gpointer) {
    GstRTSPMethod method = GST_RTSP_INVALID;
    if (gst_rtsp_message_parse_request(message, &method, nullptr, nullptr) == GST_RTSP_OK && method == GST_RTSP_PLAY) {
        gst_rtsp_message_remove_header(message, GST_RTSP_HDR_RANGE, -1);
        gst_rtsp_message_add_header(message, GST_RTSP_HDR_RANGE, "npt=0.000-");
    }
    return TRUE;
}

// A client of `url` whose PLAY requests carry "Range: npt=0.000-".
std::unique_ptr<CStreamClient> clientAskingFromTheStart(const CCameraSimulator& camera, const SStreamCase& c) {
    auto client = std::make_unique<CStreamClient>(clientFor(camera, c));
    GstElement* source = client->element("src");
    g_signal_connect(source, "before-send", G_CALLBACK(&askFromTheStart), nullptr);
    gst_object_unref(source);
    return client;
}

// A live medium cannot go back to its start: a viewer asking for that
// joins the shared medium as it runs. Neither its PLAY nor a later viewer's
// flushes the medium (which would drop what the others had in flight, and
// under client churn let the server answer a PLAY in the gap after the
// flush, where gst-rtsp-server 1.22 aborts).
TEST(MediaStreamTest, ViewersAskingForTheStartJoinASharedMediumWithoutFlushingIt) {
    auto camera = test::startStreamingCamera();
    CFlushCount flushes(camera->media());
    auto first = clientAskingFromTheStart(*camera, kStreams[0]);
    first->start();
    ASSERT_TRUE(first->waitForBuffers(kFewBuffers, kStreamWait)) << first->errorText();

    auto second = clientAskingFromTheStart(*camera, kStreams[0]);
    second->start();
    ASSERT_TRUE(second->waitForBuffers(kFewBuffers, kStreamWait)) << second->errorText();
    first->resetCount();
    EXPECT_TRUE(first->waitForBuffers(kFewBuffers, kStreamWait)) << first->errorText();
    EXPECT_EQ(camera->media().stats().encodersCreated, 1u);
    EXPECT_EQ(flushes.flushes(), 0u);
}

TEST(MediaStreamTest, AnIpv6CameraBracketsItsHostInEveryUrl) {
    SSimulatorOptions options = test::streamingOptions();
    options.host = "::1";
    options.rtspPort = 0;
    auto camera = test::startStreamingCamera(options);
    const std::string port = std::to_string(camera->port());
    EXPECT_EQ(camera->baseUrl(), "http://[::1]:" + port + "/");
    EXPECT_EQ(camera->address(), "[::1]:" + port);
    ASSERT_NE(camera->rtspPort(), 0u);
    EXPECT_EQ(camera->rtspUrl(), "rtsp://[::1]:" + std::to_string(camera->rtspPort()) + "/");

    CStreamClient rtsp(clientFor(*camera, kStreams[0]));
    CStreamClient http(clientFor(*camera, kStreams[3]));
    rtsp.start();
    http.start();
    EXPECT_TRUE(rtsp.waitForBuffers(1, kStreamWait)) << rtsp.errorText();
    EXPECT_TRUE(http.waitForBuffers(1, kStreamWait)) << http.errorText();

    // The reason a taken address gives names it as a URL would.
    SSimulatorOptions taken = options;
    taken.port = camera->port();
    CCameraSimulator second(taken);
    try {
        second.start();
        FAIL() << "started on a taken address";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("[::1]:" + port), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace camsim
} // namespace kestrel
