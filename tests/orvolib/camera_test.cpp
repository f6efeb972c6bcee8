// The generic camera answered from the shipped profiles (data/) and from a
// hand-written fixture (tests/data/camera_values.xml), its capability gate,
// and its CGI queries against a real HTTP server.
#include "orvolib/orvoCamera.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>

#include "tests/support/soupTestServer.h"
#include "testContexts.h"

using namespace kestrel::orvo_camera_base;
using kestrel::handler_impl::AudioCodec_G711ALaw;
using kestrel::handler_impl::AudioCodec_G711MuLaw;
using kestrel::handler_impl::AudioCodec_AAC;
using kestrel::handler_impl::VideoCodec_H264;
using kestrel::handler_impl::VideoCodec_MJPEG;
using kestrel::handler_impl::VideoCodec_MPEG4;
using kestrel::orvo_handler_base::EP_CameraCount;
using kestrel::orvo_handler_base::EP_CameraMaxStreams;
using kestrel::orvo_handler_base::EP_VpaHue;
using kestrel::orvo_utility::SOrvoUrl;
using kestrel::test::CSoupTestServer;
using kestrel::test::CTestDeviceContext;

namespace {

const char* const kAddress = "192.0.2.10";
const CError kNotSupported(3, 3, "Property Not Supported");
const CError kGateFailed(7, 3, "camera capability initialization failed");

// Joins the build-time data directory with a file name, so these tests read the same profiles that
// are shipped rather than copies of them.
std::string shipped(const std::string& name) {
    return std::string(BRISA_DATA_DIR) + "/" + name;
}

// Resolves a name under the test data directory. A name that does not exist there, such as
// no_such_profile.xml, is how the tests get a camera whose profile cannot be read.
std::string fixture(const std::string& name) {
    return std::string(BRISA_TEST_DATA_DIR) + "/" + name;
}

// Turns a CStringList into std::vector<std::string> through each item's str(), so that EXPECT_EQ
// can compare whole lists and print them on failure. An empty list gives an empty vector.
std::vector<std::string> texts(const CStringList& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item.str());
    return out;
}

// Holds the device context next to the camera because the camera is built on the same shared_ptr,
// and tests read that context's logLines() after the camera has run.
struct SCameraUnderTest {
    std::shared_ptr<CTestDeviceContext> context;
    std::unique_ptr<COrvoCamera> camera;
};

// Every camera made here gets the admin/pass credentials in its context. The address defaults to
// kAddress, which is why kAddress reappears as the host in expected stream URLs. Passing "" as the
// address is what gives the camera with no address.
SCameraUnderTest makeCamera(const std::string& profile, const char* address = kAddress) {
    SCameraUnderTest made;
    made.context = std::make_shared<CTestDeviceContext>(CAuthentication("admin", "pass"));
    made.camera = std::make_unique<COrvoCamera>(made.context, address, profile.c_str(), false);
    return made;
}

// One list read: its name, the call, and the expected result and list.
struct SListRead {
    std::string name;
    // Gets the camera and an output list that expectReads creates empty for each row, so nothing
    // carries over from one row to the next.
    std::function<CError(COrvoCamera&, CStringList&)> read;
    CError result;
    std::vector<std::string> list;
};

// SCOPED_TRACE puts the row name into any failure. Both the result and the list are checked, so a
// row expecting an error with {} also proves the failing read left the list empty.
void expectReads(COrvoCamera& camera, const std::vector<SListRead>& reads) {
    for (const auto& r : reads) {
        SCOPED_TRACE(r.name);
        CStringList list;
        EXPECT_EQ(r.read(camera, list), r.result);
        EXPECT_EQ(texts(list), r.list);
    }
}

} // namespace

TEST(OrvoCamera, ListsFromShippedBoxCameraProfile) {
    auto under = makeCamera(shipped("brisa_bx2120.xml"));
    COrvoCamera& cam = *under.camera;
    // Starts as KRAPI_VALUE_MAP so that the check after the reads shows the codec reads, which
    // capture type by reference, wrote NONE into it and did not leave it untouched.
    KRAPI_VALUE_TYPE type = KRAPI_VALUE_MAP;
    // Each index kind rejects index 1 with its own text (video input, camera, interface). A value
    // or command the profile lacks, such as the interlaced mode or the MJPEG bit rate, gives
    // kNotSupported instead.
    const std::vector<SListRead> reads = {
        {"camera name", [](COrvoCamera& c, CStringList& l) { return c.getCameraName(0, l); }, CError(),
         {"", "OrvoCamera", "256"}},
        {"camera name out of range", [](COrvoCamera& c, CStringList& l) { return c.getCameraName(1, l); },
         CError(15, 3, "invalid video input range"), {}},
        {"brightness", [](COrvoCamera& c, CStringList& l) { return c.getVpaBrightness(0, l); }, CError(),
         {"0", "0", "0", "100", "1"}},
        {"brightness, camera out of range", [](COrvoCamera& c, CStringList& l) { return c.getVpaBrightness(1, l); },
         CError(15, 3, "invalid camera range"), {}},
        {"video standard", [](COrvoCamera& c, CStringList& l) { return c.getVpaVideoStandard(0, l); }, CError(),
         {"NTSC", "NTSC", "NTSC", "PAL"}},
        {"interlaced absent", [](COrvoCamera& c, CStringList& l) { return c.getVpaInterlaced(0, l); }, kNotSupported,
         {}},
        {"bandwidth", [](COrvoCamera& c, CStringList& l) { return c.getInterfaceBandwidthCap(0, l); }, CError(),
         {"100", "100", "10", "100"}},
        {"bandwidth, interface out of range",
         [](COrvoCamera& c, CStringList& l) { return c.getInterfaceBandwidthCap(1, l); },
         CError(15, 3, "invalid interface range"), {}},
        {"H.264 bit rate",
         [&](COrvoCamera& c, CStringList& l) { return c.getVideoCodecBitRate(0, 1, VideoCodec_H264, l, type); },
         CError(), {"4096", "4096", "64", "8192", "64"}},
        {"MJPEG bit rate: neither MJPEG nor none",
         [&](COrvoCamera& c, CStringList& l) { return c.getVideoCodecBitRate(0, 1, VideoCodec_MJPEG, l, type); },
         kNotSupported, {}},
        {"frame rate under the current standard",
         [&](COrvoCamera& c, CStringList& l) { return c.getVideoCodecFrameRate(0, 1, VideoCodec_H264, l, type); },
         CError(), {"30", "30", "1", "30", "1"}},
        // The family has no volume command: the profile does not offer it.
        {"audio volume not offered", [](COrvoCamera& c, CStringList& l) { return c.getAudioInputVolume(0, l); },
         kNotSupported, {}},
        {"audio codec id 1", [](COrvoCamera& c, CStringList& l) { return c.getAudioInputCodecId(0, 1, l); }, CError(),
         {"G711alaw", "G711mulaw", "G711mulaw", "G711alaw"}},
        {"audio codec id 2", [](COrvoCamera& c, CStringList& l) { return c.getAudioInputCodecId(0, 2, l); },
         kNotSupported, {}},
        {"audio bit rate", [](COrvoCamera& c, CStringList& l) {
             // For input 0 the G.711 A-law stream answers three entries. The AAC row below shows
             // that a codec the profile does not list is refused rather than answered with
             // defaults.
             return c.getAudioInputCodecBitRate(0, SAudioStreamId(0, AudioCodec_G711ALaw), l); },
         CError(), {"64", "64", "64"}},
        {"AAC bit rate", [](COrvoCamera& c, CStringList& l) {
             return c.getAudioInputCodecBitRate(0, SAudioStreamId(0, AudioCodec_AAC), l); },
         kNotSupported, {}},
        {"dry contact active state",
         [](COrvoCamera& c, CStringList& l) { return c.getDryContactInputActiveState(0, l); },
         kNotSupported, {}},
        {"pan positions", [](COrvoCamera& c, CStringList& l) { return c.getPtzPanPos(0, l); }, CError(), {"0", "0"}},
        // No command reads the head's position, north or inversion: none is
        // answered as read.
        {"PTZ position text", [](COrvoCamera& c, CStringList& l) { return c.getPtzPosition(0, l); }, kNotSupported,
         {}},
        {"PTZ north position", [](COrvoCamera& c, CStringList& l) { return c.getPtzNorthPos(0, l); }, kNotSupported,
         {}},
        {"PTZ inversion", [](COrvoCamera& c, CStringList& l) { return c.getPtzInvert(0, l); }, kNotSupported, {}},
    };
    expectReads(cam, reads);
    // Only the codec rows capture type. After all of them have run, the last value written is NONE
    // for this profile.
    EXPECT_EQ(type, KRAPI_VALUE_NONE);

    // One CString is reused for every single-value read, so each check must follow its call
    // directly. A failed call, such as the one for input 1 just below, is checked by its result
    // alone.
    CString value;
    EXPECT_EQ(cam.getAudioInputCodecCount(0, value), CError());
    EXPECT_EQ(value, "2");
    // Unlike the list reads, an out-of-range input here gives kNotSupported and not a range error.
    EXPECT_EQ(cam.getAudioInputCodecCount(1, value), kNotSupported);
    EXPECT_EQ(cam.getVideoCodecId(0, 1, value), CError());
    EXPECT_EQ(value, "MJPEG");
    EXPECT_EQ(cam.getVideoCodecMaxStreams(0, VideoCodec_MPEG4, value), kNotSupported);
    EXPECT_EQ(cam.getDryContactInputState(0, value), CError());
    EXPECT_EQ(value, "0");
    EXPECT_EQ(cam.isUnitFirmwareSupported(value), CError());
    EXPECT_EQ(value, "false");
    EXPECT_EQ(cam.getUnitOemName(value), CError());
    EXPECT_EQ(value, "Brisa");
    EXPECT_EQ(cam.getInterfaceConnection(0, value), CError());
    EXPECT_EQ(value, "ONLINE");

    EXPECT_TRUE(cam.isAudioSupported());
    EXPECT_TRUE(cam.isDryContactSupported());
    EXPECT_FALSE(cam.isPtzCamera());
    EXPECT_FALSE(cam.isAbsolutePtzSupported());
    // In both checked cases reIndex adds one to the index (0 to 1 here, 2 to 3 in the fixture
    // test), while inputBase for the VPA hue is 0.
    EXPECT_EQ(cam.reIndex(0, EP_CameraMaxStreams), 1);
    EXPECT_EQ(cam.inputBase(EP_VpaHue), 0);
    // A readable profile initializes without writing any log line. Compare CapabilityGateFailures,
    // where every failed initialization logs.
    EXPECT_TRUE(under.context->logLines().empty());
}

TEST(OrvoCamera, FixtureValuesAndConditionalLookups) {
    auto under = makeCamera(fixture("camera_values.xml"));
    COrvoCamera& cam = *under.camera;
    KRAPI_VALUE_TYPE type = KRAPI_VALUE_NONE;
    // Index 2 is the last valid camera and index 3, equal to the count, is refused. The day/night
    // row shows repeated modes collapse to one entry each in sorted order. The MJPEG row picks
    // 1600x1200 because the listed default 2048x1536 is too wide, while H.264 keeps 2048x1536.
    const std::vector<SListRead> reads = {
        {"second camera's name", [](COrvoCamera& c, CStringList& l) { return c.getCameraName(2, l); }, CError(),
         {"_2", "OrvoCamera_2", "256"}},
        {"camera index equal to the count", [](COrvoCamera& c, CStringList& l) { return c.getCameraName(3, l); },
         CError(15, 3, "invalid video input range"), {}},
        {"brightness", [](COrvoCamera& c, CStringList& l) { return c.getVpaBrightness(0, l); }, CError(),
         {"50", "50", "0", "50", "100"}},
        {"contrast without values", [](COrvoCamera& c, CStringList& l) { return c.getVpaContrast(0, l); },
         kNotSupported, {}},
        {"day/night modes once each, sorted",
         [](COrvoCamera& c, CStringList& l) { return c.getLensDayNightMode(0, l); },
         CError(), {"Auto", "Auto", "Auto", "Day", "Night"}},
        {"bit rate from the none entry",
         [&](COrvoCamera& c, CStringList& l) { return c.getVideoCodecBitRate(2, 1, VideoCodec_H264, l, type); },
         CError(), {"1024", "1024", "512", "1024", "2048"}},
        {"MJPEG resolution: largest listed size below 2040",
         [&](COrvoCamera& c, CStringList& l) { return c.getVideoCodecResolution(0, 1, VideoCodec_MJPEG, l, type); },
         CError(), {"1600x1200", "1600x1200", "640x480", "1600x1200", "2048x1536"}},
        {"H.264 resolution keeps the default",
         [&](COrvoCamera& c, CStringList& l) { return c.getVideoCodecResolutionList(0, VideoCodec_H264, l, type); },
         CError(), {"2048x1536", "2048x1536", "640x480", "1600x1200", "2048x1536"}},
        {"key-frame interval absent",
         [&](COrvoCamera& c, CStringList& l) {
             // The fixture lists no key-frame interval for this stream, so the read is refused and
             // the list stays empty.
             return c.getVideoCodecKeyFrameInterval(0, 1, VideoCodec_H264, l, type);
         },
         kNotSupported, {}},
    };
    expectReads(cam, reads);
    // The codec reads in this fixture write KRAPI_VALUE_LIST, unlike the NONE seen with the box
    // profile.
    EXPECT_EQ(type, KRAPI_VALUE_LIST);
    EXPECT_EQ(cam.reIndex(2, EP_CameraCount), 3);

    // Defaults under the profile's current standard (PAL).
    SOrvoVidValsInDb video;
    // Stream defaults follow the current standard, PAL in this fixture, hence a frame rate of 25.
    // The resolution is the adjusted 1600x1200 rather than the listed 2048x1536.
    EXPECT_EQ(cam.getVideoStreamDefaults(SVideoStreamId(0, VideoCodec_MJPEG, 0), video), CError());
    EXPECT_EQ(video.frameRate, "25");
    EXPECT_EQ(video.resolution, "1600x1200");
    EXPECT_EQ(video.quality, "70");
    EXPECT_EQ(video.keyFrameInterval, "15");
    EXPECT_EQ(video.bitRate, "1024");
}

// A profile without codec tables still answers both default queries with success.
TEST(OrvoCamera, StreamDefaultsWithoutCodecTables) {
    auto under = makeCamera(shipped("brisa_generic.xml"));
    SOrvoVidValsInDb video;
    EXPECT_EQ(under.camera->getVideoStreamDefaults(SVideoStreamId(0, VideoCodec_H264, 0), video), CError());
    SOrvoAudValsInDb audio;
    EXPECT_EQ(under.camera->getAudioStreamDefaults(SAudioStreamId(0, AudioCodec_AAC), audio), CError());

    // Stream defaults succeed even when the profile cannot be read, so they are not behind the
    // capability gate. They fall back to fixed values: 5 frames, 320x240, quality 70, key-frame
    // interval 15, 2048 bit rate.
    auto missing = makeCamera(fixture("no_such_profile.xml"));
    SOrvoVidValsInDb fallback;
    EXPECT_EQ(missing.camera->getVideoStreamDefaults(SVideoStreamId(0, VideoCodec_H264, 0), fallback), CError());
    EXPECT_EQ(fallback.frameRate, "5");
    EXPECT_EQ(fallback.resolution, "320x240");
    EXPECT_EQ(fallback.quality, "70");
    EXPECT_EQ(fallback.keyFrameInterval, "15");
    EXPECT_EQ(fallback.bitRate, "2048");
    EXPECT_EQ(missing.camera->getAudioStreamDefaults(SAudioStreamId(0, AudioCodec_AAC), audio), CError());
    EXPECT_EQ(audio.quality, "70");
    EXPECT_EQ(audio.bitRate, "64");
}

// Stream URLs once carried "user:password@" and appended the profile's port
// to whatever the address held: a password with "@" or "/" broke the URL,
// and "host:8080" became "host:8080:554".
TEST(OrvoCamera, StreamUrlAuthorityTakesTheProfilePortOrTheAddressPort) {
    // Each row gives the address, the profile port and the expected authority. A profile port
    // replaces any port already in the address, and an empty profile port keeps the address as
    // given. An IPv6 literal is always bracketed, so "2001:db8::5" with "554" becomes
    // "[2001:db8::5]:554".
    const std::vector<std::array<std::string, 3>> cases = {
        {"192.0.2.10", "554", "192.0.2.10:554"},
        {"127.0.0.5:8080", "554", "127.0.0.5:554"},
        {"127.0.0.5:8080", "", "127.0.0.5:8080"},
        {"camera.example", "", "camera.example"},
        {"[2001:db8::5]:8080", "554", "[2001:db8::5]:554"},
        {"2001:db8::5", "554", "[2001:db8::5]:554"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StreamAuthority(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

TEST(OrvoCamera, StreamUrls) {
    struct SCase {
        std::string name;
        SVideoStreamId stream;
        // Index of the stream URL entry in the profile. Row 5 is absent and row 1 exists but has
        // no path.
        int cameraStream;
        CError result;
        std::string url;
    };
    // Rows in order: query parameters follow a slash the code inserts. MJPEG falls back to the
    // codec-less entry, which is http with no port. Input 1 does not meet the entry's condition.
    // Stream 5 is absent. A URL with no path is refused with a range error rather than
    // kNotSupported.
    const std::vector<SCase> cases = {
        {"parameters, slash added", SVideoStreamId(0, VideoCodec_H264, 0), 0, CError(),
         "rtsp://192.0.2.10:554/stream1?a=1&b="},
        {"codec falls back to none, no port", SVideoStreamId(0, VideoCodec_MJPEG, 0), 0, CError(),
         "http://192.0.2.10/video.mjpg"},
        {"condition (input) absent", SVideoStreamId(1, VideoCodec_H264, 0), 0, kNotSupported, "-"},
        {"stream number absent", SVideoStreamId(0, VideoCodec_H264, 0), 5, kNotSupported, "-"},
        {"profile URL without a path", SVideoStreamId(0, VideoCodec_H264, 0), 1,
         CError(15, 3, "invalid stream URL range"), "-"},
    };
    auto under = makeCamera(fixture("camera_values.xml"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SOrvoVidValsInDb values;
        // Seeded with "-" so that the failing rows, which expect "-", prove the URL is left
        // untouched on error.
        std::string url = "-";
        EXPECT_EQ(under.camera->getVideoStreamUrl(values, c.stream, c.cameraStream, url), c.result);
        EXPECT_EQ(url, c.url);
    }

    auto box = makeCamera(shipped("brisa_bx2120.xml"));
    SOrvoAudValsInDb audio;
    std::string url;
    EXPECT_EQ(box.camera->getAudioStreamUrl(audio, SAudioStreamId(0, AudioCodec_G711MuLaw), url), CError());
    EXPECT_EQ(url, "rtsp://192.0.2.10:554/audio/pcmu");
    // The box profile has no event stream, so that request is refused.
    EXPECT_EQ(box.camera->getEventStreamUrl(0, url), kNotSupported);

    // Without credentials in the device context no URL can be formed.
    auto context = std::make_shared<CTestDeviceContext>();
    COrvoCamera anonymous(context, kAddress, fixture("camera_values.xml").c_str(), false);
    SOrvoVidValsInDb values;
    EXPECT_EQ(anonymous.getVideoStreamUrl(values, SVideoStreamId(0, VideoCodec_H264, 0), 0, url),
              CError(10, 3, "Unable to get Authentication data"));
}

TEST(OrvoCamera, PtzProfileAndGenericCommands) {
    auto under = makeCamera(shipped("brisa_dp3320z.xml"));
    COrvoCamera& cam = *under.camera;
    EXPECT_TRUE(cam.isPtzCamera());
    EXPECT_FALSE(cam.isPtzFlipSupported());
    // Features the handler lacks fail with category 0, while settings the profile cannot send fail
    // with category 3 (kNotSupported). These are separate results for separate cases.
    EXPECT_EQ(cam.addPtzPresetPos(0, 1), CError(3, 0, "Not supported feature"));
    EXPECT_EQ(cam.setPtzFlipped(0), CError(3, 0, "Not supported feature"));
    // Absolute positioning is accepted on this PTZ profile, unlike the relative preset and flip
    // commands above.
    EXPECT_EQ(cam.setAbsolutePtz(0, 1, 2, 3), CError());
    // A setting the generic camera cannot send is refused, not taken.
    EXPECT_EQ(cam.setVpaBrightness(0, "10"), kNotSupported);
    EXPECT_EQ(cam.setPtzPanPos(0, "90"), kNotSupported);
    // Device-level operations each fail with their own name in the message, so the text differs
    // per call.
    EXPECT_EQ(cam.rebootDevice(), CError(3, 3, "rebootDevice is unsupported"));
    EXPECT_EQ(cam.resetToFactoryDefaults(), CError(3, 3, "resetToFactoryDefaults is unsupported"));
    EXPECT_EQ(cam.powerOffDevice(), CError(3, 3, "powerOffDevice is unsupported"));
    EXPECT_EQ(cam.getLog(), CError(3, 3, "getLog is unsupported"));
}

// A missing profile fails every gated operation and logs the reader's error
// each time; an empty address fails them without a word.
TEST(OrvoCamera, CapabilityGateFailures) {
    // The list covers a list read, single-value reads, a URL, a setting and a PTZ command. Every
    // one must fail the gate with the same kGateFailed.
    const std::vector<std::function<CError(COrvoCamera&)>> gated = {
        [](COrvoCamera& c) { CStringList l; return c.getCameraProperties(l); },
        [](COrvoCamera& c) { CStringList l; return c.getVpaBrightness(0, l); },
        [](COrvoCamera& c) { CString v; return c.getUnitFirmwareVersion(v); },
        [](COrvoCamera& c) {
            std::string u;
            SOrvoVidValsInDb v;
            return c.getVideoStreamUrl(v, SVideoStreamId(), 0, u);
        },
        [](COrvoCamera& c) { return c.setVpaHue(0, "1"); },
        [](COrvoCamera& c) { return c.clearPtzPatternRecord(0, 1); },
    };
    auto missing = makeCamera(fixture("no_such_profile.xml"));
    for (const auto& op : gated)
        EXPECT_EQ(op(*missing.camera), kGateFailed);
    // isPtzCamera answers false here rather than returning an error.
    EXPECT_FALSE(missing.camera->isPtzCamera());
    const auto lines = missing.context->logLines();
    // One log line per gated call plus one more, so a failed initialization is not remembered.
    // Each call retries it and logs again.
    ASSERT_EQ(lines.size(), gated.size() + 1);
    for (const auto& line : lines)
        EXPECT_EQ(line.rfind("2: initCaps: unable to initialize camera capability; err(", 0), 0u) << line;

    // The broken fixture gives a brightness entry an empty default value. Two attempts give two
    // identical lines, which shows the retry again and the exact error text.
    auto broken = makeCamera(fixture("camera_broken.xml"));
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(gated[1](*broken.camera), kGateFailed);
    EXPECT_EQ(broken.context->logLines(),
              std::vector<std::string>(2, "2: initCaps: unable to initialize camera capability; "
                                          "err(error processing VpaBrightness::DefaultValue is empty !!)"));

    // With no address every gated call fails with code 7. The message is not compared, and nothing
    // is logged.
    auto nowhere = makeCamera(shipped("brisa_bx2120.xml"), "");
    for (const auto& op : gated)
        EXPECT_EQ(op(*nowhere.camera).getCode(), 7);
    EXPECT_TRUE(nowhere.context->logLines().empty());

    // A camera without a device context (the device query's) cannot log.
    COrvoCamera probing(nullptr, kAddress, "", false);
    CStringList list;
    EXPECT_EQ(probing.getCameraProperties(list), kGateFailed);
}

TEST(OrvoCamera, PickDefaultResolution) {
    struct SCase {
        std::string defaultValue;
        std::vector<std::string> valid;
        std::string expected;
    };
    // Widths up to 2039 are kept ("2039x2039") and 2040 or more are replaced. The replacement is
    // ranked by width, then height: 2039x1 beats every 1600 entry, and 1600x1440 beats 1600x1200.
    // Entries that cannot be read ("bad", "0x480", "640x") are ignored. With no usable entry the
    // default stays, as it does for "VGA".
    const std::vector<SCase> cases = {
        {"2048x1536", {"640x480", "1600x1200", "2048x1536"}, "1600x1200"},
        {"1280x720", {"640x480", "1600x1200", "2048x1536"}, "1280x720"},
        {"2039x2039", {"640x480"}, "2039x2039"},
        {"2040x480", {"1600x1200", "1600x1440", "1600x900", "2039x1"}, "2039x1"},
        {"2048x1536", {"1600x1200", "1600x1440", "1600x900"}, "1600x1440"},
        {"2048xx1536", {"1280x720"}, "1280x720"},
        {"VGA", {"640x480"}, "VGA"},
        {"4096x2160", {"4096x2160", "2048x1536", "bad", "0x480", "640x"}, "4096x2160"},
        {"4096x2160", {}, "4096x2160"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pickDefaultResolution(c.defaultValue, c.valid), c.expected) << c.defaultValue;
}

// The two CGI queries go to the camera's own address; the single-value form
// keeps the caller's value unless a result came back.
TEST(OrvoCamera, CgiQueries) {
    // The server demands Digest authentication with these credentials, so a wrong password below
    // is rejected by the server itself.
    CSoupTestServer server(CSoupTestServer::EAuth::Digest, "admin", "pass");
    // The last field is false here, while the silent-camera test sets it true for a reply that
    // never arrives.
    server.setReply("/cgi-bin/get", {200, std::string("text/plain"), "\"ok\",\"BX-2120\",\r\n", false});
    // A null context and an empty profile show that CGI queries are not behind the capability
    // gate. The server's address already includes its port.
    COrvoCamera camera(nullptr, server.address().c_str(), "", false);
    SOrvoUrl url;
    url.baseUrl = "cgi-bin/get";
    url.params = {{"system.information.model_name", ""}};
    // The value is the text after this key up to the line end: "\"BX-2120\"," keeps its quote and
    // comma, but the CRLF is dropped.
    url.searchKeys = {"\"ok\","};

    std::string value = "kept";
    EXPECT_EQ(camera.getCamSingleValue(url, "admin", "pass", value), CError());
    EXPECT_EQ(value, "\"BX-2120\",");
    ASSERT_EQ(server.log().size(), 2u);  // challenge, then the Digest answer
    // Only the parameter name is sent, since an empty parameter value adds no "=".
    EXPECT_EQ(server.log().back().query, "system.information.model_name");

    value = "kept";
    // A rejected login gives code 10, and the caller's value is left as it was.
    EXPECT_EQ(camera.getCamSingleValue(url, "admin", "wrong", value), CError(10, 4, "CGI request failed !!"));
    EXPECT_EQ(value, "kept");
    // With no search keys the request still succeeds, but nothing is extracted, so the value stays
    // "kept".
    url.searchKeys.clear();
    EXPECT_EQ(camera.getCamSingleValue(url, "admin", "pass", value), CError());
    EXPECT_EQ(value, "kept");
}

// A camera that accepts the connection but never answers is given up on
// after the 4-second CGI time-out.
TEST(OrvoCamera, SilentCameraTimesOutAfterFourSeconds) {
    CSoupTestServer server;
    server.setReply("/hang", {200, std::string("text/plain"), "", true});
    COrvoCamera camera(nullptr, server.address().c_str(), "", false);
    SOrvoUrl url;
    url.baseUrl = "hang";
    // A key must be given, but no body ever comes back to search.
    url.searchKeys = {"k="};
    StringList values;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(camera.getCamMultiValues(url, "u", "p", values), CError(7, 4, "CGI request failed !!"));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lower bound sits slightly under four seconds to allow for timer slack. The 30-second
    // upper bound catches a call that waits far too long.
    EXPECT_GE(waited, std::chrono::milliseconds(3900));
    EXPECT_LT(waited, std::chrono::seconds(30));
    // The failed request appends nothing to the output list.
    EXPECT_TRUE(values.empty());
}
