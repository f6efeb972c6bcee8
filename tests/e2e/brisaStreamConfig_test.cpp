// The camera's encoder brought in line with the host's stored stream
// settings, against the simulated camera's encoder state; and the codec
// reads that report the settings stored in the host's SQLite database.
#include "brisa/brisaCamera.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/brisaTestCamera.h"

namespace kestrel {
namespace test {
namespace {

using brisa_camera::Condition;
using brisa_camera::SCodecProperty;
using handler_impl::SVideoStreamId;
using handler_impl::VideoCodec;
using handler_impl::VideoCodec_H264;
using handler_impl::VideoCodec_MJPEG;
using handler_impl::VideoCodec_MPEG4;
using orvo_camera_base::CStringList;
using orvo_camera_base::KRAPI_VALUE_TYPE;
using orvo_camera_base::SOrvoVidValsInDb;
using Strings = std::vector<std::string>;

// Each expected error is compared with EXPECT_EQ against what the camera code returns, so its two
// numbers and its text must match exactly.
const CError kSuccess = CError::Success();
const CError kRefused(7, 4, "Unable to get \"ok\",; Invalid response from the camera.");
const CError kStreamUrlFailed(2, 3, "Set or Get the video codec property failed!");
const CError kNotSupported(3, 3, "Property Not Supported");
const CError kUnread(2, 0, "failed to read input db");

// The read of profile 1's encoder configuration. Every comparison starts with it, and a profile
// that carries two streams gets it once more before the comparison reads.
const char* const kEncodeRead = "/cgi-bin/get?image.encode.profile1.encode";
// Camera 0, stream 0, H264. The codec, not the index, picks the camera's stream1 prefix.
const SVideoStreamId kH264Stream(0, VideoCodec_H264, 0);
// Camera 0, stream 0, MJPEG. The codec maps this to the camera's stream2 settings.
const SVideoStreamId kJpegStream(0, VideoCodec_MJPEG, 0);

// What the simulated camera encodes at start, per camera stream.
SOrvoVidValsInDb cameraValues(VideoCodec codec) {
    // The aggregate fields run frame rate, resolution, quality, key frame interval, bit rate. That
    // is the order the "all differ" case and the defaults test depend on.
    if (codec == VideoCodec_MJPEG)
        return SOrvoVidValsInDb{"15", "720x576", "50", "15", "2048"};
    return SOrvoVidValsInDb{"30", "1920x1080", "50", "30", "4096"};
}

// The reads of every comparison: the encoder configuration, then bit rate,
// frame rate, GOP and JPEG level of the codec's camera stream.
Strings comparisonReads(VideoCodec codec) {
    // MJPEG reads go to stream2 and every other codec reads stream1. For example, H264 yields
    // "/cgi-bin/get?image.encode.profile1.stream1.frame_rate".
    const std::string prefix = std::string("/cgi-bin/get?image.encode.profile1.stream") +
                               (codec == VideoCodec_MJPEG ? "2" : "1") + ".";
    return {kEncodeRead, prefix + "h264_cbr_bitrate", prefix + "frame_rate", prefix + "h264_gop",
            prefix + "mjpg_quality_level"};
}

// A profile that already carries two streams is read once more first.
Strings startReads(VideoCodec codec) {
    // The simulator starts with a two-stream profile, so tests that begin from defaults expect the
    // encoder read twice before the setting reads.
    Strings reads = comparisonReads(codec);
    reads.insert(reads.begin(), kEncodeRead);
    return reads;
}

// The first list is taken by value, so the caller's list is left unchanged and the result is a
// plus b in order.
Strings concat(Strings a, const Strings& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A one-entry encoder configuration gets the MJPEG entry appended on the first comparison of each
// camera object. Later comparisons of the same object leave the configuration alone.
TEST(BrisaStreamConfigTest, SingleStreamProfileIsExtendedOncePerCamera) {
    const char* const extend = "/cgi-bin/set?image.encode.profile1.encode=1920x1080/h264,720x576/mjpeg";
    CTestCamera first;
    CTestCamera second;
    // Two fresh camera objects both extend, which shows the once-only behaviour is kept per camera
    // object.
    for (CTestCamera* camera : {&first, &second}) {
        camera->setCameraValue("image.encode.profile1.encode", "1920x1080/h264");
        SOrvoVidValsInDb values = cameraValues(VideoCodec_H264);
        EXPECT_EQ(camera->camera().CompareVideoCodecProperty(values, kH264Stream), kSuccess);
        // The expected order is: encoder read, the extending set, then the full comparison reads,
        // which begin with another encoder read.
        EXPECT_EQ(camera->received(), concat({kEncodeRead, extend}, comparisonReads(VideoCodec_H264)));
        EXPECT_EQ(camera->cameraValue("image.encode.profile1.encode"), "1920x1080/h264,720x576/mjpeg");
    }

    // Later starts of the same camera leave its profile's stream count alone.
    first.setCameraValue("image.encode.profile1.encode", "1920x1080/h264");
    // Same object, profile set back to one stream. The expected requests below are the plain
    // comparison reads, with neither the extending set nor the extra leading encoder read.
    SOrvoVidValsInDb values = cameraValues(VideoCodec_H264);
    EXPECT_EQ(first.camera().CompareVideoCodecProperty(values, kH264Stream), kSuccess);
    EXPECT_EQ(first.received(), comparisonReads(VideoCodec_H264));
    EXPECT_EQ(first.cameraValue("image.encode.profile1.encode"), "1920x1080/h264");
}

// Each case starts from the camera's own values, changes some fields, and expects writes for
// exactly the changed settings after the start reads.
TEST(BrisaStreamConfigTest, OnlySettingsThatDifferAreWritten) {
    const std::string stream1 = "/cgi-bin/set?image.encode.profile1.stream1.";
    struct SCase {
        const char* name;
        VideoCodec codec;
        std::function<void(SOrvoVidValsInDb&)> change;
        Strings writes;
        // Optional starting level for the simulated JPEG quality. It is set on stream1 only, which
        // the H264 cases use.
        const char* cameraQuality;  // the camera's level before the start, null to keep "mid"
    };
    // Quality maps 1 to "low", 100 to "high" and any other number to "mid". A resolution change
    // rewrites the whole encoder configuration, keeping the other stream's entry as it stands.
    const SCase cases[] = {
        {"h264 matches", VideoCodec_H264, [](SOrvoVidValsInDb&) {}, {}, nullptr},
        {"mjpeg matches", VideoCodec_MJPEG, [](SOrvoVidValsInDb&) {}, {}, nullptr},
        {"h264 resolution", VideoCodec_H264, [](SOrvoVidValsInDb& v) { v.resolution = "1280x720"; },
         {"/cgi-bin/set?image.encode.profile1.encode=1280x720/h264,720x576/mjpeg"}, nullptr},
        {"mjpeg resolution", VideoCodec_MJPEG, [](SOrvoVidValsInDb& v) { v.resolution = "640x480"; },
         {"/cgi-bin/set?image.encode.profile1.encode=1920x1080/h264,640x480/mjpeg"}, nullptr},
        {"bit rate", VideoCodec_H264, [](SOrvoVidValsInDb& v) { v.bitRate = "2048"; },
         {stream1 + "h264_cbr_bitrate=2048"}, nullptr},
        {"frame rate", VideoCodec_H264, [](SOrvoVidValsInDb& v) { v.frameRate = "15"; },
         {stream1 + "frame_rate=15"}, nullptr},
        {"gop", VideoCodec_H264, [](SOrvoVidValsInDb& v) { v.keyFrameInterval = "60"; }, {stream1 + "h264_gop=60"},
         nullptr},
        {"quality low", VideoCodec_H264, [](SOrvoVidValsInDb& v) { v.quality = "1"; },
         {stream1 + "mjpg_quality_level=low"}, nullptr},
        {"mjpeg quality high", VideoCodec_MJPEG, [](SOrvoVidValsInDb& v) { v.quality = "100"; },
         {"/cgi-bin/set?image.encode.profile1.stream2.mjpg_quality_level=high"}, nullptr},
        // Any quality but 1 and 100 stands for the middle level.
        {"quality 70 is mid", VideoCodec_H264, [](SOrvoVidValsInDb& v) { v.quality = "70"; }, {}, nullptr},
        {"quality 50 at mid", VideoCodec_H264, [](SOrvoVidValsInDb& v) { v.quality = "50"; }, {}, nullptr},
        {"quality 75 at low", VideoCodec_H264, [](SOrvoVidValsInDb& v) { v.quality = "75"; },
         {stream1 + "mjpg_quality_level=mid"}, "low"},
        {"all differ",
         VideoCodec_H264,
         [](SOrvoVidValsInDb& v) { v = SOrvoVidValsInDb{"20", "640x360", "100", "45", "1024"}; },
         {"/cgi-bin/set?image.encode.profile1.encode=640x360/h264,720x576/mjpeg", stream1 + "h264_cbr_bitrate=1024",
          stream1 + "frame_rate=20", stream1 + "h264_gop=45", stream1 + "mjpg_quality_level=high"},
         nullptr},
    };
    // Each case gets a fresh camera, so the writes of one case never become the starting state of
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTestCamera camera;
        // Null keeps the simulator's default level. The "quality 75 at low" case starts at low so
        // that 75, meaning mid, has something to change.
        if (c.cameraQuality)
            camera.setCameraValue("image.encode.profile1.stream1.mjpg_quality_level", c.cameraQuality);
        const SVideoStreamId stream(0, c.codec, 0);
        SOrvoVidValsInDb values = cameraValues(c.codec);
        c.change(values);
        // A copy of the wanted settings, used to show that a comparison whose writes are accepted
        // leaves the caller's bit rate and resolution as requested.
        const SOrvoVidValsInDb wanted = values;

        // Comparison returns success whether or not writes were needed.
        EXPECT_EQ(camera.camera().CompareVideoCodecProperty(values, stream), kSuccess);
        // The writes come after all reads. For "all differ", resolution goes first, then bit rate,
        // frame rate, GOP and quality.
        EXPECT_EQ(camera.received(), concat(startReads(c.codec), c.writes));
        EXPECT_EQ(values.bitRate, wanted.bitRate);
        EXPECT_EQ(values.resolution, wanted.resolution);

        // The camera took every write: the next start writes nothing.
        EXPECT_EQ(camera.camera().CompareVideoCodecProperty(values, stream), kSuccess);
        // The second comparison sends only the start reads, which proves the simulator kept each
        // value written the first time.
        EXPECT_EQ(camera.received(), startReads(c.codec));
    }
}

// When the camera refuses one write, the comparison stops there. It rereads that setting, puts the
// camera's value into the caller's struct and returns an error, and a stream URL for the same
// settings then fails.
TEST(BrisaStreamConfigTest, RefusedWriteIsReadBackAndFailsTheStream) {
    const std::string stream1 = "/cgi-bin/set?image.encode.profile1.stream1.";
    const std::string read1 = "/cgi-bin/get?image.encode.profile1.stream1.";
    struct SCase {
        const char* name;
        std::function<void(SOrvoVidValsInDb&)> change;
        std::string write;
        std::string reread;
        CError result;
        std::function<CString(const SOrvoVidValsInDb&)> field;
        // The value expected in the caller's struct after the reread, as the camera still holds
        // it.
        const char* cameraValue;
    };
    // The quality case reads back "mid" from the camera, which reaches the struct as 50.
    const SCase cases[] = {
        {"bit rate above the camera's range", [](SOrvoVidValsInDb& v) { v.bitRate = "99999"; },
         stream1 + "h264_cbr_bitrate=99999", read1 + "h264_cbr_bitrate", kRefused,
         [](const SOrvoVidValsInDb& v) { return v.bitRate; }, "4096"},
        {"frame rate above the standard's", [](SOrvoVidValsInDb& v) { v.frameRate = "60"; },
         stream1 + "frame_rate=60", read1 + "frame_rate", kRefused,
         [](const SOrvoVidValsInDb& v) { return v.frameRate; }, "30"},
        {"gop too long", [](SOrvoVidValsInDb& v) { v.keyFrameInterval = "500"; }, stream1 + "h264_gop=500",
         read1 + "h264_gop", kRefused, [](const SOrvoVidValsInDb& v) { return v.keyFrameInterval; }, "30"},
        {"resolution the encoder lacks", [](SOrvoVidValsInDb& v) { v.resolution = "1234x567"; },
         "/cgi-bin/set?image.encode.profile1.encode=1234x567/h264,720x576/mjpeg", kEncodeRead, kRefused,
         [](const SOrvoVidValsInDb& v) { return v.resolution; }, "1920x1080"},
        {"quality write failing", [](SOrvoVidValsInDb& v) { v.quality = "100"; },
         stream1 + "mjpg_quality_level=high", read1 + "mjpg_quality_level", CError(2, 4, "CGI request failed !!"),
         [](const SOrvoVidValsInDb& v) { return v.quality; }, "50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTestCamera camera;
        // Added in every case, but only the quality case sends this write, so only that case sees
        // the status 500 failure.
        camera.simulator().faults().add(stream1 + "mjpg_quality_level=high", SFault::withStatus(500));
        SOrvoVidValsInDb values = cameraValues(VideoCodec_H264);
        c.change(values);
        // The copy keeps the refused setting. The comparison below overwrites values with the
        // camera's reading, and the URL attempt should meet the same refusal.
        SOrvoVidValsInDb forUrl = values;

        EXPECT_EQ(camera.camera().CompareVideoCodecProperty(values, kH264Stream), c.result);
        // Exactly one write and its reread follow the start reads: nothing after the refused write
        // is sent. The resolution case rereads through the encoder configuration.
        EXPECT_EQ(camera.received(), concat(startReads(VideoCodec_H264), {c.write, c.reread}));
        EXPECT_EQ(c.field(values), c.cameraValue);
        // For GOP the camera code logs the camera's GOP beside the stored key frame interval after
        // the reread.
        if (c.write.find("h264_gop") != std::string::npos) {
            EXPECT_NE(camera.log().find("Test gop:gop = 30,keyFrameIntervalInDb=30"), std::string::npos)
                << camera.log();
        }

        // A sentinel that shows a failed URL request leaves the output string untouched.
        std::string url = "untouched";
        // getVideoStreamUrl runs the comparison first and maps its failure to kStreamUrlFailed.
        EXPECT_EQ(camera.camera().getVideoStreamUrl(forUrl, kH264Stream, 0, url), kStreamUrlFailed);
        EXPECT_EQ(url, "untouched");
        // Drains the URL attempt's requests without checking them.
        camera.received();
    }
}

// An unknown JPEG level ends the comparison during the reads. The bit rate, which differs (2048
// against 4096), is never written, so the camera still holds 4096.
TEST(BrisaStreamConfigTest, JpegLevelOutsideTheQualityMapEndsBeforeAnyWrite) {
    CTestCamera camera;
    // The injected answer keeps the camera's response form but names a level outside the quality
    // map.
    camera.simulator().faults().add("/cgi-bin/get?image.encode.profile1.stream1.mjpg_quality_level",
                                    SFault::withBody("\"ok\",\"ultra\",\n"));
    SOrvoVidValsInDb values = cameraValues(VideoCodec_H264);
    values.bitRate = "2048";
    EXPECT_EQ(camera.camera().CompareVideoCodecProperty(values, kH264Stream),
              CError(15, 3, "invalid Quality map range"));
    // Only reads were sent, so all settings are read and checked before any write.
    EXPECT_EQ(camera.received(), startReads(VideoCodec_H264));
    EXPECT_EQ(camera.cameraValue("image.encode.profile1.stream1.h264_cbr_bitrate"), "4096");
}

// Stored settings become parts of camera commands: one that is not a plain
// number (or WIDTHxHEIGHT) could carry further parameters, so nothing is sent.
TEST(BrisaStreamConfigTest, StoredValueNotOfItsFormSendsNothing) {
    // Each case breaks one stored setting. The property name is used to build the expected error
    // text.
    struct SCase {
        std::function<void(SOrvoVidValsInDb&)> change;
        const char* property;
    };
    const SCase cases[] = {
        {[](SOrvoVidValsInDb& v) { v.bitRate = "2048&image.exposure.mode=manual"; }, "VideoCodecBitRate"},
        {[](SOrvoVidValsInDb& v) { v.bitRate = "-1"; }, "VideoCodecBitRate"},
        {[](SOrvoVidValsInDb& v) { v.bitRate = "20a48"; }, "VideoCodecBitRate"},
        {[](SOrvoVidValsInDb& v) { v.frameRate = "1&x=1"; }, "VideoCodecFrameRate"},
        {[](SOrvoVidValsInDb& v) { v.resolution = "1280x720&lens.focus_mode=manual"; }, "VideoCodecResolution"},
        {[](SOrvoVidValsInDb& v) { v.resolution = "1280 x720"; }, "VideoCodecResolution"},
        {[](SOrvoVidValsInDb& v) { v.resolution = "1280x"; }, "VideoCodecResolution"},
        {[](SOrvoVidValsInDb& v) { v.frameRate = "15 "; }, "VideoCodecFrameRate"},
        {[](SOrvoVidValsInDb& v) { v.keyFrameInterval = ""; }, "VideoCodecKeyFrameInterval"},
        {[](SOrvoVidValsInDb& v) { v.quality = "50&x"; }, "VideoCodecQuality"},
    };
    // One camera serves every case. The check after the loop shows that no case reached the
    // camera's other settings.
    CTestCamera camera;
    for (const auto& c : cases) {
        // Each case starts from values the camera would accept, so only the broken field can cause
        // the error.
        SOrvoVidValsInDb values = cameraValues(VideoCodec_H264);
        c.change(values);
        SCOPED_TRACE(values.bitRate.str() + "|" + values.resolution.str() + "|" + values.frameRate.str());
        // The error text is built from the property, for example "invalid VideoCodecBitRate
        // range".
        const CError outOfRange(15, 3, std::string("invalid ") + c.property + " range");
        // Validation runs before any request: neither comparison nor URL sends even the encoder
        // read.
        EXPECT_EQ(camera.camera().CompareVideoCodecProperty(values, kH264Stream), outOfRange);
        std::string url;
        EXPECT_EQ(camera.camera().getVideoStreamUrl(values, kH264Stream, 0, url), kStreamUrlFailed);
        EXPECT_EQ(camera.received(), Strings{});
    }
    // The exposure mode keeps the simulator's default, so the text appended to the bit rate never
    // became a parameter.
    EXPECT_EQ(camera.cameraValue("image.exposure.mode"), "auto");
}

TEST(BrisaStreamConfigTest, StreamUrlFollowsASuccessfulComparison) {
    CTestCamera camera;
    // Frame rate 25 against the camera's 30 forces exactly one write before the URL is built.
    SOrvoVidValsInDb values = cameraValues(VideoCodec_H264);
    values.frameRate = "25";
    std::string url;
    EXPECT_EQ(camera.camera().getVideoStreamUrl(values, kH264Stream, 0, url), kSuccess);
    // No credentials in the URL; the profile's port replaces the address's.
    const std::string address = camera.simulator().address();
    // Only the host part of the simulator's "host:port" address is kept, and the profile's port
    // 554 and path follow.
    EXPECT_EQ(url, "rtsp://" + address.substr(0, address.find(':')) + ":554/stream1");
    EXPECT_EQ(camera.received(),
              concat(startReads(VideoCodec_H264), {"/cgi-bin/set?image.encode.profile1.stream1.frame_rate=25"}));

    // A camera stream the profile has no URL for asks the camera nothing.
    EXPECT_EQ(camera.camera().getVideoStreamUrl(values, kH264Stream, 5, url), kNotSupported);
    EXPECT_EQ(camera.received(), Strings{});
}

// A malformed encoder answer or a failed encoder read ends the comparison with its own error. An
// unsupported codec is refused only after the encoder reads.
TEST(BrisaStreamConfigTest, MalformedEncoderAnswersAndCodecsEndTheComparison) {
    CTestCamera camera;
    SOrvoVidValsInDb values = cameraValues(VideoCodec_H264);
    // A differing resolution means the comparison would need to rebuild the encoder configuration.
    values.resolution = "1280x720";

    // Entries without the "/codec" part fail to parse, giving the "range" error.
    camera.simulator().faults().add(kEncodeRead, SFault::withBody("\"ok\",\"1920x1080,720x576\",\n"));
    EXPECT_EQ(camera.camera().CompareVideoCodecProperty(values, kH264Stream),
              CError(15, 3, "invalid encoder configuration range"));
    camera.simulator().faults().add(kEncodeRead, SFault::withStatus(500));
    EXPECT_EQ(camera.camera().CompareVideoCodecProperty(values, kH264Stream),
              CError(2, 3, "Get stream config structure failed!"));
    // The two failing comparisons together sent nothing beyond encoder reads: no setting reads and
    // no writes.
    EXPECT_EQ(camera.received(), (Strings{kEncodeRead, kEncodeRead, kEncodeRead}));

    // With the fault gone the profile answers with two streams again, so the next comparison makes
    // its two encoder reads before checking the codec.
    camera.simulator().faults().remove(kEncodeRead);
    // MPEG4 has no camera stream in this profile and returns "Invalid codec type".
    EXPECT_EQ(camera.camera().CompareVideoCodecProperty(values, SVideoStreamId(0, VideoCodec_MPEG4, 0)),
              CError(2, 3, "Invalid codec type"));
    EXPECT_EQ(camera.received(), (Strings{kEncodeRead, kEncodeRead}));
}

// The encoder configuration goes back to the camera in a "set" command:
// camera text that would change that command is refused before anything
// is written, whether phase A would extend it or a resolution rebuild it.
TEST(BrisaStreamConfigTest, EncoderTextThatWouldChangeTheCommandIsNotSentBack) {
    // The encoder configuration read from the camera is checked before it is extended or rebuilt.
    // Answers with '?', '#', '%', '=' or spaces are refused.
    const CError refused(15, 3, "encoder configuration from the camera holds characters a command cannot carry");
    const char* const answers[] = {
        "1920x1080/h264?reboot",          "1920x1080/h264#",  "1920x1080/h%32264",
        "1920x1080/h264=1",               "1920x1080/ h264",  "1920x1080/h264,720x576/mjpeg?x",
        "1920x1080/h264,720x576/mj%20peg", "1920x1080/h264,720x576/mjpeg=",
        "1920x1080/h264, 720x576/mjpeg",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        CTestCamera camera;
        // Wraps each test answer in the camera's response form so the parser reaches the
        // characters under test.
        camera.simulator().faults().add(kEncodeRead, SFault::withBody(std::string("\"ok\",\"") + answer + "\",\n"));
        SOrvoVidValsInDb values = cameraValues(VideoCodec_H264);
        // Differs from the camera's resolution, so without the refusal a rebuilt configuration
        // would be written.
        values.resolution = "1280x720";
        EXPECT_EQ(camera.camera().CompareVideoCodecProperty(values, kH264Stream), refused);
        // rfind with position 0 checks only for a prefix, so no request may begin with the set
        // path.
        for (const std::string& target : camera.received())
            EXPECT_EQ(target.rfind("/cgi-bin/set", 0), std::string::npos) << target;
    }
}

// Codec reads build a list from the stored value of the given stream, falling back to a default,
// then four values from the profile. They touch neither the camera nor unrelated database keys.
TEST(BrisaStreamConfigTest, CodecReadsReportTheStoredValueOfARunningStream) {
    CTestCamera camera;
    // Store keys join codec, stream index and setting. A key for stream 0 has no effect on reads
    // for stream 1.
    camera.store(0, "H264_0_video_brate", "3072");
    camera.store(0, "H264_0_video_res", "1280x720");
    camera.store(0, "MJPEG_1_video_qual", "1");
    CBrisaCamera& brisa = camera.camera();
    // Starts as a map type so the final check shows every read set it to a list.
    KRAPI_VALUE_TYPE type = orvo_camera_base::KRAPI_VALUE_MAP;

    struct SCase {
        const char* name;
        // Each read captures the camera and the shared type by reference, so the check after the
        // loop sees the type left by the last read.
        std::function<CError(CStringList&)> read;
        Strings list;
    };
    // In the bit rate lists, the first entry is the stored value or "4096", followed by the same
    // four profile values. Resolution reports the current value, then the default, then the
    // allowed sizes.
    const SCase cases[] = {
        {"stored bit rate",
         [&](CStringList& l) { return brisa.getVideoCodecBitRate(0, 0, VideoCodec_H264, l, type); },
         {"3072", "4096", "64", "8192", "64"}},
        {"nothing stored",
         [&](CStringList& l) { return brisa.getVideoCodecBitRate(0, 1, VideoCodec_H264, l, type); },
         {"4096", "4096", "64", "8192", "64"}},
        {"stream index beyond the camera's streams",
         [&](CStringList& l) { return brisa.getVideoCodecBitRate(0, 2, VideoCodec_H264, l, type); },
         {"4096", "4096", "64", "8192", "64"}},
        {"stored resolution, allowed ones reversed",
         [&](CStringList& l) { return brisa.getVideoCodecResolution(0, 0, VideoCodec_H264, l, type); },
         {"1280x720", "1920x1080", "1920x1080", "1280x720", "640x360"}},
        {"stream not running",
         [&](CStringList& l) { return brisa.getVideoCodecResolution(0, -1, VideoCodec_H264, l, type); },
         {"1920x1080", "1920x1080", "1920x1080", "1280x720", "640x360"}},
        {"stored quality",
         [&](CStringList& l) { return brisa.getVideoCodecQuality(0, 1, VideoCodec_MJPEG, l, type); },
         {"1", "50", "1", "50", "100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CStringList list;
        EXPECT_EQ(c.read(list), kSuccess);
        EXPECT_EQ(texts(list), c.list);
    }
    EXPECT_EQ(type, orvo_camera_base::KRAPI_VALUE_LIST);

    CStringList list;
    // Quality is reported only for MJPEG and bit rate only for H264. The other codec gets
    // kNotSupported and the list stays empty.
    EXPECT_EQ(brisa.getVideoCodecQuality(0, 0, VideoCodec_H264, list, type), kNotSupported);
    EXPECT_EQ(brisa.getVideoCodecBitRate(0, 0, VideoCodec_MJPEG, list, type), kNotSupported);
    EXPECT_TRUE(list.empty());

    CString value = "unchanged";
    // A direct database read returns the stored text of one property for a camera and stream.
    EXPECT_EQ(brisa.readVideoCodecValueFromDb(0, 0, VideoCodec_H264, "VideoCodecBitRate", value), kSuccess);
    EXPECT_EQ(value, "3072");
    // An unknown property or a camera without stored rows returns kUnread and leaves value as it
    // was: still "3072" afterwards.
    EXPECT_EQ(brisa.readVideoCodecValueFromDb(0, 0, VideoCodec_H264, "VideoCodecProfile", value), kUnread);
    EXPECT_EQ(brisa.readVideoCodecValueFromDb(1, 0, VideoCodec_H264, "VideoCodecBitRate", value), kUnread);
    EXPECT_EQ(value, "3072");
    // Answered from the database and the profile: the camera is not asked.
    EXPECT_EQ(camera.received(), Strings{});
}

// Without a database the lists still succeed with defaults, while a direct database read fails
// with kUnread.
TEST(BrisaStreamConfigTest, WithoutADatabaseTheCodecReadsReportDefaults) {
    STestCameraOptions options;
    options.withDatabase = false;
    CTestCamera camera(options);
    CStringList list;
    KRAPI_VALUE_TYPE type;
    EXPECT_EQ(camera.camera().getVideoCodecBitRate(0, 0, VideoCodec_H264, list, type), kSuccess);
    EXPECT_EQ(texts(list), (Strings{"4096", "4096", "64", "8192", "64"}));
    CString value;
    EXPECT_EQ(camera.camera().readVideoCodecValueFromDb(0, 0, VideoCodec_H264, "VideoCodecBitRate", value), kUnread);
}

TEST(BrisaStreamConfigTest, DefaultsAndResolutionsFollowTheCameraStream) {
    CTestCamera camera;
    CBrisaCamera& brisa = camera.camera();
    // Collects the defaults in the aggregate's order, so the expected lists below read frame rate,
    // resolution, quality, key frame interval, bit rate.
    auto defaults = [&](SVideoStreamId stream) {
        SOrvoVidValsInDb values;
        EXPECT_EQ(brisa.getVideoStreamDefaults(stream, values), kSuccess);
        return Strings{values.frameRate.str(), values.resolution.str(), values.quality.str(),
                       values.keyFrameInterval.str(), values.bitRate.str()};
    };
    // The H264 default quality is 70, whereas the camera's initial values use 50.
    EXPECT_EQ(defaults(kH264Stream), (Strings{"30", "1920x1080", "70", "30", "4096"}));
    EXPECT_EQ(defaults(kJpegStream), (Strings{"30", "640x360", "50", "15", "2048"}));
    // Default frame rate depends on the camera type. After switching to pal, the MJPEG default
    // frame rate drops from 30 to 25.
    camera.setCameraValue("system.configuration.camera_type", "pal");
    EXPECT_EQ(defaults(kJpegStream)[0], "25");
    // Each defaults call reads the camera type once, so the three calls make three identical reads
    // and nothing else.
    EXPECT_EQ(camera.received(), Strings(3, "/cgi-bin/get?system.configuration.camera_type"));

    struct SCase {
        VideoCodec codec;
        Strings list;
    };
    // H264 and MPEG4 share one list. The MJPEG list is longer because the camera's second stream
    // allows more sizes.
    const SCase cases[] = {
        {VideoCodec_H264, {"1920x1080", "1920x1080", "640x360", "1280x720", "1920x1080"}},
        {VideoCodec_MPEG4, {"1920x1080", "1920x1080", "640x360", "1280x720", "1920x1080"}},
        {VideoCodec_MJPEG, {"640x360", "640x360", "352x288", "640x360", "720x576", "1280x720"}},
    };
    for (const auto& c : cases) {
        CStringList list;
        // Starts as none so the check shows the call sets the list type.
        KRAPI_VALUE_TYPE type = orvo_camera_base::KRAPI_VALUE_NONE;
        EXPECT_EQ(brisa.getVideoCodecResolutionList(0, c.codec, list, type), kSuccess);
        EXPECT_EQ(texts(list), c.list);
        EXPECT_EQ(type, orvo_camera_base::KRAPI_VALUE_LIST);
    }
}

TEST(BrisaStreamConfigTest, EncoderTextAndConditionParsersFailCleanly) {
    const std::string text = "1920x1080/h264,720x576/mjpeg";
    // Lengths run from 0 to the full size inclusive, so the empty string and the whole text are
    // both tried.
    for (std::size_t length = 0; length <= text.size(); ++length) {
        std::vector<SCodecProperty> entries;
        const bool parsed = brisa_camera::parseEncoderConfig(text.substr(0, length), entries);
        // Every prefix either fails or parses into entries with both parts.
        for (const auto& entry : entries)
            EXPECT_TRUE(parsed && !entry.codec.empty() && !entry.resolution.empty()) << text.substr(0, length);
    }
    std::vector<SCodecProperty> entries;
    // Empty entries between commas and repeated slashes are skipped, so this text yields two
    // entries rather than failing.
    ASSERT_TRUE(brisa_camera::parseEncoderConfig("1920x1080/h264,,720x576//mjpeg", entries));
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[1].codec, "mjpeg");
    EXPECT_EQ(entries[1].resolution, "720x576");
    // Empty text, a resolution without a codec, a missing resolution, a trailing comma and a
    // leading entry without a resolution all fail. Entries is reused and is not checked here.
    for (const char* bad : {"", "1920x1080", "1920x1080/", "/h264", "1920x1080/h264,", "h264,720x576/mjpeg"})
        EXPECT_FALSE(brisa_camera::parseEncoderConfig(bad, entries)) << bad;

    Condition condition;
    // A condition splits at "==" into name and value. Text without that separator fails.
    ASSERT_TRUE(brisa_camera::parseCondition("stream_id==2", condition));
    EXPECT_EQ(condition.name, "stream_id");
    EXPECT_EQ(condition.value, "2");
    for (const char* bad : {"", "none", "stream_id"})
        EXPECT_FALSE(brisa_camera::parseCondition(bad, condition)) << bad;
}

} // namespace
} // namespace test
} // namespace kestrel
