// The family's CGI commands over HTTP: every setting family round-trips
// through set and get and lands in the camera's state; values a camera
// refuses get the error answer and change nothing; the PTZ commands move
// the head and keep presets on models that have one.
#include "tools/camsim/cgiDispatcher.h"

#include <gtest/gtest.h>

#include "tests/camsim/curlClient.h"
#include "tools/camsim/cameraSimulator.h"

namespace kestrel {
namespace camsim {
namespace {

using test::CCurlClient;

// Builds the text-form success line, e.g. okAnswer("25") is "ok","25" with a trailing comma and
// newline.
std::string okAnswer(const std::string& value) {
    return "\"ok\",\"" + value + "\",\n";
}

// Same text form with status error and a single word, which here is invalid, read-only or unknown.
std::string errorAnswer(const std::string& word) {
    return "\"error\",\"" + word + "\",\n";
}

// Each test starts its own camera with authentication off; request expects HTTP 200 even for
// refusals, because the CGI reports them in the body, not in the status.
class CgiTest : public ::testing::Test {
protected:
    // Sets the model and PTZ flag directly without applying a model list, so whether the head
    // exists follows only the flag.
    void startCamera(const std::string& model, bool hasPtz) {
        SSimulatorOptions options;
        options.model = model;
        options.hasPtz = hasPtz;
        options.auth = EAuthScheme::None;
        m_simulator = std::make_unique<CCameraSimulator>(options);
        m_simulator->start();
    }

    std::string request(const std::string& target) {
        auto result = m_client.get(m_simulator->baseUrl() + target);
        EXPECT_EQ(result.code, CURLE_OK) << target;
        EXPECT_EQ(result.status, 200) << target;
        return result.body;
    }

    std::unique_ptr<CCameraSimulator> m_simulator;
    CCurlClient m_client;
};

// written and stored differ where the camera normalises a value, e.g. brightness written as "0255"
// is stored and answered as "255".
struct SRoundTrip {
    const char* key;
    const char* written;  // value sent with cgi-bin/set
    const char* stored;   // value the camera answers and reads back
};

// The set answer already carries the stored form, and a get must match it; later cases overwrite
// earlier ones of the same key, so brightness ends at 255 and the encode setting at its two-entry
// value.
TEST_F(CgiTest, EverySettingRoundTripsThroughSetAndGet) {
    startCamera("BX-2120", false);
    const SRoundTrip cases[] = {
        {"network.host_name", "gate-east-2", "gate-east-2"},
        {"system.configuration.camera_type", "pal", "pal"},
        {"image.exposure.day_night", "night", "night"},
        {"image.exposure.mode", "manual", "manual"},
        {"lens.focus_mode", "manual", "manual"},
        {"image.color.brightness", "-249", "-249"},
        {"image.color.brightness", "0255", "255"},
        {"image.color.contrast", "128", "128"},
        {"image.color.hue", "-15", "-15"},
        {"image.color.white_balance.mode", "manual", "manual"},
        {"image.color.white_balance.r_gain", "255", "255"},
        {"image.color.white_balance.g_gain", "0", "0"},
        {"image.color.white_balance.b_gain", "17", "17"},
        {"image.encode.current_profile_id", "1", "1"},
        {"image.encode.profile1.encode", "1280x720/h264", "1280x720/h264"},
        {"image.encode.profile1.encode", "640x360/h264,720x576/mjpeg", "640x360/h264,720x576/mjpeg"},
        {"image.encode.profile1.stream1.h264_cbr_bitrate", "2048", "2048"},
        {"image.encode.profile1.stream2.h264_cbr_bitrate", "64", "64"},
        {"image.encode.profile1.stream1.frame_rate", "25", "25"},
        {"image.encode.profile1.stream2.frame_rate", "1", "1"},
        {"image.encode.profile1.stream1.h264_gop", "150", "150"},
        {"image.encode.profile1.stream2.mjpg_quality_level", "high", "high"},
        {"image.encode.profile1.stream1.mjpg_quality_level", "low", "low"},
    };
    for (const auto& c : cases) {
        const std::string key = c.key;
        EXPECT_EQ(request("cgi-bin/set?" + key + "=" + c.written), okAnswer(c.stored)) << key;
        EXPECT_EQ(request("cgi-bin/get?" + key), okAnswer(c.stored)) << key;
    }

    // The snapshot checks that the values reached the camera's model, not just its CGI text;
    // stream(1) is stream1, holding the bitrate 2048, frame rate 25 and gop 150 written last.
    SCameraState state = m_simulator->state();
    EXPECT_TRUE(state.settings.isPal());
    EXPECT_EQ(state.settings.get("image.color.white_balance.b_gain"), "17");
    EXPECT_EQ(state.encoder.encodeText(), "640x360/h264,720x576/mjpeg");
    // The encode text is split on commas into resolution and codec entries, so the second entry is
    // the mjpeg one.
    ASSERT_EQ(state.encoder.entries().size(), 2u);
    EXPECT_EQ(state.encoder.entries()[1].resolution, "720x576");
    EXPECT_EQ(state.encoder.entries()[1].codec, "mjpeg");
    EXPECT_EQ(state.encoder.stream(1).bitRate, 2048);
    EXPECT_EQ(state.encoder.stream(1).frameRate, 25);
    EXPECT_EQ(state.encoder.stream(1).gop, 150);
    EXPECT_EQ(state.encoder.stream(2).quality, "high");
}

// A command naming a key the camera does not know has nothing to read back.
struct SRefusal {
    const char* target;
    const char* word;
    const char* readBack;  // key whose value must be unchanged, or null
};

// The cases bracket the limits the round trip accepted: bitrate 63 and 8193 refused where 64 and
// 2048 passed, frame rate 0 and 31, gop 151 after 150, hue 16 after -15; an explicit plus sign, an
// empty value, an empty or third encode entry, and a resolution without codec are invalid too.
TEST_F(CgiTest, RefusedCommandsGetTheErrorAnswerAndChangeNothing) {
    startCamera("BX-2120", false);
    const SRefusal cases[] = {
        {"cgi-bin/set?image.color.brightness=256", "invalid", "image.color.brightness"},
        {"cgi-bin/set?image.color.contrast=-1", "invalid", "image.color.contrast"},
        {"cgi-bin/set?image.color.hue=16", "invalid", "image.color.hue"},
        {"cgi-bin/set?image.color.hue=+5", "invalid", "image.color.hue"},
        {"cgi-bin/set?image.color.hue=", "invalid", "image.color.hue"},
        {"cgi-bin/set?image.color.white_balance.r_gain=12a", "invalid", "image.color.white_balance.r_gain"},
        {"cgi-bin/set?image.exposure.day_night=dusk", "invalid", "image.exposure.day_night"},
        {"cgi-bin/set?system.configuration.camera_type=secam", "invalid", "system.configuration.camera_type"},
        {"cgi-bin/set?network.host_name=bad%20name", "invalid", "network.host_name"},
        {"cgi-bin/set?image.encode.profile1.encode=1920x1081/h264", "invalid", "image.encode.profile1.encode"},
        {"cgi-bin/set?image.encode.profile1.encode=1920x1080/mpeg4", "invalid", "image.encode.profile1.encode"},
        {"cgi-bin/set?image.encode.profile1.encode=1920x1080/mjpeg", "invalid", "image.encode.profile1.encode"},
        {"cgi-bin/set?image.encode.profile1.encode=1920x1080", "invalid", "image.encode.profile1.encode"},
        {"cgi-bin/set?image.encode.profile1.encode=1920x1080/h264,,720x576/mjpeg", "invalid",
         "image.encode.profile1.encode"},
        {"cgi-bin/set?image.encode.profile1.encode=1920x1080/h264,720x576/mjpeg,640x360/h264", "invalid",
         "image.encode.profile1.encode"},
        {"cgi-bin/set?image.encode.profile1.stream1.h264_cbr_bitrate=63", "invalid",
         "image.encode.profile1.stream1.h264_cbr_bitrate"},
        {"cgi-bin/set?image.encode.profile1.stream1.h264_cbr_bitrate=8193", "invalid",
         "image.encode.profile1.stream1.h264_cbr_bitrate"},
        {"cgi-bin/set?image.encode.profile1.stream2.frame_rate=0", "invalid",
         "image.encode.profile1.stream2.frame_rate"},
        {"cgi-bin/set?image.encode.profile1.stream2.frame_rate=31", "invalid",
         "image.encode.profile1.stream2.frame_rate"},
        {"cgi-bin/set?image.encode.profile1.stream1.h264_gop=151", "invalid", "image.encode.profile1.stream1.h264_gop"},
        {"cgi-bin/set?image.encode.profile1.stream1.mjpg_quality_level=best", "invalid",
         "image.encode.profile1.stream1.mjpg_quality_level"},
        {"cgi-bin/set?image.encode.current_profile_id=5", "invalid", "image.encode.current_profile_id"},
        {"cgi-bin/set?image.color.brightness", "invalid", "image.color.brightness"},
        {"cgi-bin/set?system.information.model_name=X", "read-only", "system.information.model_name"},
        {"cgi-bin/set?system.information.serial_number=X", "read-only", "system.information.serial_number"},
        {"cgi-bin/set?image.encode.profile1.stream3.frame_rate=10", "unknown", nullptr},
        {"cgi-bin/set?image.encode.profile2.encode=1920x1080/h264", "unknown", nullptr},
        {"cgi-bin/get?image.color.saturation", "unknown", nullptr},
        {"cgi-bin/get?image.color.hue=", "unknown", nullptr},
        {"cgi-bin/get", "unknown", nullptr},
        {"cgi-bin/sdk-set?image.color.hue=1", "unknown", "image.color.hue"},
        {"cgi-bin/sdk-set?pt.action.speed=1,1,1", "unknown", nullptr},
        {"cgi-bin/set?pt.preset.set=1", "unknown", nullptr},
        {"cgi-bin/get?pt.position", "unknown", nullptr},
    };
    for (const auto& c : cases) {
        // The value is read before the command so any change the refusal made would show in the
        // second read.
        std::string before = c.readBack != nullptr ? request(std::string("cgi-bin/get?") + c.readBack) : "";
        EXPECT_EQ(request(c.target), errorAnswer(c.word)) << c.target;
        if (c.readBack != nullptr) {
            EXPECT_EQ(request(std::string("cgi-bin/get?") + c.readBack), before) << c.target;
        }
    }

    // Outside the CGI the server answers with a real HTTP 404 rather than the error body.
    auto notCgi = m_client.get(m_simulator->baseUrl() + "index.html");
    EXPECT_EQ(notCgi.status, 404);
}

// Switching to PAL lowers stream1 from 30 to 25 while stream2's 12 stays, and then refuses 26;
// back on NTSC, 30 is accepted again, so the cap follows the current camera type.
TEST_F(CgiTest, PalLowersFrameRatesToItsLimit) {
    startCamera("BX-2120", false);
    EXPECT_EQ(request("cgi-bin/set?image.encode.profile1.stream1.frame_rate=30"), okAnswer("30"));
    EXPECT_EQ(request("cgi-bin/set?image.encode.profile1.stream2.frame_rate=12"), okAnswer("12"));
    EXPECT_EQ(request("cgi-bin/set?system.configuration.camera_type=pal"), okAnswer("pal"));
    EXPECT_EQ(request("cgi-bin/get?image.encode.profile1.stream1.frame_rate"), okAnswer("25"));
    EXPECT_EQ(request("cgi-bin/get?image.encode.profile1.stream2.frame_rate"), okAnswer("12"));
    EXPECT_EQ(request("cgi-bin/set?image.encode.profile1.stream1.frame_rate=26"), errorAnswer("invalid"));
    EXPECT_EQ(request("cgi-bin/set?system.configuration.camera_type=ntsc"), okAnswer("ntsc"));
    EXPECT_EQ(request("cgi-bin/set?image.encode.profile1.stream1.frame_rate=30"), okAnswer("30"));
}

// On a camera with a head, the sdk-set commands set speeds, nudge by offsets and read back through
// get.
TEST_F(CgiTest, PtzHeadMovesAndKeepsPresets) {
    startCamera("DP-3320Z", true);
    // Tilt and zoom are at the ends of their travel: the head stays put.
    EXPECT_EQ(request("cgi-bin/sdk-set?pt.action.speed=0,-7,-1"), okAnswer("0,-7,-1"));
    EXPECT_EQ(request("cgi-bin/get?pt.action.speed"), okAnswer("0,-7,-1"));
    EXPECT_EQ(request("cgi-bin/sdk-set?pt.action.speed=0,0,0"), okAnswer("0,0,0"));
    EXPECT_EQ(request("cgi-bin/sdk-set?pt.action.nudge=0,0,120"), okAnswer("0,0,120"));
    EXPECT_EQ(request("cgi-bin/sdk-set?pt.action.nudge=-10,5,0"), okAnswer("-10,5,0"));
    // Nudging pan by -10 reads back 350, so pan wraps around a full turn instead of going
    // negative.
    EXPECT_EQ(request("cgi-bin/get?pt.position"), okAnswer("350,5,120"));
    EXPECT_EQ(request("cgi-bin/set?pt.preset.set=1"), okAnswer("1"));
    // Zoom nudged by -200 from 120 reads 0: movement stops at the end of travel instead of being
    // refused.
    EXPECT_EQ(request("cgi-bin/sdk-set?pt.action.nudge=0,0,-200"), okAnswer("0,0,-200"));
    EXPECT_EQ(request("cgi-bin/get?pt.position"), okAnswer("350,5,0"));
    // Going to preset 1 restores the position stored before the zoom nudge.
    EXPECT_EQ(request("cgi-bin/set?pt.preset.goto=1"), okAnswer("1"));
    EXPECT_EQ(request("cgi-bin/get?pt.position"), okAnswer("350,5,120"));
    // Presets run from 1 to 128, as the refusals of 0 and 129 below confirm; clearing 1 leaves
    // only 128.
    EXPECT_EQ(request("cgi-bin/set?pt.preset.set=128"), okAnswer("128"));
    EXPECT_EQ(request("cgi-bin/sdk-set?pt.preset.clear=1"), okAnswer("1"));

    // Presets are keyed by number, and the head still sits where preset 1 put it.
    SCameraState state = m_simulator->state();
    ASSERT_EQ(state.ptz.presets().size(), 1u);
    EXPECT_EQ(state.ptz.presets().begin()->first, 128);
    EXPECT_EQ(state.ptz.position(), (SPtzTriple{350, 5, 120}));

    // Speed refuses 101 on pan and 2 on zoom as well as a missing axis, and nudge refuses a zoom
    // of 201 where -200 passed.
    for (const char* refused : {"cgi-bin/set?pt.preset.set=0", "cgi-bin/set?pt.preset.set=129",
                                "cgi-bin/set?pt.preset.goto=129", "cgi-bin/sdk-set?pt.preset.clear=0",
                                "cgi-bin/sdk-set?pt.action.speed=101,0,0", "cgi-bin/sdk-set?pt.action.speed=0,0,2",
                                "cgi-bin/sdk-set?pt.action.speed=1,2", "cgi-bin/sdk-set?pt.action.nudge=0,0,201"}) {
        EXPECT_EQ(request(refused), errorAnswer("invalid")) << refused;
    }
    // The command word matters: speed moves only through sdk-set and storing a preset only through
    // set, and the wrong one changes no preset.
    EXPECT_EQ(request("cgi-bin/set?pt.action.speed=1,1,1"), errorAnswer("unknown"));
    EXPECT_EQ(request("cgi-bin/sdk-set?pt.preset.set=2"), errorAnswer("unknown"));
    EXPECT_EQ(m_simulator->state().ptz.presets().size(), 1u);
}

// The XML form escapes < and & in the value; the text form with the ok flag false puts the value
// in place of the error word.
TEST(CgiAnswerTest, XmlFormEscapesTheValue) {
    EXPECT_EQ(cgiAnswerXml(SCgiAnswer{200, true, "network.host_name", "a<b&c"}),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response><status>ok</status>"
              "<key>network.host_name</key><value>a&lt;b&amp;c</value></response>\n");
    EXPECT_EQ(cgiAnswerText(SCgiAnswer{200, false, "x", "unknown"}), "\"error\",\"unknown\",\n");
}

} // namespace
} // namespace camsim
} // namespace kestrel
