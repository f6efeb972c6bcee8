// "kr_eventsynthsrc" in a real pipeline against the simulated camera's
// event CGI: a flipped input reaches the sink as one event record, within
// 200 ms on a held-open stream and within two event periods when the camera
// answers only plainly; pings keep their period; a camera that goes away
// or goes silent costs a warning naming the cause while pings go on with
// the last state, and events resume when it is back; refused credentials
// and inputs the camera lacks are told apart; no wait outlives its bound.
#include "krgst/krEventSynthSrc.h"

#include <curl/curl.h>
#include <gst/app/gstappsink.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "krgst/alarmEventClient.h"
#include "krgst/krPlugin.h"
#include "tools/camsim/alarmEventStreamer.h"
#include "tools/camsim/cameraSimulator.h"

namespace kestrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using gst::KrEventRecord;

constexpr const char* kUser = "admin";
constexpr const char* kPassword = "brisa1234";
const std::chrono::milliseconds kWait{15000};

// One buffer at the sink: its record, PTS and when it arrived.
struct SArrival {
    KrEventRecord record;
    GstClockTime pts;
    Clock::time_point at;
};

// One warning, error or info message of the source.
struct SNote {
    GstMessageType type;
    GQuark domain;
    int code;
    std::string text;
};

// kr_eventsynthsrc ! appsink, recording what arrives and what the bus says.
class CEventPipeline {
public:
    explicit CEventPipeline(const std::function<void(GstElement*)>& configure) {
        pipeline = gst_pipeline_new(nullptr);
        source = gst_element_factory_make("kr_eventsynthsrc", "source");
        GstElement* sink = gst_element_factory_make("appsink", "sink");
        g_object_set(sink, "sync", FALSE, "emit-signals", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
        gst_element_link(source, sink);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &CEventPipeline::onSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        GstBus* bus = gst_element_get_bus(pipeline);
        gst_bus_set_sync_handler(bus, &CEventPipeline::onMessage, this, nullptr);
        gst_object_unref(bus);
        configure(source);
    }
    ~CEventPipeline() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }

    // Sets the pipeline playing and waits until it is (a live source's
    // streaming thread runs from there).
    bool play() {
        return gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE &&
               gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND) != GST_STATE_CHANGE_FAILURE;
    }

    // Waits until `holds` accepts what arrived and what the bus said.
    bool waitFor(const std::function<bool(const std::vector<SArrival>&, const std::vector<SNote>&)>& holds,
                 std::chrono::milliseconds timeout = kWait) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return holds(arrivals, notes); });
    }
    // Waits for the next buffer of `kind` after the `after` first ones.
    std::optional<SArrival> next(guint16 kind, std::size_t after, std::chrono::milliseconds timeout = kWait) {
        std::optional<SArrival> found;
        waitFor(
            [&](const std::vector<SArrival>& all, const std::vector<SNote>&) {
                for (std::size_t i = after; i < all.size(); ++i) {
                    if (all[i].record.kind == kind) {
                        found = all[i];
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return arrivals.size();
    }
    std::vector<SNote> messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return notes;
    }
    int contactState() {
        int state = 0;
        g_object_get(source, "drycontact-state", &state, nullptr);
        return state;
    }

    GstElement* pipeline;
    GstElement* source;

private:
    static GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
        auto* self = static_cast<CEventPipeline*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        SArrival arrival{{}, GST_BUFFER_PTS(buffer), Clock::now()};
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            EXPECT_EQ(map.size, gst::kEventRecordSize);
            EXPECT_TRUE(gst::KrEventRecordRead(map.data, map.size, arrival.record));
            gst_buffer_unmap(buffer, &map);
        }
        GstCaps* caps = gst_sample_get_caps(sample);
        EXPECT_TRUE(caps && gst_structure_has_name(gst_caps_get_structure(caps, 0), gst::kEventCaps));
        gst_sample_unref(sample);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->arrivals.push_back(arrival);
        }
        self->changed.notify_all();
        return GST_FLOW_OK;
    }

    static GstBusSyncReply onMessage(GstBus*, GstMessage* message, gpointer data) {
        auto* self = static_cast<CEventPipeline*>(data);
        GError* error = nullptr;
        gchar* debug = nullptr;
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_WARNING:
            gst_message_parse_warning(message, &error, &debug);
            break;
        case GST_MESSAGE_ERROR:
            gst_message_parse_error(message, &error, &debug);
            break;
        case GST_MESSAGE_INFO:
            gst_message_parse_info(message, &error, &debug);
            break;
        default:
            return GST_BUS_PASS;
        }
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->notes.push_back(SNote{GST_MESSAGE_TYPE(message), error->domain, error->code, error->message});
        }
        g_clear_error(&error);
        g_free(debug);
        self->changed.notify_all();
        return GST_BUS_PASS;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SArrival> arrivals;
    std::vector<SNote> notes;
};

std::size_t countNotes(const std::vector<SNote>& notes, GstMessageType type, int code = -1) {
    return std::count_if(notes.begin(), notes.end(), [&](const SNote& note) {
        return note.type == type && (code < 0 || (note.domain == GST_RESOURCE_ERROR && note.code == code));
    });
}

bool hasNote(const std::vector<SNote>& notes, GstMessageType type, int code = -1) {
    return countNotes(notes, type, code) > 0;
}

// Waits for the source's word that it follows the camera (its first info
// message): the held-open stream is open, or the first poll answered.
bool following(CEventPipeline& pipeline) {
    return pipeline.waitFor([](const std::vector<SArrival>&, const std::vector<SNote>& notes) {
        return hasNote(notes, GST_MESSAGE_INFO);
    });
}

class KrEventSynthSrcTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gst_init(nullptr, nullptr);
        ASSERT_TRUE(gst::RegisterStaticPlugin());
    }

    void startCamera(bool push = true) {
        camsim::SSimulatorOptions options;
        options.model = "VE-4101";
        options.user = kUser;
        options.password = kPassword;
        options.alarmInputs = 2;
        options.pushAlarmEvents = push;
        camera = std::make_unique<camsim::CCameraSimulator>(options);
        camera->start();
    }

    std::unique_ptr<CEventPipeline> follow(int input, int pingSeconds = 0, const char* password = kPassword,
                                           int eventPeriodMs = 100) {
        const std::string address = camera->address();
        auto pipeline = std::make_unique<CEventPipeline>([&](GstElement* source) {
            g_object_set(source, "ipaddr", address.c_str(), "username", kUser, "user-password", password,
                         "device-index", input, "device-index-base", 1, "max-device-index", 3, "ping-period",
                         pingSeconds, "event-period", eventPeriodMs, nullptr);
        });
        EXPECT_TRUE(pipeline->play());
        return pipeline;
    }

    // Flips `input` and measures how long its event took to reach the
    // sink; nothing when none came.
    std::optional<std::chrono::milliseconds> flipAndTime(CEventPipeline& pipeline, int input, bool active) {
        const std::size_t before = pipeline.count();
        const auto flipped = Clock::now();
        camera->setAlarmInput(input, active);
        const auto event = pipeline.next(gst::KR_EVENT_CONTACT, before);
        if (!event)
            return std::nullopt;
        EXPECT_EQ(event->record.state, active ? 2 : 1);
        EXPECT_EQ(event->record.deviceIndex, input);
        return std::chrono::duration_cast<std::chrono::milliseconds>(event->at - flipped);
    }

    // A request of the camera's control path (/camsim/...), as a person
    // sends it; its status.
    long control(const std::string& command) {
        CURL* curl = curl_easy_init();
        const std::string url = camera->baseUrl() + "camsim/" + command;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_DIGEST));
        curl_easy_setopt(curl, CURLOPT_USERNAME, kUser);
        curl_easy_setopt(curl, CURLOPT_PASSWORD, kPassword);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) {
            return size * count;
        });
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        return status;
    }

    std::unique_ptr<camsim::CCameraSimulator> camera;
};

TEST_F(KrEventSynthSrcTest, HeldOpenStreamDeliversEachChangeWithin200Ms) {
    startCamera();
    auto pipeline = follow(2);
    ASSERT_TRUE(following(*pipeline));
    EXPECT_NE(pipeline->messages()[0].text.find("held-open"), std::string::npos) << pipeline->messages()[0].text;
    std::vector<long long> latencies;
    for (bool active : {true, false, true}) {
        const auto latency = flipAndTime(*pipeline, 2, active);
        ASSERT_TRUE(latency);
        latencies.push_back(latency->count());
        EXPECT_LT(*latency, 200ms);
    }
    std::printf("held-open event latency (ms): %lld %lld %lld\n", latencies[0], latencies[1], latencies[2]);
    EXPECT_EQ(pipeline->contactState(), 2);
    // Input 1 never changed: no event of it, and one held-open request in all.
    std::size_t contacts = 0;
    pipeline->waitFor([&](const std::vector<SArrival>& all, const std::vector<SNote>&) {
        for (const SArrival& arrival : all) {
            contacts += arrival.record.kind == gst::KR_EVENT_CONTACT ? 1 : 0;
            EXPECT_EQ(arrival.record.sequence, contacts);
            EXPECT_EQ(arrival.record.flags, 0u);
            EXPECT_LE(std::llabs(arrival.record.timeUs - g_get_real_time()), 10LL * G_USEC_PER_SEC);
        }
        return true;
    });
    EXPECT_EQ(contacts, 3u);
    std::size_t eventRequests = 0;
    for (const auto& request : camera->requestLog().entries())
        eventRequests += request.path == "/cgi-bin/event" && request.status == 200 ? 1 : 0;
    EXPECT_EQ(camera->alarmEventClients(), 1u);
    EXPECT_LE(eventRequests, 1u);  // the open one is logged when it ends
}

TEST_F(KrEventSynthSrcTest, CameraThatAnswersOnlyPlainlyIsPolledEveryEventPeriod) {
    startCamera(false);
    const int periodMs = 100;
    auto pipeline = follow(1, 0, kPassword, periodMs);
    ASSERT_TRUE(following(*pipeline));
    EXPECT_NE(pipeline->messages()[0].text.find("polling"), std::string::npos) << pipeline->messages()[0].text;
    std::vector<long long> latencies;
    for (bool active : {true, false, true, false, true}) {
        const auto latency = flipAndTime(*pipeline, 1, active);
        ASSERT_TRUE(latency);
        latencies.push_back(latency->count());
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("polled event latency (ms), period %d ms: min %lld median %lld max %lld\n", periodMs, latencies[0],
                latencies[2], latencies[4]);
    EXPECT_LE(latencies[2], 2 * periodMs);
    for (const auto& request : camera->requestLog().entries())
        EXPECT_EQ(request.path, "/cgi-bin/event");
}

TEST_F(KrEventSynthSrcTest, PingsKeepTheirPeriodAndAPeriodChangeTakesEffectAtOnce) {
    startCamera();
    auto pipeline = follow(1, 1);
    std::vector<SArrival> pings;
    std::size_t after = 0;
    while (pings.size() < 4) {
        auto ping = pipeline->next(gst::KR_EVENT_PING, after, 3s);
        ASSERT_TRUE(ping);
        pings.push_back(*ping);
        after = pipeline->count();
    }
    for (std::size_t i = 1; i < pings.size(); ++i) {
        const double seconds = std::chrono::duration<double>(pings[i].at - pings[i - 1].at).count();
        const double ptsSeconds = static_cast<double>(pings[i].pts - pings[i - 1].pts) / GST_SECOND;
        std::printf("ping interval %.3f s (PTS %.3f s)\n", seconds, ptsSeconds);
        EXPECT_NEAR(seconds, 1.0, 0.1);
        EXPECT_NEAR(ptsSeconds, 1.0, 0.1);
        EXPECT_EQ(pings[i].record.state, 1);
    }
    g_object_set(pipeline->source, "ping-period", 0, nullptr);
    const std::size_t quiet = pipeline->count();
    EXPECT_FALSE(pipeline->next(gst::KR_EVENT_PING, quiet, 1500ms));
}

// The camera goes away mid-stream: pings go on with the last state and the
// silent flag, one warning names the cause, the change made meanwhile
// arrives when it is back, with an info message; stopping does not wait on
// the camera.
TEST_F(KrEventSynthSrcTest, CameraThatVanishesAndComesBack) {
    startCamera();
    auto pipeline = follow(1, 1);
    ASSERT_TRUE(following(*pipeline));
    ASSERT_TRUE(flipAndTime(*pipeline, 1, true));
    camera->stop();
    ASSERT_TRUE(pipeline->waitFor([](const std::vector<SArrival>&, const std::vector<SNote>& notes) {
        return hasNote(notes, GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_OPEN_READ);
    }));
    const std::size_t down = pipeline->count();
    auto ping = pipeline->next(gst::KR_EVENT_PING, down, 3s);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->record.state, 2);
    EXPECT_EQ(ping->record.flags & gst::KR_EVENT_FLAG_CAMERA_SILENT, gst::KR_EVENT_FLAG_CAMERA_SILENT);
    const auto warnings = pipeline->messages();
    const auto warning = std::find_if(warnings.begin(), warnings.end(),
                                      [](const SNote& note) { return note.type == GST_MESSAGE_WARNING; });
    ASSERT_NE(warning, warnings.end());
    EXPECT_NE(warning->text.find(camera->address()), std::string::npos) << warning->text;

    camera->setAlarmInput(1, false);
    camera->start();
    const auto back = pipeline->next(gst::KR_EVENT_CONTACT, down,
                                     gst::CAlarmEventClient::kMaxBackOff + gst::CAlarmEventClient::kConnectTimeout);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->record.state, 1);
    EXPECT_TRUE(pipeline->waitFor([](const std::vector<SArrival>&, const std::vector<SNote>& notes) {
        return countNotes(notes, GST_MESSAGE_INFO) == 2;
    }));
    EXPECT_EQ(countNotes(pipeline->messages(), GST_MESSAGE_WARNING), 1u);

    camera->stop();
    const auto stopping = Clock::now();
    gst_element_set_state(pipeline->pipeline, GST_STATE_NULL);
    EXPECT_LT(Clock::now() - stopping, 1500ms);
}

// A held-open stream that goes silent with its connection open is given
// up after the silence bound and asked for again; the change made while
// it was silent arrives then.
TEST_F(KrEventSynthSrcTest, SilentHeldOpenStreamIsGivenUpAndAskedForAgain) {
    startCamera();
    auto pipeline = follow(1);
    ASSERT_TRUE(following(*pipeline));
    ASSERT_EQ(control("freeze?/cgi-bin/event"), 200);
    const auto frozen = Clock::now();
    camera->setAlarmInput(1, true);
    const auto event = pipeline->next(gst::KR_EVENT_CONTACT, 0,
                                      gst::CAlarmEventClient::kHeldSilence + gst::CAlarmEventClient::kConnectTimeout);
    ASSERT_TRUE(event);
    // Silence counts from the camera's last part, a heartbeat at most
    // before the freeze.
    EXPECT_GE(event->at - frozen, gst::CAlarmEventClient::kHeldSilence - camsim::CAlarmEventStreamer::kHeartbeat);
    EXPECT_TRUE(hasNote(pipeline->messages(), GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_READ));
}

// What the camera refuses is told apart by the warning's code; an input
// outside the range the source was given is refused at the start.
TEST_F(KrEventSynthSrcTest, RefusalsAreToldApart) {
    startCamera();
    {
        auto pipeline = follow(1, 0, "wrong");
        EXPECT_TRUE(pipeline->waitFor([](const std::vector<SArrival>&, const std::vector<SNote>& notes) {
            return hasNote(notes, GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_NOT_AUTHORIZED);
        }));
    }
    {
        // The range says nothing (max not above base): the camera does.
        const std::string address = camera->address();
        CEventPipeline pipeline([&](GstElement* source) {
            g_object_set(source, "ipaddr", address.c_str(), "username", kUser, "user-password", kPassword,
                         "device-index", 7, nullptr);
        });
        ASSERT_TRUE(pipeline.play());
        EXPECT_TRUE(pipeline.waitFor([](const std::vector<SArrival>&, const std::vector<SNote>& notes) {
            return hasNote(notes, GST_MESSAGE_WARNING, GST_RESOURCE_ERROR_NOT_FOUND);
        }));
    }
    {
        CEventPipeline pipeline([&](GstElement* source) {
            g_object_set(source, "ipaddr", "127.0.0.1:9", "device-index", 3, "device-index-base", 1,
                         "max-device-index", 3, nullptr);
        });
        EXPECT_FALSE(pipeline.play());
        EXPECT_TRUE(hasNote(pipeline.messages(), GST_MESSAGE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND));
    }
}

TEST(KrEventRecordTest, RecordsRoundTripAndForeignBytesAreRefused) {
    KrEventRecord record;
    record.kind = gst::KR_EVENT_PING;
    record.deviceIndex = -3;
    record.state = 2;
    record.flags = gst::KR_EVENT_FLAG_CAMERA_SILENT;
    record.sequence = 41;
    record.timeUs = 1700000000123456;
    guint8 bytes[gst::kEventRecordSize];
    gst::KrEventRecordWrite(record, bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "KREV");
    EXPECT_EQ(bytes[8], 0xfd);  // little-endian -3
    KrEventRecord read;
    ASSERT_TRUE(gst::KrEventRecordRead(bytes, sizeof bytes, read));
    EXPECT_EQ(read.kind, record.kind);
    EXPECT_EQ(read.deviceIndex, record.deviceIndex);
    EXPECT_EQ(read.state, record.state);
    EXPECT_EQ(read.flags, record.flags);
    EXPECT_EQ(read.sequence, record.sequence);
    EXPECT_EQ(read.timeUs, record.timeUs);
    EXPECT_FALSE(gst::KrEventRecordRead(bytes, sizeof bytes - 1, read));
    bytes[4] = 2;  // another version
    EXPECT_FALSE(gst::KrEventRecordRead(bytes, sizeof bytes, read));
}

} // namespace
} // namespace kestrel
