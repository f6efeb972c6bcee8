// Capability profile reader: values read per group, conditional variants,
// PTZ axis tables, stream URLs, error texts and unreadable files, and every
// profile shipped in the data directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orvolib/orvoXmlProfile.h"
#include "tests/support/tempDir.h"

using kestrel::orvo_utility::COrvoXmlProfile;
using kestrel::orvo_utility::OrvoCamCapabilities;
using kestrel::orvo_utility::SOrvoUrl;
using kestrel::test::CTempDir;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Pair;

namespace {

// Outcome of one load: what initXmlProfile returned, the error text after it, and a copy of the
// capability record, so a test can inspect them after the reader and its scratch file are gone.
struct SLoad {
    bool ok = false;
    std::string err;
    OrvoCamCapabilities caps;
};

// Loads a profile whose Camera element holds body.
SLoad loadProfile(const std::string& body) {
    // The scratch directory and its file are removed when this function returns, so everything a
    // test checks is copied into the result first.
    CTempDir dir;
    // The body is wrapped in a Camera root, the root the reader demands (see the wrong-root case
    // further down), so each case writes only the groups it exercises.
    COrvoXmlProfile profile(dir.write("profile.xml", "<Camera>" + body + "</Camera>"));
    SLoad load;
    // The error text and record are read even when the load fails: several cases expect true
    // together with a non-empty error text, and a failed load still keeps what it read before
    // stopping.
    load.ok = profile.initXmlProfile();
    load.err = profile.getErrMsg();
    load.caps = profile.getCamCaps();
    return load;
}

// A profile that touches every group reader and the stream reader.
const char kFullProfile[] = R"(
  <!-- comments and text between elements are skipped -->
  <UnitProperties>
    <UnitOemName><DefaultValue>Brisa</DefaultValue></UnitOemName>
    <UnitModelName/>
    <UnitFirmwareSupported/>
  </UnitProperties>
  <InterfaceProperties>
    <InterfaceCount><DefaultValue base="1">2</DefaultValue></InterfaceCount>
    <InterfaceMac/>
  </InterfaceProperties>
  <CameraProperties>
    <CameraCount><DefaultValue>1</DefaultValue></CameraCount>
    <CameraMaxStreams><DefaultValue base="0">3</DefaultValue></CameraMaxStreams>
  </CameraProperties>
  <VpaProperties>
    <VpaBrightness>
      <DefaultValue>50</DefaultValue>
      <ValidValues type="list">0,25,,50,75,100,</ValidValues>
    </VpaBrightness>
    <VpaSaturation><DefaultValue>1</DefaultValue></VpaSaturation>
    <Bogus/>
    <LensFocus><DefaultValue>1</DefaultValue></LensFocus>
    <VpaVideoStandard>
      <DefaultValue>ntsc=0</DefaultValue>
      <ValidValues type="map">ntsc=0,pal=1,ntsc=9</ValidValues>
    </VpaVideoStandard>
  </VpaProperties>
  <LensProperties>
    <LensFocus>
      <DefaultValue>auto</DefaultValue>
      <ValidValues type="condition">
        <Condition value="day"><ValidValues type="list">near,far</ValidValues></Condition>
        <Condition value="night"><DefaultValue>far</DefaultValue></Condition>
      </ValidValues>
    </LensFocus>
  </LensProperties>
  <VideoCodecProperties>
    <VideoCodecId><ValidValues>1=h264,2=mjpeg</ValidValues></VideoCodecId>
    <VideoCodecName/>
    <VideoCodecBitRate><DefaultValue>2000</DefaultValue><ValidValues type="list">500,2000</ValidValues></VideoCodecBitRate>
  </VideoCodecProperties>
  <AudioInputProperties>
    <AudioInputCodecId><DefaultValue>g711=0</DefaultValue><ValidValues type="map">g711=0</ValidValues></AudioInputCodecId>
  </AudioInputProperties>
  <PtzProperties>
    <PtzPanPos><DefaultValue>0</DefaultValue><ValidValues type="list">-180,180</ValidValues></PtzPanPos>
    <PtzTiltPos>
      <ValidValues type="condition">
        <Condition value="ceiling"><DefaultValue>0</DefaultValue><ValidValues>-90,0</ValidValues></Condition>
      </ValidValues>
    </PtzTiltPos>
    <PtzPresetCount><DefaultValue base="1">64</DefaultValue></PtzPresetCount>
    <PtzEnabled/>
    <PtzMethods/>
  </PtzProperties>
  <PtzMethods>
    <PtzNudge>
      <RelativePan>1,2,4</RelativePan>
      <RelativeZoom type="condition">
        <Condition value="1"><RelativeZoom>1,2</RelativeZoom></Condition>
        <Condition value="2"><RelativeZoom>3</RelativeZoom></Condition>
      </RelativeZoom>
    </PtzNudge>
    <PtzSpeedFocus><ContinuousFocus>-1,1</ContinuousFocus></PtzSpeedFocus>
    <PtzFlip/>
    <PtzMethods/>
  </PtzMethods>
  <DryContactInputProperties>
    <DryContactInputCount><DefaultValue>2</DefaultValue></DryContactInputCount>
    <DryContactInputState><DefaultValue>open=0</DefaultValue></DryContactInputState>
  </DryContactInputProperties>
  <OsdProperties><OsdTextShow/></OsdProperties>
  <Streams>
    <VideoStream id="1">
      <URL codec="h264">
        <Base>stream1</Base><Param name="a">1</Param><Param name="b">2</Param>
      </URL>
      <URL codec="h264"><Base>ignored-second-codec</Base></URL>
      <URL>
        <Base>any</Base><Protocol port="8080">http</Protocol>
      </URL>
      <URL codec="mjpeg" type="condition">
        <Condition value="2"><Base>mjpeg-2</Base></Condition>
        <Condition value="1"><Base>mjpeg-1</Base></Condition>
        <Condition value="1"><Base>ignored-second-value</Base></Condition>
      </URL>
    </VideoStream>
    <VideoStream id="1"><URL><Base>ignored-second-stream</Base></URL></VideoStream>
    <EventStream id="0"><URL><Base>events</Base></URL></EventStream>
    <Other id="x"/>
  </Streams>
)";

// Shared fixture for kFullProfile: the profile is written and parsed once, and every test in the
// suite reads the same record.
class FullProfile : public testing::Test {
protected:
    // Runs before the first test of the suite. The heap pointer stays set until teardown after the
    // last test, so caps() is valid inside any test body.
    static void SetUpTestSuite() { s_load = new SLoad(loadProfile(kFullProfile)); }
    static void TearDownTestSuite() { delete s_load; }
    const OrvoCamCapabilities& caps() const { return s_load->caps; }
    static SLoad* s_load;
};
SLoad* FullProfile::s_load = nullptr;

// kFullProfile holds an XML comment, an unknown Bogus element, LensFocus inside VpaProperties,
// OsdProperties and an Other stream, and none of these may raise an error.
TEST_F(FullProfile, LoadsWithoutError) {
    EXPECT_TRUE(s_load->ok);
    EXPECT_EQ(s_load->err, "");
}

// Each list starts with its group's element name, then children in file order. Empty elements such
// as UnitModelName and InterfaceMac are listed. UnitFirmwareSupported, VpaSaturation, Bogus, the
// misplaced LensFocus and PtzEnabled are absent, and so is the nested PtzMethods inside
// PtzMethods.
TEST_F(FullProfile, NameListsKeepReadAndKnownNamesOnly) {
    EXPECT_THAT(caps().unitPropertyNames, ElementsAre("UnitProperties", "UnitOemName", "UnitModelName"));
    EXPECT_THAT(caps().interfacePropertyNames, ElementsAre("InterfaceProperties", "InterfaceCount", "InterfaceMac"));
    EXPECT_THAT(caps().vpaPropertyNames, ElementsAre("VpaProperties", "VpaBrightness", "VpaVideoStandard"));
    EXPECT_THAT(caps().videoCodecPropertyNames,
                ElementsAre("VideoCodecProperties", "VideoCodecId", "VideoCodecName", "VideoCodecBitRate"));
    EXPECT_THAT(caps().ptzPropertyNames,
                ElementsAre("PtzProperties", "PtzPanPos", "PtzTiltPos", "PtzPresetCount", "PtzMethods"));
    EXPECT_THAT(caps().ptzMethodNames, ElementsAre("PtzMethods", "PtzNudge", "PtzSpeedFocus", "PtzFlip"));
    EXPECT_THAT(caps().dryContactPropertyNames,
                ElementsAre("DryContactInputProperties", "DryContactInputCount", "DryContactInputState"));
}

// Worked values: the list "0,25,,50,75,100," yields five items because empty items between or
// after commas are dropped. The map "ntsc=0,pal=1,ntsc=9" yields two pairs, with ntsc keeping its
// first value 0. The type field reads 1 for the list and 3 for the map, and VideoCodecId's
// ValidValues has no type attribute yet is read as key=value pairs.
TEST_F(FullProfile, PlainValues) {
    EXPECT_EQ(caps().unitOemName, "Brisa");
    EXPECT_EQ(caps().interfaceCount.base, 1);
    EXPECT_EQ(caps().interfaceCount.count, 2);
    EXPECT_EQ(caps().cameraMaxStreams.count, 3);
    EXPECT_EQ(caps().vpaBrightness.type, 1);
    EXPECT_EQ(caps().vpaBrightness.defaultValue, "50");
    EXPECT_THAT(caps().vpaBrightness.validValues, ElementsAre("0", "25", "50", "75", "100"));
    EXPECT_EQ(caps().vpaVideoStandard.type, 3);
    EXPECT_EQ(caps().vpaVideoStandard.defaultValue, std::make_pair(std::string("ntsc"), std::string("0")));
    EXPECT_THAT(caps().vpaVideoStandard.validValues, ElementsAre(Pair("ntsc", "0"), Pair("pal", "1")));
    EXPECT_THAT(caps().videoCodecId, ElementsAre(Pair("1", "h264"), Pair("2", "mjpeg")));
    EXPECT_EQ(caps().audioInputCodecId.defaultValue.first, "g711");
    EXPECT_EQ(caps().ptzPanPos.defaultValue, 0);
    EXPECT_THAT(caps().ptzPanPos.validValues, ElementsAre(-180, 180));
    EXPECT_EQ(caps().ptzPresetCount.base, 1);
    EXPECT_EQ(caps().ptzPresetCount.count, 64);
    EXPECT_EQ(caps().dryContactInputCount.count, 2);
    EXPECT_EQ(caps().dryContactInputState.defaultValue.second, "0");
}

TEST_F(FullProfile, ConditionalValues) {
    // An unconditional multi-list lands under "none".
    ASSERT_EQ(caps().videoCodecBitRate.count("none"), 1u);
    EXPECT_EQ(caps().videoCodecBitRate.at("none").defaultValue, "2000");
    // Conditions share one working record: night keeps day's valid values,
    // both keep the default given before the conditions.
    const auto& focus = caps().lensFocusByCondition;
    ASSERT_EQ(focus.size(), 2u);
    EXPECT_EQ(focus.at("day").defaultValue, "auto");
    EXPECT_THAT(focus.at("day").validValues, ElementsAre("near", "far"));
    EXPECT_EQ(focus.at("night").defaultValue, "far");
    EXPECT_THAT(focus.at("night").validValues, ElementsAre("near", "far"));
    // The plain record stays as the plain reader left it.
    EXPECT_EQ(caps().lensFocus.defaultValue, "auto");
    EXPECT_THAT(caps().lensFocus.validValues, IsEmpty());
    // The per-condition PtzTiltPos record holds its valid values as strings ("-90", "0"), while
    // the plain ptzPanPos holds integers (-180, 180), so the two records have different value
    // types.
    ASSERT_EQ(caps().ptzTiltPosByCondition.count("ceiling"), 1u);
    EXPECT_THAT(caps().ptzTiltPosByCondition.at("ceiling").validValues, ElementsAre("-90", "0"));
}

// RelativePan fills pan directly. RelativeZoom carries type="condition", so its lists go to
// zoomByCondition, keyed by the integer read from each Condition value, and the plain zoom list
// stays empty.
TEST_F(FullProfile, PtzAxisTables) {
    EXPECT_THAT(caps().ptzNudge.pan, ElementsAre(1, 2, 4));
    EXPECT_THAT(caps().ptzNudge.zoom, IsEmpty());
    // Each condition has its own list.
    EXPECT_THAT(caps().ptzNudge.zoomByCondition, ElementsAre(Pair(1, ElementsAre(1, 2)), Pair(2, ElementsAre(3))));
    // ContinuousFocus inside the PtzSpeedFocus element fills ptzSpeed.focus.
    EXPECT_THAT(caps().ptzSpeed.focus, ElementsAre(-1, 1));
}

// URLs are stored by stream id, then by codec, then by condition value. A URL without a codec is
// filed under "none", and a URL without conditions is filed under key 0. The second h264 URL, the
// second value-1 Condition and the second VideoStream with id 1 are all expected to leave no
// trace.
TEST_F(FullProfile, StreamUrls) {
    const auto& video = caps().videoStreamUrls;
    ASSERT_EQ(video.size(), 1u);
    const auto& codecs = video.at(1);
    // The codecs come out in key order (h264, mjpeg, none), not in file order, where "none" came
    // before mjpeg.
    ASSERT_THAT(codecs, ElementsAre(Pair("h264", testing::_), Pair("mjpeg", testing::_), Pair("none", testing::_)));
    const SOrvoUrl& h264 = codecs.at("h264").at(0);
    EXPECT_EQ(h264.baseUrl, "stream1");
    EXPECT_THAT(h264.params, ElementsAre(Pair("a", "1"), Pair("b", "2")));
    // This URL has no Protocol element, so the expected protocol and port are rtsp and 554. The
    // "none" URL takes http and 8080 from its Protocol element and its port attribute.
    EXPECT_EQ(h264.protocol, "rtsp");
    EXPECT_EQ(h264.port, "554");
    const SOrvoUrl& any = codecs.at("none").at(0);
    EXPECT_EQ(any.protocol, "http");
    EXPECT_EQ(any.port, "8080");
    const auto& mjpeg = codecs.at("mjpeg");
    ASSERT_EQ(mjpeg.size(), 2u);
    EXPECT_EQ(mjpeg.at(1).baseUrl, "mjpeg-1");
    EXPECT_EQ(mjpeg.at(2).baseUrl, "mjpeg-2");
    // Id 0 is accepted for an event stream, just as it is for an unconditional URL key.
    EXPECT_EQ(caps().eventStreamUrls.at(0).at("none").at(0).baseUrl, "events");
    // The profile has no AudioStream, so the table stays empty rather than gaining a default
    // entry.
    EXPECT_THAT(caps().audioStreamUrls, IsEmpty());
}

// One failure case: body goes inside the Camera root, loads is the result initXmlProfile must
// give, and err is the exact error text, matched byte for byte.
struct SErrorCase {
    const char* body;
    bool loads;
    const char* err;
};

class ProfileErrors : public testing::TestWithParam<SErrorCase> {};

// Each case is loaded through loadProfile, so the case's XML must be well formed on its own once
// the Camera root wraps it.
TEST_P(ProfileErrors, ReportTheElementAndReason) {
    SLoad load = loadProfile(GetParam().body);
    EXPECT_EQ(load.ok, GetParam().loads);
    EXPECT_EQ(load.err, GetParam().err);
}

// Worked texts: an empty default ends in " !!", but CameraCount's empty default with a base
// attribute has no " !!". ",," in a list leaves no items and counts as empty. A condition with no
// Condition children gives "::condition". In a map, "@1" is the zero-based position of the bad
// item ("off" in "on=1,off"). A VideoStream without an id prints an empty id between the brackets.
// A non-numeric Condition value such as 'near' or 'day' is rejected, and a later plain URL does
// not make up for it.
INSTANTIATE_TEST_SUITE_P(
    ValueReaders, ProfileErrors,
    testing::Values(
        SErrorCase{"<VpaProperties><VpaBrightness><DefaultValue/></VpaBrightness></VpaProperties>", false,
                   "error processing VpaBrightness::DefaultValue is empty !!"},
        SErrorCase{"<VpaProperties><VpaContrast><ValidValues type='list'>,,</ValidValues></VpaContrast>"
                   "</VpaProperties>",
                   false, "error processing VpaContrast::ValidValues is empty !!"},
        SErrorCase{"<VpaProperties><VpaHue><ValidValues type='condition'/></VpaHue></VpaProperties>", false,
                   "error processing VpaHue::condition"},
        SErrorCase{"<VpaProperties><VpaVideoStandard><DefaultValue>ntsc</DefaultValue></VpaVideoStandard>"
                   "</VpaProperties>",
                   false, "error processing VpaVideoStandard::invalid DefaultValue( ntsc )"},
        SErrorCase{"<VpaProperties><VpaInterlaced><ValidValues>,</ValidValues></VpaInterlaced></VpaProperties>",
                   false, "error processing VpaInterlaced::invalid ValidValues( , )"},
        SErrorCase{"<VpaProperties><VpaInterlaced><ValidValues>on=1,off</ValidValues></VpaInterlaced>"
                   "</VpaProperties>",
                   false, "error processing VpaInterlaced::invalid ValidValues @1:( off )"},
        SErrorCase{"<CameraProperties><CameraCount><DefaultValue base='1'/></CameraCount></CameraProperties>",
                   false, "error processing CameraCount::DefaultValue is empty"},
        SErrorCase{"<InterfaceProperties><InterfaceCount><DefaultValue>two</DefaultValue></InterfaceCount>"
                   "</InterfaceProperties>",
                   false, "error processing InterfaceCount::invalid DefaultValue( two )"},
        SErrorCase{"<VideoCodecProperties><VideoCodecId><ValidValues>1=h264,2</ValidValues></VideoCodecId>"
                   "</VideoCodecProperties>",
                   false, "error processing VideoCodecId::invalid ValidValues @1:( 2 )"},
        SErrorCase{"<LensProperties><LensIris><ValidValues type='condition'><Condition value='a'>"
                   "<DefaultValue/></Condition></ValidValues></LensIris></LensProperties>",
                   false, "error processing LensIris::DefaultValue is empty !!"},
        // Audio, PTZ and dry-contact failures set the text but the load goes on.
        SErrorCase{"<AudioInputProperties><AudioInputCodecId><DefaultValue>g711</DefaultValue>"
                   "</AudioInputCodecId></AudioInputProperties>",
                   true, "error processing AudioInputCodecId::invalid DefaultValue( g711 )"},
        SErrorCase{"<PtzProperties><PtzPanPos><DefaultValue>x</DefaultValue></PtzPanPos></PtzProperties>", true,
                   "error processing PtzPanPos::invalid DefaultValue( x )"},
        SErrorCase{"<PtzProperties><PtzZoomPos><ValidValues>1,wide</ValidValues></PtzZoomPos></PtzProperties>",
                   true, "error processing PtzZoomPos::invalid ValidValues @1:( wide )"},
        SErrorCase{"<DryContactInputProperties><DryContactInputState><ValidValues>open</ValidValues>"
                   "</DryContactInputState></DryContactInputProperties>",
                   true, "error processing DryContactInputState::invalid ValidValues @0:( open )"},
        // Only the last axis of PtzNudge or PtzSpeed decides.
        SErrorCase{"<PtzMethods><PtzNudge><RelativePan>,</RelativePan><RelativeIris>1</RelativeIris></PtzNudge>"
                   "</PtzMethods>",
                   true, ""},
        SErrorCase{"<PtzMethods><PtzSpeed><ContinuousZoom>,</ContinuousZoom></PtzSpeed></PtzMethods>", true,
                   "error processing PtzSpeed::ValidValues is empty !!"},
        SErrorCase{"<PtzMethods><PtzSpeed><ContinuousZoom type='condition'><Condition value='near'/>"
                   "</ContinuousZoom></PtzSpeed></PtzMethods>",
                   true, "error processing PtzSpeed::invalid Condition value( near )"},
        SErrorCase{"<Streams><VideoStream><URL><Base>s</Base></URL></VideoStream></Streams>", false,
                   "error processing VideoStream::invalid id(  )"},
        SErrorCase{"<Streams><AudioStream id='1'><URL type='condition'><Condition value='day'/></URL>"
                   "<URL><Base>plain</Base></URL></AudioStream></Streams>",
                   false, "error processing AudioStream::invalid Condition value( day )"}));

// AudioInputVolume's empty default stops the audio group. Its own name is still listed, but the
// later AudioInputCodecName is not. Because audio failures are not fatal, the VpaProperties group
// that follows is still read and the load returns true.
TEST(ProfileGroups, AFailureStopsItsGroupOnly) {
    SLoad load = loadProfile(
        "<AudioInputProperties>"
        "<AudioInputCount><DefaultValue>1</DefaultValue></AudioInputCount>"
        "<AudioInputVolume><DefaultValue/></AudioInputVolume>"
        "<AudioInputCodecName/>"
        "</AudioInputProperties>"
        "<VpaProperties><VpaHue><DefaultValue>5</DefaultValue></VpaHue></VpaProperties>");
    EXPECT_TRUE(load.ok);
    EXPECT_EQ(load.err, "error processing AudioInputVolume::DefaultValue is empty !!");
    EXPECT_EQ(load.caps.audioInputCount.count, 1);
    EXPECT_THAT(load.caps.audioInputPropertyNames,
                ElementsAre("AudioInputProperties", "AudioInputCount", "AudioInputVolume"));
    EXPECT_EQ(load.caps.vpaHue.defaultValue, "5");
}

// A Vpa failure ends the whole load. The unit group read before it is kept, and VpaHue is listed
// even though it failed. The camera group after it is never reached, so its name list stays empty.
TEST(ProfileGroups, AFailedLoadKeepsWhatWasRead) {
    SLoad load = loadProfile(
        "<UnitProperties><UnitOemName><DefaultValue>Kept</DefaultValue></UnitOemName></UnitProperties>"
        "<VpaProperties><VpaHue><DefaultValue/></VpaHue></VpaProperties>"
        "<CameraProperties><CameraCount><DefaultValue>1</DefaultValue></CameraCount></CameraProperties>");
    EXPECT_FALSE(load.ok);
    EXPECT_EQ(load.caps.unitOemName, "Kept");
    EXPECT_THAT(load.caps.vpaPropertyNames, ElementsAre("VpaProperties", "VpaHue"));
    EXPECT_THAT(load.caps.cameraPropertyNames, IsEmpty());
}

// Each unreadable case must fail, write its message to stderr and store it as the exact error
// text, leaving the record empty. A missing file, text that is not XML and a truncated document
// all give the same message, trailing space included.
TEST(ProfileFile, UnreadableProfilesFailAndSayWhy) {
    struct Case {
        const char* name;
        const char* content;  // null: no file
        const char* message;
    } cases[] = {
        {"missing", nullptr, "Document not parsed successfully. "},
        {"not xml", "VpaHue=5", "Document not parsed successfully. "},
        {"truncated", "<Camera><VpaProperties>", "Document not parsed successfully. "},
        {"wrong root", "<Model><VpaProperties/></Model>", "document of the wrong type, root node != Camera"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        // The path is built by hand because write() is skipped in the missing case, so the file
        // never exists there.
        const std::string path = dir.path() + "/profile.xml";
        if (c.content) dir.write("profile.xml", c.content);
        COrvoXmlProfile profile(path);
        // Capture starts just before the load, so only what initXmlProfile writes is compared, and
        // each capture is read once per loop pass.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(profile.initXmlProfile());
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.message));
        EXPECT_EQ(profile.getErrMsg(), c.message);
        EXPECT_THAT(profile.getCamCaps().vpaPropertyNames, IsEmpty());
    }
}

// After a successful load, the file is deleted and initXmlProfile is called again. It still
// returns true with no error text, and the name list is not doubled, so the second call neither
// rereads the file nor appends to the record.
TEST(ProfileFile, ALoadedProfileIsNotReadAgain) {
    CTempDir dir;
    const std::string path =
        dir.write("profile.xml", "<Camera><VpaProperties><VpaHue><DefaultValue>5</DefaultValue></VpaHue>"
                                 "</VpaProperties></Camera>");
    COrvoXmlProfile profile(path);
    ASSERT_TRUE(profile.initXmlProfile());
    std::filesystem::remove(path);
    EXPECT_TRUE(profile.initXmlProfile());
    EXPECT_EQ(profile.getErrMsg(), "");
    EXPECT_THAT(profile.getCamCaps().vpaPropertyNames, ElementsAre("VpaProperties", "VpaHue"));
}

// Constructing the reader does not touch the file: before initXmlProfile the record holds zeros
// and empty containers, even for a path that does not exist.
TEST(ProfileFile, AnUnreadProfileHasAnEmptyRecord) {
    OrvoCamCapabilities caps = COrvoXmlProfile("/nonexistent/profile.xml").getCamCaps();
    EXPECT_THAT(caps.unitPropertyNames, IsEmpty());
    EXPECT_EQ(caps.cameraCount.base, 0);
    EXPECT_EQ(caps.cameraCount.count, 0);
    EXPECT_EQ(caps.vpaBrightness.type, 0);
    EXPECT_EQ(caps.ptzPanPos.defaultValue, 0);
    EXPECT_THAT(caps.videoStreamUrls, IsEmpty());
}

// Every capability profile shipped with the plug-in loads cleanly.
TEST(ShippedProfiles, AllLoadWithoutError) {
    namespace fs = std::filesystem;
    // BRISA_DATA_DIR is a build-time macro, and the test is skipped when the directory is absent
    // from this machine.
    if (!fs::is_directory(BRISA_DATA_DIR)) GTEST_SKIP() << "no data directory";
    for (const fs::directory_entry& entry : fs::directory_iterator(BRISA_DATA_DIR)) {
        const fs::path& path = entry.path();
        // Only regular .xml files count. orvo_model_list.xml is left out because this test does
        // not treat it as a capability profile.
        if (!entry.is_regular_file() || path.extension() != ".xml" || path.filename() == "orvo_model_list.xml")
            continue;
        // Names the file in any failure message, since one loop covers every profile.
        SCOPED_TRACE(path.string());
        // A fresh reader for each file, so one profile's error text or record cannot carry over
        // into the next.
        COrvoXmlProfile profile(path.string());
        EXPECT_TRUE(profile.initXmlProfile());
        EXPECT_EQ(profile.getErrMsg(), "");
    }
}

} // namespace
