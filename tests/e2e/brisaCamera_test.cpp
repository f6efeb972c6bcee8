// The family's own commands against the simulated camera: for each command
// family the exact request the camera received and the value reported back.
#include "brisa/brisaCamera.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/brisaTestCamera.h"

namespace kestrel {
namespace test {
namespace {

using Strings = std::vector<std::string>;
using orvo_camera_base::CStringList;

// The expected answers shared by the tests below, each built as code, origin and text. These are
// the same three parts the refusal checks read through getCode, getOrigin and getDetails.
const CError kSuccess = CError::Success();
const CError kNotSupported(3, 3, "Property Not Supported");
const CError kEmptyRequest(16, 3, "invalid NULL request !");
const CError kShortAnswer(2, 3, "Response content length from the camera is Invalid!");
const CError kNoCredentials(10, 3, "Unable to get Authentication data");

// Each scale pins its midpoint and both ends, plus one step just off them. One host step above 50
// already moves hue by one camera unit (51 gives 1). One host step above 0 moves brightness by six
// (1 gives -249 against -255 at 0).
TEST(BrisaCameraTest, LevelWritesConvertTheHostScaleToTheCameraRange) {
    // One setter under test, called for camera index 0, with the single request the camera must
    // log and the camera state it must hold afterwards.
    struct SCase {
        CError (CBrisaCamera::*write)(int, CString);
        const char* hostValue;
        const char* target;
        const char* key;
        const char* cameraValue;
    };
    const SCase cases[] = {
        {&CBrisaCamera::setVpaHue, "50", "/cgi-bin/set?image.color.hue=0", "image.color.hue", "0"},
        {&CBrisaCamera::setVpaHue, "0", "/cgi-bin/set?image.color.hue=-15", "image.color.hue", "-15"},
        {&CBrisaCamera::setVpaHue, "100", "/cgi-bin/set?image.color.hue=15", "image.color.hue", "15"},
        {&CBrisaCamera::setVpaHue, "51", "/cgi-bin/set?image.color.hue=1", "image.color.hue", "1"},
        {&CBrisaCamera::setVpaBrightness, "50", "/cgi-bin/set?image.color.brightness=0", "image.color.brightness",
         "0"},
        {&CBrisaCamera::setVpaBrightness, "1", "/cgi-bin/set?image.color.brightness=-249", "image.color.brightness",
         "-249"},
        {&CBrisaCamera::setVpaBrightness, "0", "/cgi-bin/set?image.color.brightness=-255", "image.color.brightness",
         "-255"},
        {&CBrisaCamera::setVpaBrightness, "100", "/cgi-bin/set?image.color.brightness=255",
         "image.color.brightness", "255"},
        {&CBrisaCamera::setVpaContrast, "50", "/cgi-bin/set?image.color.contrast=128", "image.color.contrast", "128"},
        {&CBrisaCamera::setVpaContrast, "0", "/cgi-bin/set?image.color.contrast=0", "image.color.contrast", "0"},
        {&CBrisaCamera::setVpaContrast, "100", "/cgi-bin/set?image.color.contrast=255", "image.color.contrast",
         "255"},
    };
    // All cases share one simulated camera, so each check of received() must see only that case's
    // request. The loop relies on received() giving just the requests made since its last call.
    CTestCamera camera;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ((camera.camera().*c.write)(0, c.hostValue), kSuccess);
        EXPECT_EQ(camera.received(), Strings{c.target});
        EXPECT_EQ(camera.cameraValue(c.key), c.cameraValue);
    }
}

// A level is a whole number from 0 to 100. Anything else never reaches the
// camera: text that is not a whole number would otherwise be sent as 0 (the
// camera's minimum), a fraction cut to its whole part, and a number beyond
// the scale turned into a camera value the camera refuses.
TEST(BrisaCameraTest, LevelWritesRefuseValuesNotOnTheScaleBeforeAnyRequest) {
    // Code 12 marks text that is not a plain whole number and code 15 a whole number outside 0 to
    // 100. "12345678901" is refused as text (12), not as out of range, since it does not fit an
    // int.
    struct SCase {
        CError (CBrisaCamera::*write)(int, CString);
        const char* hostValue;
        int code;
    };
    const SCase cases[] = {
        {&CBrisaCamera::setVpaBrightness, "abc", 12},  {&CBrisaCamera::setVpaBrightness, "55.5", 12},
        {&CBrisaCamera::setVpaBrightness, "", 12},     {&CBrisaCamera::setVpaBrightness, " 5", 12},
        {&CBrisaCamera::setVpaBrightness, "0x10", 12}, {&CBrisaCamera::setVpaBrightness, "-", 12},
        {&CBrisaCamera::setVpaBrightness, "999", 15},  {&CBrisaCamera::setVpaBrightness, "-1", 15},
        {&CBrisaCamera::setVpaBrightness, "101", 15},  {&CBrisaCamera::setVpaContrast, "dim", 12},
        {&CBrisaCamera::setVpaHue, "1e2", 12},         {&CBrisaCamera::setVpaHue, "12345678901", 12},
        {&CBrisaCamera::setVpaWhiteBalance, "abc", 12}, {&CBrisaCamera::setVpaWhiteBalance, "101", 15},
    };
    // The same camera takes every refused write; each case checks that its write sent nothing at
    // all.
    CTestCamera camera;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.hostValue + "'");
        const CError result = (camera.camera().*c.write)(0, c.hostValue);
        EXPECT_EQ(result.getCode(), c.code) << result;
        EXPECT_EQ(result.getOrigin(), 3) << result;
        EXPECT_EQ(camera.received(), Strings{});
    }
    // The camera is unchanged by all the refusals. Brightness keeps its default of 0, and white
    // balance stays in auto, which a white balance write that got through would have switched to
    // manual before sending any gain.
    EXPECT_EQ(camera.cameraValue("image.color.brightness"), "0");
    EXPECT_EQ(camera.cameraValue("image.color.white_balance.mode"), "auto");
}

// An accepted name goes out as one set request, and the simulator stores it under
// network.host_name.
TEST(BrisaCameraTest, CameraNameIsTheHostNameWrittenWithTheFamilysCommand) {
    CTestCamera camera;
    CBrisaCamera& brisa = camera.camera();
    EXPECT_EQ(brisa.setCameraName("lobby-2"), kSuccess);
    EXPECT_EQ(camera.received(), Strings{"/cgi-bin/set?network.host_name=lobby-2"});
    EXPECT_EQ(camera.cameraValue("network.host_name"), "lobby-2");

    // Refused before any request: the length outside 1 to 63 (15), text a
    // host name cannot hold (12), which would also break the request.
    const std::pair<std::string, int> refused[] = {
        {"", 15}, {std::string(64, 'a'), 15}, {"lobby 2", 12}, {"a&reboot=1", 12}, {"-x", 12}, {"caf\xc3\xa9", 12},
    };
    // Each refused name must leave the request log empty, so the checks are made before anything
    // is built from the text.
    for (const auto& r : refused) {
        SCOPED_TRACE(r.first);
        EXPECT_EQ(brisa.setCameraName(CString(r.first)).getCode(), r.second);
        EXPECT_EQ(camera.received(), Strings{});
    }
    // The name from the one accepted write survives all six refusals.
    EXPECT_EQ(camera.cameraValue("network.host_name"), "lobby-2");
}

// A read sends one get for the key and converts the camera's value back to the 0 to 100 scale.
// Worked: hue 1 in -15..15 lies 16/30 of the way up, shown as 53.
TEST(BrisaCameraTest, LevelReadsReportTheCameraValueOnTheHostScale) {
    struct SCase {
        CError (CBrisaCamera::*read)(int, CStringList&);
        const char* key;
        const char* cameraValue;
        const char* target;
        const char* current;
    };
    // The profile's defaults (brightness 0, contrast 128, hue 15, red gain
    // 128) all show as 50.
    const SCase cases[] = {
        {&CBrisaCamera::getVpaBrightness, "image.color.brightness", "0", "/cgi-bin/get?image.color.brightness", "50"},
        {&CBrisaCamera::getVpaBrightness, "image.color.brightness", "-255", "/cgi-bin/get?image.color.brightness",
         "0"},
        {&CBrisaCamera::getVpaBrightness, "image.color.brightness", "255", "/cgi-bin/get?image.color.brightness",
         "100"},
        {&CBrisaCamera::getVpaContrast, "image.color.contrast", "255", "/cgi-bin/get?image.color.contrast", "100"},
        {&CBrisaCamera::getVpaContrast, "image.color.contrast", "0", "/cgi-bin/get?image.color.contrast", "0"},
        {&CBrisaCamera::getVpaHue, "image.color.hue", "-15", "/cgi-bin/get?image.color.hue", "0"},
        {&CBrisaCamera::getVpaHue, "image.color.hue", "15", "/cgi-bin/get?image.color.hue", "100"},
        {&CBrisaCamera::getVpaHue, "image.color.hue", "1", "/cgi-bin/get?image.color.hue", "53"},
        {&CBrisaCamera::getVpaWhiteBalance, "image.color.white_balance.r_gain", "255",
         "/cgi-bin/get?image.color.white_balance.r_gain", "100"},
    };
    CTestCamera camera;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.cameraValue);
        camera.setCameraValue(c.key, c.cameraValue);
        CStringList list;
        EXPECT_EQ((camera.camera().*c.read)(0, list), kSuccess);
        // The converted value comes first; the four entries after it are the same for every level
        // and every camera value.
        EXPECT_EQ(texts(list), (Strings{c.current, "50", "0", "100", "1"}));
        EXPECT_EQ(camera.received(), Strings{c.target});
    }
}

// Reads put the camera's word, translated through the profile's pairs, first in the list: manual
// focus shows as "false" and night as "Night". Writes translate the other way, one request each.
TEST(BrisaCameraTest, ModeReadsAndWritesTranslateThroughTheProfilePairs) {
    CTestCamera camera;
    CBrisaCamera& brisa = camera.camera();
    CStringList list;

    camera.setCameraValue("lens.focus_mode", "manual");
    EXPECT_EQ(brisa.getLensAutoFocus(0, list), kSuccess);
    EXPECT_EQ(texts(list), (Strings{"false", "true", "true", "false"}));
    EXPECT_EQ(camera.received(), Strings{"/cgi-bin/get?lens.focus_mode"});

    list.clear();
    camera.setCameraValue("image.exposure.day_night", "night");
    EXPECT_EQ(brisa.getLensDayNightMode(0, list), kSuccess);
    EXPECT_EQ(texts(list), (Strings{"Night", "Auto", "Auto", "Day", "Night"}));
    EXPECT_EQ(camera.received(), Strings{"/cgi-bin/get?image.exposure.day_night"});

    list.clear();
    camera.setCameraValue("system.configuration.camera_type", "pal");
    EXPECT_EQ(brisa.getVpaVideoStandard(0, list), kSuccess);
    EXPECT_EQ(texts(list), Strings{"PAL"});
    EXPECT_EQ(camera.received(), Strings{"/cgi-bin/get?system.configuration.camera_type"});

    // The three writes are checked together below, so their order in the log is part of the
    // expectation.
    EXPECT_EQ(brisa.setLensAutoIris(0, "false"), kSuccess);
    EXPECT_EQ(brisa.setLensDayNightMode(0, "Day"), kSuccess);
    EXPECT_EQ(brisa.setLensAutoFocus(0, "true"), kSuccess);
    EXPECT_EQ(camera.received(), (Strings{"/cgi-bin/set?image.exposure.mode=manual",
                                          "/cgi-bin/set?image.exposure.day_night=day",
                                          "/cgi-bin/set?lens.focus_mode=auto"}));
    // Only the exposure mode is read back; the requests above show the other two writes.
    EXPECT_EQ(camera.cameraValue("image.exposure.mode"), "manual");

    // A host mode the profile does not know is refused before any request.
    EXPECT_EQ(brisa.setLensDayNightMode(0, "Dusk"), CError(15, 3, "invalid Set DayNight Mode range"));
    // An empty log here also shows that the previous check drained the three earlier writes.
    EXPECT_EQ(camera.received(), Strings{});

    // A camera mode the profile does not know answers no list.
    camera.simulator().faults().add("/cgi-bin/get?image.exposure.day_night", SFault::withBody("\"ok\",\"dusk\",\n"));
    list.clear();
    EXPECT_EQ(brisa.getLensDayNightMode(0, list), CError(15, 3, "invalid Get DayNightMode Mode range"));
    EXPECT_TRUE(list.empty());
    camera.received();
}

// Each identity read is a single get, logged in call order. The MAC read asks the same key
// whatever interface index it is given (3 here).
TEST(BrisaCameraTest, IdentityReadsAskTheCamera) {
    CTestCamera camera;
    CBrisaCamera& brisa = camera.camera();
    CStringList names;
    CString firmware;
    CString mac;
    EXPECT_EQ(brisa.getCameraName(names), kSuccess);
    EXPECT_EQ(brisa.getUnitFirmwareVersion(firmware), kSuccess);
    EXPECT_EQ(brisa.getInterfaceMac(3, mac), kSuccess);
    // The last entry, 63, matches the longest name setCameraName accepts.
    EXPECT_EQ(texts(names), (Strings{"brisa-camera", "OrvoCamera", "63"}));
    EXPECT_EQ(firmware, "V2.4.1 build 240812");
    EXPECT_EQ(mac, "00:1E:8C:4B:21:07");
    EXPECT_EQ(camera.received(), (Strings{"/cgi-bin/get?network.host_name", "/cgi-bin/get?system.information.fw_version",
                                          "/cgi-bin/get?system.information.mac_address"}));
}

// The value is the text after "ok", trimmed, without its first character and
// its last two; three characters or fewer carry no value.
TEST(BrisaCameraTest, AnswerIsCutOutOfTheCameraText) {
    // Worked: from "ok",abcd the value text is abcd, dropping its first character and last two
    // leaves "b". An ampersand ends the text ("ab" gives "a"), and so does the end of the line;
    // anything after it is ignored.
    struct SCase {
        const char* body;
        CError result;
        const char* value;
    };
    // Every short or failing answer leaves the caller's value as it was. A body without "ok" is
    // reported with origin 4 rather than 3.
    const SCase cases[] = {
        {"\"ok\",\"V1\",\n", kSuccess, "V1"},
        {"\"ok\",  \"V 2\",  \r\nignored", kSuccess, "V 2"},
        {"\"ok\",abcd", kSuccess, "b"},
        {"\"ok\",\"ab\"&more", kSuccess, "a"},
        {"\"ok\",\"\",\n", kShortAnswer, "unchanged"},
        {"\"ok\",  x  \n", kShortAnswer, "unchanged"},
        {"\"ok\",", kShortAnswer, "unchanged"},
        {"\"error\",\"invalid\",\n",
         CError(7, 4, "Unable to get \"ok\",; Invalid response from the camera."), "unchanged"},
    };
    // Digest authentication, as the cameras demand it.
    STestCameraOptions options;
    options.auth = camsim::EAuthScheme::Digest;
    CTestCamera camera(options);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // once() limits the fault to this case's single read, so the next case's body is not
        // answered by this one.
        camera.simulator().faults().add("/cgi-bin/get?system.information.fw_version", SFault::withBody(c.body).once());
        CString value = "unchanged";
        EXPECT_EQ(camera.camera().getUnitFirmwareVersion(value), c.result);
        EXPECT_EQ(value, c.value);
    }
}

// The write sends the mode first and then the same gain for red, green and blue. Worked: 100 gives
// 255, and 50 gives 128, half of 255 rounded up.
TEST(BrisaCameraTest, WhiteBalanceSendsManualModeThenOneGainForEachColour) {
    CTestCamera camera;
    EXPECT_EQ(camera.camera().setVpaWhiteBalance(0, "100"), kSuccess);
    EXPECT_EQ(camera.received(), (Strings{"/cgi-bin/set?image.color.white_balance.mode=manual",
                                          "/cgi-bin/set?image.color.white_balance.r_gain=255",
                                          "/cgi-bin/set?image.color.white_balance.g_gain=255",
                                          "/cgi-bin/set?image.color.white_balance.b_gain=255"}));
    EXPECT_EQ(camera.cameraValue("image.color.white_balance.mode"), "manual");
    EXPECT_EQ(camera.cameraValue("image.color.white_balance.b_gain"), "255");

    EXPECT_EQ(camera.camera().setVpaWhiteBalance(0, "50"), kSuccess);
    // Index 1 is the red gain, since index 0 is the mode request again.
    EXPECT_EQ(camera.received()[1], "/cgi-bin/set?image.color.white_balance.r_gain=128");
}

// A failed gain does not stop the sequence: the blue gain is still sent, and the error is the
// answer of the whole call. Worked: 10 is 25.5 of 255, sent as 26. The refused green gain keeps
// the camera's 128.
TEST(BrisaCameraTest, WhiteBalanceFailureInTheMiddleIsReportedAfterTheSequence) {
    CTestCamera camera;
    camera.simulator().faults().add("/cgi-bin/set?image.color.white_balance.g_gain=26", SFault::withStatus(500));
    EXPECT_EQ(camera.camera().setVpaWhiteBalance(0, "10"), CError(2, 4, "CGI request failed !!"));
    EXPECT_EQ(camera.received(), (Strings{"/cgi-bin/set?image.color.white_balance.mode=manual",
                                          "/cgi-bin/set?image.color.white_balance.r_gain=26",
                                          "/cgi-bin/set?image.color.white_balance.g_gain=26",
                                          "/cgi-bin/set?image.color.white_balance.b_gain=26"}));
    EXPECT_EQ(camera.cameraValue("image.color.white_balance.r_gain"), "26");
    EXPECT_EQ(camera.cameraValue("image.color.white_balance.g_gain"), "128");
    EXPECT_EQ(camera.cameraValue("image.color.white_balance.b_gain"), "26");
}

// Continuous speed clamps pan and tilt to -100..100 and the third value to -1..1. A relative move
// sends only zoom: the step is doubled and limited to 200 either way, the pan and tilt arguments
// are dropped, and a zero zoom sends nothing. Host presets 0 to 127 become camera presets 1 to
// 128.
TEST(BrisaCameraTest, PtzCommandsFormTheCameraMotionAndPresetRequests) {
    struct SCase {
        const char* name;
        std::function<CError(CBrisaCamera&)> command;
        CError result;
        const char* target;  // null: nothing sent
    };
    const SCase cases[] = {
        {"speed clamped", [](CBrisaCamera& c) { return c.setContinuousPtz(0, 150, -7, -3); }, kSuccess,
         "/cgi-bin/sdk-set?pt.action.speed=100,-7,-1"},
        {"speed stop", [](CBrisaCamera& c) { return c.setContinuousPtz(0, 0, 0, 0); }, kSuccess,
         "/cgi-bin/sdk-set?pt.action.speed=0,0,0"},
        {"zoom step doubled", [](CBrisaCamera& c) { return c.setRelativePtz(0, 10, 10, 60, 0, 0); }, kSuccess,
         "/cgi-bin/sdk-set?pt.action.nudge=0,0,120"},
        {"zoom step clamped", [](CBrisaCamera& c) { return c.setRelativePtz(0, 0, 0, 150, 0, 0); }, kSuccess,
         "/cgi-bin/sdk-set?pt.action.nudge=0,0,200"},
        {"zoom step out", [](CBrisaCamera& c) { return c.setRelativePtz(0, 0, 0, -30, 5, 5); }, kSuccess,
         "/cgi-bin/sdk-set?pt.action.nudge=0,0,-60"},
        {"zoom 0", [](CBrisaCamera& c) { return c.setRelativePtz(0, 10, 10, 0, 0, 0); }, kEmptyRequest, nullptr},
        {"set first", [](CBrisaCamera& c) { return c.setPtzPresetPos(0, 0); }, kSuccess,
         "/cgi-bin/set?pt.preset.set=1"},
        {"set last", [](CBrisaCamera& c) { return c.setPtzPresetPos(0, 127); }, kSuccess,
         "/cgi-bin/set?pt.preset.set=128"},
        {"add", [](CBrisaCamera& c) { return c.addPtzPresetPos(0, 3); }, kSuccess, "/cgi-bin/set?pt.preset.set=4"},
        {"set above", [](CBrisaCamera& c) { return c.setPtzPresetPos(0, 128); },
         CError(2, 3, "The Preset num is out of range!"), nullptr},
        {"set below", [](CBrisaCamera& c) { return c.setPtzPresetPos(0, -1); },
         CError(2, 3, "The Preset num is out of range!"), nullptr},
        {"goto", [](CBrisaCamera& c) { return c.callPtzPresetPos(0, 127); }, kSuccess,
         "/cgi-bin/set?pt.preset.goto=128"},
        {"goto above", [](CBrisaCamera& c) { return c.callPtzPresetPos(0, 128); }, kEmptyRequest, nullptr},
        {"clear", [](CBrisaCamera& c) { return c.clearPtzPresetPos(0, 0); }, kSuccess,
         "/cgi-bin/sdk-set?pt.preset.clear=1"},
        {"clear below", [](CBrisaCamera& c) { return c.clearPtzPresetPos(0, -1); }, kEmptyRequest, nullptr},
        // Last: going to a preset stops the head.
        {"speed lower bounds", [](CBrisaCamera& c) { return c.setContinuousPtz(0, -101, -100, 9); }, kSuccess,
         "/cgi-bin/sdk-set?pt.action.speed=-100,-100,1"},
    };
    // The simulator's PTZ state carries across cases, so the preset and speed checks after the
    // loop depend on the table's order.
    CTestCamera camera;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.command(camera.camera()), c.result);
        EXPECT_EQ(camera.received(), c.target ? Strings{c.target} : Strings{});
    }
    // The speed is the last case's clamped triple. Preset 1 was set by "set first" and removed by
    // "clear"; preset 128 comes from "set last".
    const auto state = camera.simulator().state();
    EXPECT_EQ(state.ptz.speed(), (camsim::SPtzTriple{-100, -100, 1}));
    EXPECT_EQ(state.ptz.presets().count(1), 0U);  // cleared again
    EXPECT_EQ(state.ptz.presets().count(128), 1U);
}

// The generic profile lacks these settings, so each read and write answers "not supported" without
// a request and adds nothing to the list.
TEST(BrisaCameraTest, SettingsTheProfileLacksAreRefusedWithoutARequest) {
    STestCameraOptions options;
    options.profile = "brisa_generic.xml";
    CTestCamera camera(options);
    CBrisaCamera& brisa = camera.camera();
    CStringList list;
    EXPECT_EQ(brisa.getLensAutoFocus(0, list), kNotSupported);
    EXPECT_EQ(brisa.getLensWdr(0, list), kNotSupported);
    EXPECT_EQ(brisa.getVpaWhiteBalance(0, list), kNotSupported);
    EXPECT_EQ(brisa.setLensDayNightMode(0, "Day"), kNotSupported);
    EXPECT_EQ(brisa.setLensWdr(0, "1"), kNotSupported);
    EXPECT_EQ(brisa.setVpaWhiteBalance(0, "50"), kNotSupported);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(camera.received(), Strings{});

    // Camera index beyond the profile's single camera.
    EXPECT_EQ(brisa.getVpaHue(1, list), CError(15, 3, "invalid camera range"));
    EXPECT_EQ(camera.received(), Strings{});
}

// The family has no WDR command. A profile that offers WDR still has it
// reported, but a write would change nothing and is refused; the shipped
// profiles do not offer it.
TEST(BrisaCameraTest, WdrIsReportedFromAProfileThatOffersItButNeverWritten) {
    // The options keep only a pointer to the path, so the string has to outlive the camera built
    // from them.
    static const std::string offering = std::string(BRISA_TEST_DATA_DIR) + "/controller_groups.xml";
    STestCameraOptions options;
    options.profile = offering.c_str();
    CTestCamera camera(options);
    CStringList list;
    EXPECT_EQ(camera.camera().getLensWdr(0, list), kSuccess);
    // The profile's WDR entries are reported as they stand, with no request to the camera.
    EXPECT_EQ(texts(list), (Strings{"1", "1", "0", "1"}));
    EXPECT_EQ(camera.camera().setLensWdr(0, "0"), kNotSupported);
    EXPECT_EQ(camera.received(), Strings{});

    // A camera built with the default options uses the shipped profile, where WDR is refused both
    // ways.
    CTestCamera shipped;
    list.clear();
    EXPECT_EQ(shipped.camera().getLensWdr(0, list), kNotSupported);
    EXPECT_EQ(shipped.camera().setLensWdr(0, "1"), kNotSupported);
    EXPECT_EQ(shipped.received(), Strings{});
}

// Without stored credentials, reads, PTZ and the multi-request white balance all stop at the same
// answer. The request log is checked directly, so none of the three calls may have reached the
// camera.
TEST(BrisaCameraTest, WithoutCredentialsNothingIsSent) {
    STestCameraOptions options;
    options.withCredentials = false;
    CTestCamera camera(options);
    CStringList list;
    EXPECT_EQ(camera.camera().getVpaHue(0, list), kNoCredentials);
    EXPECT_EQ(camera.camera().setContinuousPtz(0, 1, 1, 1), kNoCredentials);
    EXPECT_EQ(camera.camera().setVpaWhiteBalance(0, "50"), kNoCredentials);
    EXPECT_EQ(camera.simulator().requestLog().size(), 0U);
}

} // namespace
} // namespace test
} // namespace kestrel
