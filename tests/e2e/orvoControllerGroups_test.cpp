// The controller's lens, image adjustment, video codec, audio input and PTZ
// property groups, driven through the host interface's property batches
// against the simulated camera, the shipped profiles or a hand-written one
// (tests/data/controller_groups.xml), and the host tool's SQLite
// configuration database. Each table row is one property of a batch with
// the response it must get.
#include "orvolib/orvoController.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "orvolib/orvoCommon.h"
#include "tests/e2e/hostCamera.h"
#include "tests/e2e/propertyRequests.h"

namespace kestrel {
namespace {

using namespace device_handler;
using handler_impl::SAudioStreamId;
using handler_impl::SVideoStreamId;
using orvo_camera_base::COrvoCamera;
using orvo_camera_base::DeviceContextPtr;
using orvo_controller::CElementRef;
using orvo_controller::COrvoController;
using orvo_utility::COrvoCommon;
using test::CHostCamera;
using test::COutcomes;

using test::Params;
using test::property;
using test::texts;
using test::Texts;
using test::valueProperty;

// The model-name query the controller sends to the camera. SRig answers it with a fault body of
// the form `"ok",<model>` plus a newline, so the model comes back without quotes around it.
const char kModelQuery[] = "/cgi-bin/get?system.information.model_name";
// The hand-written profile. Rigs built with it use it in place of their model's shipped profile.
// Rigs built with no profile keep the model's own.
const std::string kGroupsProfile = std::string(BRISA_TEST_DATA_DIR) + "/controller_groups.xml";

// The generic controller, optionally on another profile than its model's,
// with a way to mark streams as running the way stream creation does.
class CGroupsController : public COrvoController {
public:
    // BRISA_DATA_DIR is given both as the controller's data directory and to the model list. An
    // empty `profile` leaves the choice of profile to the base class.
    CGroupsController(IDeviceContext* context, const std::string& address, std::string profile)
        : COrvoController(context, address.c_str(), BRISA_DATA_DIR,
                          std::make_shared<orvo_utility::COrvoModelList>(BRISA_DATA_DIR)),
          m_profile(std::move(profile)) {}
    ~CGroupsController() override { shutDown(); }

    // Profile selection is handled here, and camera creation is delegated to the base class, so
    // the base's camera type is kept. A null or empty path means the controller is probing, and it
    // passes through unchanged. Otherwise m_profile replaces the path unless m_profile is empty.
    // For example, SRig("VE-4101") passes the model's path through, while SRig("BX-2120",
    // kGroupsProfile) gets controller_groups.xml.
    COrvoCamera* createOrvoCamera(const DeviceContextPtr& context, const char* address,
                                  const char* profilePath) override {
        const bool probing = !profilePath || !*profilePath;
        return COrvoController::createOrvoCamera(context, address,
                                                 probing || m_profile.empty() ? profilePath : m_profile.c_str());
    }

    // Call before the request that should see the stream running.
    void runVideoStream(const SVideoStreamId& stream, GstElement* source) {
        // Registers the source element under the stream id. A later write that needs a rebuild
        // posts its no-longer-valid message from this element, and SStream::askedToGo looks for
        // that message.
        m_videoStreams.add(stream, source);
        // Video streams are also listed per input in m_actualStreams. The audio variant below only
        // registers the source, with no such list.
        m_actualStreams[stream.input].push_back(stream);
    }
    void runAudioStream(const SAudioStreamId& stream, GstElement* source) {
        // Audio streams are registered only by id and source element.
        m_audioStreams.add(stream, source);
    }

private:
    // Empty means the base class picks the profile from the model.
    std::string m_profile;
};

// A pipeline holding one source element, standing for a running stream.
struct SStream {
    // Each TEST here runs without a fixture, so a GStreamer pipeline may be the first one built.
    // gst_init may be called more than once.
    SStream() {
        gst_init(nullptr, nullptr);
        pipeline = gst_pipeline_new(nullptr);
        source = gst_element_factory_make("fakesrc", nullptr);
        // gst_bin_add takes the element's floating reference, so the pipeline owns `source`. The
        // `source` member is only a borrowed pointer.
        gst_bin_add(GST_BIN(pipeline), source);
    }
    // Unreffing the pipeline also releases the source it holds.
    ~SStream() { gst_object_unref(pipeline); }
    // Copies are deleted because two copies would each unref the same pipeline.
    SStream(const SStream&) = delete;
    SStream& operator=(const SStream&) = delete;
    // Whether the source asked the host to drop the stream.
    bool askedToGo() {
        // gst_element_get_bus returns a new reference, which is released below.
        GstBus* bus = gst_element_get_bus(pipeline);
        bool found = false;
        // Every pending element message is popped and unreffed, not just the first match. A later
        // call therefore only sees messages posted after this one. There is a single element in
        // the pipeline, so the sender is not checked.
        while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT)) {
            // Once `found` is true, the short circuit skips the check, but each message is still
            // unreffed.
            found = found || CNoLongerValidMessage::Is(message);
            gst_message_unref(message);
        }
        gst_object_unref(bus);
        return found;
    }
    GstElement* pipeline;
    GstElement* source;
};

// A simulated camera of `model` that names itself without quotes, as the
// generic controller expects, its host-side record and a controller on it.
struct SRig {
    // Members are initialised in declaration order: camera, then host, then controller. This lets
    // `host` use the running simulator's address. Because the controller is declared last, it is
    // destroyed (and shut down) first.
    explicit SRig(const std::string& model, const std::string& profile = std::string())
        : camera(test::startSimulator(model)), host(camera->address()) {
        // The fault is added before the controller exists, so every model query the controller
        // sends gets the unquoted answer.
        camera->faults().add(kModelQuery, camsim::SFault::withBody("\"ok\"," + model + "\n"));
        // Each rig's controller gets a fresh context from the host record.
        controller = std::make_unique<CGroupsController>(host.newContext(), camera->address(), profile);
    }

    // Reads one batch with PropReq_All. expectResponse checks defaults, range and information text
    // as well as values.
    CVector<CPropertyResponse> get(const CVector<CProperty>& properties) {
        CVector<CPropertyResponse> responses;
        COutcomes outcomes;
        // The call may report after it returns, so the helper waits for the single report.
        controller->getProperties(PropReq_All, properties, responses, outcomes.callback("get"));
        EXPECT_TRUE(outcomes.waitFor(1));
        EXPECT_TRUE(outcomes.of("get").value_or(CError(2, 0, "no report")).isSuccess());
        // There is one response per property, in request order. getOne and setOne take element 0.
        EXPECT_EQ(responses.size(), properties.size());
        return responses;
    }
    CVector<CPropertyResponse> set(const CVector<CValueProperty>& properties) {
        CVector<CPropertyResponse> responses;
        COutcomes outcomes;
        // Writes go through the same report-then-check sequence as reads. Refused values are
        // reported per property, while the batch itself still succeeds.
        controller->setProperties(properties, responses, outcomes.callback("set"));
        EXPECT_TRUE(outcomes.waitFor(1));
        EXPECT_TRUE(outcomes.of("set").value_or(CError(2, 0, "no report")).isSuccess());
        EXPECT_EQ(responses.size(), properties.size());
        return responses;
    }
    CPropertyResponse getOne(const CProperty& property) { return get(CVector<CProperty>{property})[0]; }
    CPropertyResponse setOne(const CValueProperty& property) {
        return set(CVector<CValueProperty>{property})[0];
    }

    // A key of an input database; empty when it is not there.
    std::optional<std::string> stored(InputClass inputClass, int input, const std::string& key) {
        // Opens a separate context, so the check sees what the controller wrote to the host's
        // database and not controller state.
        std::unique_ptr<IDeviceContext> context(host.newContext());
        std::unique_ptr<IConfigDbProxy> db(context->createInputDbProxy(inputClass, input));
        CString value;
        // Returns nullopt in three cases: the database proxy is missing, the key is absent, or
        // getString reports a failure (a true result).
        if (!db || !db->hasKey(key) || db->getString(key, value))
            return std::nullopt;
        return value.str();
    }

    std::unique_ptr<camsim::CCameraSimulator> camera;
    CHostCamera host;
    std::unique_ptr<CGroupsController> controller;
};

// One property of a batch and its expected response: either an error
// (return code, origin and, when given, text) or values, default, range and
// information text.
struct SCase {
    // The property name. It is also compared against the response's property name.
    std::string name;
    Params params;
    Texts values;
    Texts defaults;
    RangeKind kind = RangeKind_Empty;
    Texts range;
    std::string info;
    // Code 1 marks a case that expects values. Any other code makes expectResponse check for an
    // error instead.
    int code = 1;
    // The side the error is attributed to. These tables use 0 for errors of the camera's range
    // data and 3 for everything else.
    int origin = 0;
    std::string text;
};

// Builds a success case. By default it has no default value, an empty range kind and no
// information text, so cases that give only values also expect those to be empty.
SCase answers(std::string name, Params params, Texts values, Texts defaults = {}, RangeKind kind = RangeKind_Empty,
              Texts range = {}, std::string info = {}) {
    SCase c;
    c.name = std::move(name);
    c.params = std::move(params);
    c.values = std::move(values);
    c.defaults = std::move(defaults);
    c.kind = kind;
    c.range = std::move(range);
    c.info = std::move(info);
    return c;
}

// An empty `text` means the error's details are not compared, only its code and origin.
SCase fails(std::string name, Params params, int code, int origin, std::string text = {}) {
    SCase c;
    c.name = std::move(name);
    c.params = std::move(params);
    c.code = code;
    c.origin = origin;
    c.text = std::move(text);
    return c;
}

void expectResponse(const SCase& c, const CPropertyResponse& response) {
    SCOPED_TRACE(c.name);
    // The name is checked first, whichever branch follows, so a response matched to the wrong
    // request fails here.
    EXPECT_EQ(response.getProperty().getName().str(), c.name);
    const CError& error = response.getError();
    if (c.code != 1) {
        EXPECT_EQ(error.getCode(), c.code) << error;
        EXPECT_EQ(error.getOrigin(), c.origin) << error;
        if (!c.text.empty()) {
            EXPECT_EQ(error.getDetails(), c.text);
        }
        // An error response must carry no values.
        EXPECT_TRUE(response.getProperty().getValues().empty());
        return;
    }
    // ASSERT only leaves this helper. expectBatch's loop goes on to check the remaining responses
    // of the batch.
    ASSERT_FALSE(response.hasError()) << error;
    EXPECT_EQ(texts(response.getProperty().getValues()), c.values);
    EXPECT_EQ(texts(response.getDefaultValue()), c.defaults);
    EXPECT_EQ(response.getRangeKind(), c.kind);
    EXPECT_EQ(texts(response.getRangeValues()), c.range);
    EXPECT_EQ(response.getInfo().str(), c.info);
}

// Sends every case as one batch and checks each response.
void expectBatch(SRig& rig, const std::vector<SCase>& cases) {
    // All cases go out in one getProperties call. This shows that one property's error does not
    // spoil the others, and that responses come back in request order.
    CVector<CProperty> batch;
    for (const SCase& c : cases)
        batch.push_back(property(c.name, c.params));
    const CVector<CPropertyResponse> responses = rig.get(batch);
    // Stops before indexing past the end of a short response list.
    ASSERT_EQ(responses.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        expectResponse(cases[i], responses[i]);
}

// The parameter set most properties here take: camera 0 only.
const Params kCamera0{{"camera", "0"}};

// Camera 0 plus one more parameter, such as the stream, codec, index or preset.
Params cameraAnd(const std::string& name, const std::string& value) { return {{"camera", "0"}, {name, value}}; }

// Errors fall into classes. A profile range with the wrong number of entries gives 15/0. A
// property the camera lacks gives 3/3. For the camera parameter, a missing one gives 12, a
// non-number gives 13, and a number outside the count gives 15. For example, camera "1" fails on a
// single-camera model, and so does "-1".
TEST(OrvoControllerGroupsTest, LensAndImageReadsAnswerEachShapeOrItsShortListError) {
    SRig rig("BX-2120", kGroupsProfile);
    const CError invalidRange(15, 0, "invalid range from camera");
    // Mixing lens, image and audio properties in one batch shows that each property is answered by
    // its own group.
    expectBatch(rig, {
        answers("LensProperties", kCamera0,
                {"LensProperties", "LensFocus", "LensAutoFocus", "LensIris", "LensAutoIris", "LensDayNightMode",
                 "LensWdr"}),
        answers("LensFocus", kCamera0, {"10"}, {"10"}, RangeKind_Stepped, {"0", "100", "5"}),
        answers("LensAutoFocus", kCamera0, {"true"}, {"true"}, RangeKind_List, {"true", "false"},
                "Autofocus status"),
        fails("LensIris", kCamera0, 15, 0, "invalid range from camera"),        // stepped, four entries
        fails("LensAutoIris", kCamera0, 15, 0, "invalid range from camera"),    // two-choice, three entries
        answers("VpaVideoStandard", kCamera0, {"NTSC"}, {"NTSC"}, RangeKind_List, {"NTSC", "PAL"}),
        answers("VpaBrightness", kCamera0, {"40"}, {"40"}, RangeKind_Stepped, {"0", "100", "1"}),
        answers("VpaWhiteBalance", kCamera0, {"auto"}, {"auto"}, RangeKind_List, {"auto", "indoor", "outdoor"}),
        fails("VpaHue", kCamera0, 3, 3, "Property Not Supported"),               // the camera's own error
        fails("VpaSaturation", kCamera0, 3, 3, "property not supported"),
        fails("LensFocus", {{"camera", "1"}}, 15, 3, "invalid camera range"),    // beyond the camera count
        fails("LensFocus", {{"camera", "-1"}}, 15, 3),
        fails("VpaBrightness", {}, 12, 3),
        fails("LensWdr", {{"camera", "one"}}, 13, 3),
        fails("AudioInputProperties", {{"input", "0"}}, 15, 0, "invalid range from camera"),  // names, none
    });
}

// Stream ids have the form camera/codec/index. The camera offers three H264 streams and one MJPEG
// stream, so "0/H264/3" and "0/MJPEG/1" are out of range (15). A lower-case codec or a missing
// index is malformed (13). A missing stream parameter gives 12.
TEST(OrvoControllerGroupsTest, VideoCodecReadsAnswerTheCameraAndTheStoredStreamSettings) {
    SRig rig("BX-2120", kGroupsProfile);
    // Builds camera 0 plus a stream id, for example "0/H264/2".
    const auto stream = [](const char* id) { return cameraAnd("stream", id); };
    expectBatch(rig, {
        answers("VideoCodecCount", kCamera0, {"2"}),
        answers("VideoCodecId", cameraAnd("index", "1"), {"MJPEG"}),
        answers("VideoCodecName", cameraAnd("codec", "H264"), {"H.264"}),
        answers("VideoCodecMime", cameraAnd("codec", "MJPEG"), {"video/JPEG"}),
        answers("VideoCodecMaxStreams", cameraAnd("codec", "H264"), {"3"}),
        answers("VideoCodecStreams", cameraAnd("codec", "H264"), {"0/H264/0", "0/H264/1", "0/H264/2"}),
        answers("VideoCodecResolutionList", cameraAnd("codec", "H264"), {"1280x720"}, {"1280x720"},
                RangeKind_List, {"640x360", "1280x720"}, "Supported resolutions"),
        answers("VideoCodecResolution", stream("0/H264/2"), {"1280x720"}, {"1280x720"}, RangeKind_List,
                {"640x360", "1280x720"}, "The Video Resolution"),
        answers("VideoCodecBitRate", stream("0/H264/1"), {"2048"}, {"2048"}, RangeKind_Stepped,
                {"64", "4096", "64"}, "The Video Bit Rate"),
        answers("VideoCodecQuality", stream("0/MJPEG/0"), {"50"}, {"50"}, RangeKind_List, {"1", "50", "100"},
                "The Video Quality"),
        answers("VideoCodecKeyFrameInterval", stream("0/H264/0"), {"30"}, {"30"}, RangeKind_Stepped,
                {"1", "150", "1"}, "The Video Key Frame Interval"),
        fails("VideoCodecFrameRate", stream("0/H264/0"), 15, 3, "Invalid value range from the camera"),
        fails("VideoCodecKeyFrameInterval", stream("0/MJPEG/0"), 3, 3, "Property Not Supported"),
        fails("VideoCodecProfile", kCamera0, 3, 3, "property not supported"),
        fails("VideoCodecName", cameraAnd("codec", "H.264"), 13, 3),
        fails("VideoCodecBitRate", stream("0/H264/3"), 15, 3),   // the camera offers three
        fails("VideoCodecQuality", stream("0/MJPEG/1"), 15, 3),  // and one Motion JPEG stream
        fails("VideoCodecBitRate", stream("8/H264/0"), 15, 3),
        fails("VideoCodecBitRate", stream("0/h264/0"), 13, 3),
        fails("VideoCodecBitRate", stream("0/H264"), 13, 3),
        fails("VideoCodecBitRate", kCamera0, 12, 3),
        fails("VideoCodecCount", {{"camera", "-2"}}, 15, 3),
    });
    // Each first read stored the camera's default under its stream's key.
    EXPECT_EQ(rig.stored(InputClass_Video, 0, "H264_1_video_brate"), "2048");
    // Keys have the form <codec>_<index>_video_<setting>. For example, the bit-rate read of
    // "0/H264/1" stored "H264_1_video_brate".
    EXPECT_EQ(rig.stored(InputClass_Video, 0, "H264_2_video_res"), "1280x720");
    EXPECT_EQ(rig.stored(InputClass_Video, 0, "MJPEG_0_video_qual"), "50");
    // No bit-rate read was made for stream 0/H264/0, so nothing was stored for it. Storing happens
    // only on a read.
    EXPECT_FALSE(rig.stored(InputClass_Video, 0, "H264_0_video_brate"));  // not asked for
}

// Writes to an idle stream only store the value. A write to a registered stream also posts the
// no-longer-valid message.
TEST(OrvoControllerGroupsTest, VideoSettingsAreStoredAndAnsweredAndRebuildARunningStream) {
    SRig rig("BX-2120", kGroupsProfile);
    SStream running;
    // This id corresponds to the "live" parameter "0/H264/1" below. Every other stream stays
    // unregistered.
    const SVideoStreamId runningId(0, handler_impl::VideoCodec_H264, 1);
    // The stream is registered before the write, as runVideoStream requires.
    rig.controller->runVideoStream(runningId, running.source);
    const Params idle = cameraAnd("stream", "0/H264/0");
    const Params live = cameraAnd("stream", "0/H264/1");

    // One batch mixes accepted and refused writes. An empty value gives 12, and the read-only
    // count gives 3/3 "Unsupported operation". A codec the camera does not offer gives 15.
    const CVector<CPropertyResponse> written = rig.set({
        valueProperty("VideoCodecFrameRate", idle, {"15"}),
        valueProperty("VideoCodecResolution", live, {"640x360"}),
        valueProperty("VideoCodecBitRate", idle, {}),
        valueProperty("VideoCodecCount", kCamera0, {"2"}),
        valueProperty("VideoCodecBitRate", cameraAnd("stream", "0/MP4V/5"), {"64"}),
    });
    EXPECT_FALSE(written[0].hasError()) << written[0].getError();
    EXPECT_FALSE(written[1].hasError()) << written[1].getError();
    EXPECT_EQ(written[2].getError().getCode(), 12);
    EXPECT_EQ(written[3].getError(), CError(3, 3, "Unsupported operation"));
    EXPECT_EQ(written[4].getError().getCode(), 15);

    // The idle stream's frame rate is stored, with no stream to rebuild.
    EXPECT_EQ(rig.stored(InputClass_Video, 0, "H264_0_video_fps"), "15");
    EXPECT_EQ(rig.stored(InputClass_Video, 0, "H264_1_video_res"), "640x360");
    // Only the live stream's source asked to be rebuilt, because its resolution changed.
    EXPECT_TRUE(running.askedToGo());
    // After the write, the stored 640x360 is answered as the value, while the default stays at the
    // camera's 1280x720.
    expectResponse(answers("VideoCodecResolution", live, {"640x360"}, {"1280x720"}, RangeKind_List,
                           {"640x360", "1280x720"}, "The Video Resolution"),
                   rig.getOne(property("VideoCodecResolution", live)));
}

// Text from the host goes into the camera's encoder commands, so a setting
// takes only its own form.
TEST(OrvoControllerGroupsTest, VideoSettingsRefuseValuesNotOfTheirFormAndStoreNothing) {
    // Every value below is sent in one batch to stream 0/H264/0. These include text with trailing
    // query syntax, empty text, signs, fractions, leading spaces, overflow and resolutions that
    // are not exactly <digits>x<digits>.
    SRig rig("BX-2120", kGroupsProfile);
    const Params stream = cameraAnd("stream", "0/H264/0");
    const std::vector<std::pair<const char*, const char*>> refused = {
        {"VideoCodecBitRate", "1024&reboot=1"}, {"VideoCodecBitRate", ""},       {"VideoCodecQuality", "-5"},
        {"VideoCodecFrameRate", "12.5"},         {"VideoCodecKeyFrameInterval", " 30"},
        {"VideoCodecBitRate", "99999999999"},    {"VideoCodecResolution", "1280x"},
        {"VideoCodecResolution", "x720"},        {"VideoCodecResolution", "1280x720x2"},
        {"VideoCodecResolution", "1280*720"},    {"VideoCodecResolution", "1280"},
        {"VideoCodecBitRate", "20a48"},          {"VideoCodecFrameRate", "1&x=1"},
    };
    CVector<CValueProperty> batch;
    for (const auto& r : refused)
        batch.push_back(valueProperty(r.first, stream, {r.second}));
    const CVector<CPropertyResponse> responses = rig.set(batch);
    for (std::size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(std::string(refused[i].first) + " = '" + refused[i].second + "'");
        // 12 with origin 3 marks a malformed value, unlike 15, which marks a well-formed value
        // that is out of range.
        EXPECT_EQ(responses[i].getError().getCode(), 12);
        EXPECT_EQ(responses[i].getError().getOrigin(), 3);
    }
    // None of stream 0's setting keys was stored by any of the refused writes.
    for (const char* key : {"H264_0_video_brate", "H264_0_video_qual", "H264_0_video_fps",
                            "H264_0_video_kfInterval", "H264_0_video_res"})
        EXPECT_FALSE(rig.stored(InputClass_Video, 0, key)) << key;

    // A well-formed value for the same stream is still taken and stored afterwards.
    EXPECT_FALSE(rig.setOne(valueProperty("VideoCodecResolution", stream, {"1280x720"})).hasError());
    EXPECT_EQ(rig.stored(InputClass_Video, 0, "H264_0_video_res"), "1280x720");
}

// A value of the right form outside what the camera advertises for the
// stream is refused before anything is stored or sent.
TEST(OrvoControllerGroupsTest, VideoSettingsRefuseValuesOutsideTheAdvertisedRange) {
    // These values have the right form, so any refusal here is code 15 and not 12.
    SRig rig("BX-2120", kGroupsProfile);
    const Params stream = cameraAnd("stream", "0/H264/0");
    // The camera advertises resolutions 640x360 and 1280x720, and bit rates stepped from 64 to
    // 4096 in steps of 64. 1920x1080 is not in the list. 0 is below 64. 100 falls between the
    // steps 64 and 128. 100000 is above 4096.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {"VideoCodecResolution", "1920x1080"},
        {"VideoCodecBitRate", "0"},
        {"VideoCodecBitRate", "100"},  // between two steps
        {"VideoCodecBitRate", "100000"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(std::string(r.first) + " = " + r.second);
        const CPropertyResponse response = rig.setOne(valueProperty(r.first, stream, {r.second}));
        EXPECT_EQ(response.getError().getCode(), 15) << response.getError();
        EXPECT_EQ(response.getError().getOrigin(), 3);
    }
    // No setting key was written, so the refusals came before the database.
    EXPECT_FALSE(rig.stored(InputClass_Video, 0, "H264_0_video_res"));
    EXPECT_FALSE(rig.stored(InputClass_Video, 0, "H264_0_video_brate"));
}

// The choice list follows the camera's modes. Two rigs with separate simulators are alive at the
// same time.
TEST(OrvoControllerGroupsTest, LensLabelsAndDayNightModeAsAChoiceOfTheCameraModes) {
    // The hand-written profile gives two modes, with Day as the default.
    SRig twoModes("BX-2120", kGroupsProfile);
    expectBatch(twoModes, {
        answers("LensDayNightMode", kCamera0, {"Day"}, {"Day"}, RangeKind_List, {"Day", "Night"}, "DayNight Mode"),
        answers("LensWdr", kCamera0, {"1"}, {"1"}, RangeKind_List, {"0", "1"}, "Wide Dynamic range"),
    });
    // With no profile given, DP-3320Z uses its shipped profile, which offers Auto as well.
    SRig threeModes("DP-3320Z");
    expectBatch(threeModes, {
        answers("LensDayNightMode", kCamera0, {"Auto"}, {"Auto"}, RangeKind_List, {"Auto", "Day", "Night"},
                "DayNight Mode"),
    });
}

// Audio stream ids have the form input/codec, with no index, so "0/G711mulaw/0" is malformed (13)
// and input 8 is out of range (15). Counts, names and MIME types answer with no default or range.
TEST(OrvoControllerGroupsTest, AudioInputReadsOnTheEncoder) {
    SRig rig("VE-4101");
    expectBatch(rig, {
        answers("AudioInputCount", {}, {"1"}, {}, RangeKind_Empty, {}, "Audio Input Count"),
        fails("AudioInputVolume", {{"input", "0"}}, 3, 3, "Property Not Supported"),  // no volume command
        answers("AudioInputCodecCount", {{"input", "0"}}, {"4"}, {}, RangeKind_Empty, {}, "Audio Codec Count"),
        answers("AudioInputCodecId", {{"input", "0"}, {"index", "1"}}, {"G711alaw"}, {"G711mulaw"}, RangeKind_List,
                {"G711mulaw", "G711alaw", "G726", "AAC"}, "Audio Input Codec ID"),
        answers("AudioInputCodecName", {{"input", "0"}, {"codec", "G711alaw"}}, {"G.711 A-Law"}, {},
                RangeKind_Empty, {}, "Audio Input Codec Name"),
        answers("AudioInputCodecMime", {{"input", "0"}, {"codec", "G711mulaw"}}, {"audio/PCMU"}, {},
                RangeKind_Empty, {}, "Audio Input Codec Mime"),
        answers("AudioInputStream", {{"input", "1"}, {"codec", "G711mulaw"}}, {"1/G711mulaw"}, {}, RangeKind_Empty,
                {}, "Audio Input Stream"),
        answers("AudioInputCodecBitRate", {{"input", "0"}, {"stream", "0/G711mulaw"}}, {"64"}, {"64"},
                RangeKind_List, {"64"}),
        fails("AudioInputCodecBitRate", {{"input", "0"}, {"stream", "8/G711mulaw"}}, 15, 3),
        fails("AudioInputCodecBitRate", {{"input", "0"}, {"stream", "0/G711mulaw/0"}}, 13, 3),
        // G.726 is fixed at 32 kbit/s; the profile reader carries the
        // earlier conditions' bit rates over into the later ones.
        answers("AudioInputCodecBitRate", {{"input", "0"}, {"stream", "0/G726"}}, {"32"}, {"32"}, RangeKind_List,
                {"32", "64"}),
        fails("AudioInputCodecQuality", {{"input", "0"}}, 3, 3, "property not supported"),
        fails("AudioInputCodecName", {{"input", "0"}, {"codec", "G711"}}, 13, 3),
        fails("AudioInputVolume", {{"input", "-1"}}, 15, 3),
    });
    // Audio keys have the form <codec>_audio_<setting>, with no stream index.
    EXPECT_EQ(rig.stored(InputClass_Audio, 0, "G711mulaw_audio_brate"), "64");
    EXPECT_EQ(rig.stored(InputClass_Audio, 0, "G726_audio_brate"), "32");
}

// The nested loops build four cases, name and MIME each for G726 and AAC. All four expect 3/3,
// because these two codecs have neither.
TEST(OrvoControllerGroupsTest, AudioCodecWithoutNameOrMimeAnswersNotSupported) {
    SRig rig("VE-4101");
    std::vector<SCase> cases;
    for (const char* name : {"AudioInputCodecName", "AudioInputCodecMime"})
        for (const char* codec : {"G726", "AAC"})
            cases.push_back(fails(name, {{"input", "0"}, {"codec", codec}}, 3, 3, "Property Not Supported"));
    expectBatch(rig, cases);
}

TEST(OrvoControllerGroupsTest, AudioSettingsAreStoredAndOnlyTheBitRateRebuildsTheStream) {
    SRig rig("VE-4101");
    // Two audio streams on input 0, one per G.711 variant.
    SStream mulaw, alaw;
    rig.controller->runAudioStream(SAudioStreamId(0, handler_impl::AudioCodec_G711MuLaw), mulaw.source);
    rig.controller->runAudioStream(SAudioStreamId(0, handler_impl::AudioCodec_G711ALaw), alaw.source);
    // Bit rate and quality writes are accepted. The volume write has no command behind it. The
    // count is read-only. MP3 is not a codec the controller knows, so that stream id is malformed
    // (13).
    const CVector<CPropertyResponse> written = rig.set({
        valueProperty("AudioInputCodecBitRate", {{"input", "0"}, {"stream", "0/G711mulaw"}}, {"64"}),
        valueProperty("AudioInputCodecQuality", {{"input", "0"}, {"stream", "0/G711alaw"}}, {"5"}),
        valueProperty("AudioInputVolume", {{"input", "0"}}, {"40"}),
        valueProperty("AudioInputCount", {{"input", "0"}}, {"1"}),
        valueProperty("AudioInputCodecBitRate", {{"input", "0"}, {"stream", "0/MP3"}}, {"64"}),
    });
    for (int i : {0, 1})
        EXPECT_FALSE(written[i].hasError()) << i << ": " << written[i].getError();
    // The family has no volume command: the write is refused, not taken.
    EXPECT_EQ(written[2].getError(), CError(3, 3, "Property Not Supported"));
    EXPECT_EQ(written[3].getError(), CError(3, 3, "Unsupported operation"));
    EXPECT_EQ(written[4].getError().getCode(), 13);
    // Both accepted settings are stored, including the quality, which does not rebuild anything.
    EXPECT_EQ(rig.stored(InputClass_Audio, 0, "G711mulaw_audio_brate"), "64");
    EXPECT_EQ(rig.stored(InputClass_Audio, 0, "G711alaw_audio_qual"), "5");
    // Only the stream whose bit rate changed posted the no-longer-valid message. The A-law
    // stream's quality change left it running.
    EXPECT_TRUE(mulaw.askedToGo());
    EXPECT_FALSE(alaw.askedToGo());
}

// The preset count is 8, so valid presets are 0 to 7. Preset "8" fails with 15 and "-1" fails as
// well, while a missing preset parameter gives 12.
TEST(OrvoControllerGroupsTest, PtzReadsAndWrites) {
    SRig rig("BX-2120", kGroupsProfile);
    expectBatch(rig, {
        answers("PtzPanPos", kCamera0, {"0"}, {"0"}, RangeKind_Stepped, {"0", "359", "1"}),
        answers("PtzPresetCount", kCamera0, {"8"}),
        answers("PtzPatternCount", kCamera0, {"4"}),
        answers("PtzPresetList", kCamera0, {}),
        fails("PtzNorthPos", kCamera0, 3, 3, "Property Not Supported"),  // no command reads it
        fails("PtzPresetName", cameraAnd("preset", "8"), 15, 3, "preset is out of range"),
        fails("PtzPresetName", cameraAnd("preset", "-1"), 15, 3),
        fails("PtzPresetName", kCamera0, 12, 3),
        fails("PtzPatternName", cameraAnd("pattern", "1"), 7, 3, "No such pattern"),
        fails("PtzEnabled", kCamera0, 3, 3, "PtzEnabled property is not supported"),
        fails("PtzPort", kCamera0, 3, 3, "not supported"),
        fails("PtzSpeedPan", kCamera0, 3, 3, "not supported"),
    });
    // Writes mix one accepted write (PtzEnabled) with four refusals. A write to a setting the
    // camera lacks gives 3/3. The out-of-range preset gives 15. The read-only count gives 3/3
    // "Unsupported operation". An empty value gives 12.
    const CVector<CPropertyResponse> written = rig.set({
        valueProperty("PtzPanPos", kCamera0, {"90"}),
        valueProperty("PtzEnabled", kCamera0, {"1"}),
        valueProperty("PtzPresetName", cameraAnd("preset", "8"), {"Gate"}),
        valueProperty("PtzPatternCount", kCamera0, {"4"}),
        valueProperty("PtzPanPos", kCamera0, {}),
    });
    // The profile offers pan positions, but no command sets one.
    EXPECT_EQ(written[0].getError(), CError(3, 3, "Property Not Supported"));
    // PtzEnabled is accepted on this camera, but the next line shows nothing is stored for it.
    EXPECT_FALSE(written[1].hasError()) << written[1].getError();
    EXPECT_FALSE(rig.stored(InputClass_Video, 0, "ptz_enabled"));  // not an encoder
    // Preset 8 lies beyond the count of 8 here too.
    EXPECT_EQ(written[2].getError().getCode(), 15);
    EXPECT_EQ(written[3].getError(), CError(3, 3, "Unsupported operation"));
    EXPECT_EQ(written[4].getError().getCode(), 12);
}

// Preset and pattern names are kept in the host database's slot records, so slots are created
// directly before any name is written.
TEST(OrvoControllerGroupsTest, PresetAndPatternNamesGoThroughTheSlotRecords) {
    SRig rig("BX-2120", kGroupsProfile);
    {
        // The context is scoped so it is destroyed before the controller's requests below.
        std::unique_ptr<IDeviceContext> context(rig.host.newContext());
        int preset = -1;
        // A false return means success. The first preset added lands in slot 0.
        ASSERT_FALSE(COrvoCommon::DBAddPreset(context.get(), 0, 8, preset));
        ASSERT_EQ(preset, 0);
        // The second add reuses `preset` and takes the next free slot. The list read below shows
        // "0" and "1".
        ASSERT_FALSE(COrvoCommon::DBAddPreset(context.get(), 0, 8, preset));
        // Adds pattern 2, with 4 passed as the count.
        ASSERT_FALSE(COrvoCommon::DBAddPattern(context.get(), 0, 4, 2));
    }
    // Preset 1 and pattern 2 now have slots, so their names are taken. Preset 3 has no slot and is
    // refused as "No such preset".
    const CVector<CPropertyResponse> written = rig.set({
        valueProperty("PtzPresetName", cameraAnd("preset", "1"), {"Gate"}),
        valueProperty("PtzPatternName", cameraAnd("pattern", "2"), {"Tour"}),
        valueProperty("PtzPresetName", cameraAnd("preset", "3"), {"Nowhere"}),
    });
    EXPECT_FALSE(written[0].hasError()) << written[0].getError();
    EXPECT_FALSE(written[1].hasError()) << written[1].getError();
    EXPECT_EQ(written[2].getError().getDetails(), "No such preset");

    // Preset 0 has a slot but no name, so it answers with an empty string. The pattern name's
    // range of 0 to 3 in steps of 1 gives four patterns.
    expectBatch(rig, {
        answers("PtzPresetList", kCamera0, {"0", "1"}),
        answers("PtzPresetName", cameraAnd("preset", "1"), {"Gate"}),
        answers("PtzPresetName", cameraAnd("preset", "0"), {""}),
        answers("PtzPatternList", kCamera0, {"2"}),
        answers("PtzPatternName", cameraAnd("pattern", "2"), {"Tour"}, {}, RangeKind_Stepped, {"0", "3", "1"}),
    });
}

// On this encoder, PTZ availability is read from "ptz_enabled" in the video input's database. The
// first read stores "0", and PTZ properties stay unsupported until it is set to 1.
TEST(OrvoControllerGroupsTest, EncoderPtzFollowsPtzEnabled) {
    SRig rig("VE-4101");
    expectBatch(rig, {
        answers("PtzEnabled", kCamera0, {"0"}),
        fails("PtzPresetCount", kCamera0, 3, 3, "property not supported"),
        fails("PtzMethods", kCamera0, 3, 3, "property not supported"),
    });
    // The read itself stored the initial value.
    EXPECT_EQ(rig.stored(InputClass_Video, 0, "ptz_enabled"), "0");

    // The write both stores the new value and makes the PTZ properties answer.
    EXPECT_FALSE(rig.setOne(valueProperty("PtzEnabled", kCamera0, {"1"})).hasError());
    EXPECT_EQ(rig.stored(InputClass_Video, 0, "ptz_enabled"), "1");
    // Once PTZ is enabled, the preset count answers 64.
    expectBatch(rig, {
        answers("PtzEnabled", kCamera0, {"1"}),
        answers("PtzPresetCount", kCamera0, {"64"}),
    });
}

} // namespace
} // namespace kestrel
