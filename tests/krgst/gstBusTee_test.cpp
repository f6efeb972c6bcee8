// The bus tee on real pipelines: every branch sees every message of the
// pipeline in the same order (state changes, messages posted from streaming
// threads, the end of stream), the source bus keeps nothing, branches are
// held weakly, the tee holds the source bus and lets it go, a message posted
// from a branch's sync handler follows the one in hand, a branch's sync
// handler that blocks does not hold other posters for longer than the turn
// wait, and branches made and dropped on several threads while streaming
// threads post lose no message.
#include "krgst/gstBusTee.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel {
namespace {

using gst::IGstBusTee;
using Clock = std::chrono::steady_clock;

constexpr GstClockTime kBound = 10 * GST_SECOND;
constexpr const char* kMark = "tee-test-mark";

struct SMessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
using MessagePtr = std::unique_ptr<GstMessage, SMessageUnref>;

// An application message of the test: which poster, its number.
GstMessage* newMark(GstObject* source, int poster, int number) {
    return gst_message_new_application(
        source, gst_structure_new(kMark, "poster", G_TYPE_INT, poster, "number", G_TYPE_INT, number, nullptr));
}

// (poster, number) of a mark, or (-1, -1) for any other message.
std::pair<int, int> markOf(GstMessage* message) {
    const GstStructure* s = gst_message_get_structure(message);
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_APPLICATION || !s || !gst_structure_has_name(s, kMark))
        return {-1, -1};
    int poster = -1;
    int number = -1;
    gst_structure_get_int(s, "poster", &poster);
    gst_structure_get_int(s, "number", &number);
    return {poster, number};
}

// Wakes a test waiting for posts.
struct SProgress {
    std::mutex mutex;
    std::condition_variable changed;
};

// Pad probe on a streaming thread: posts a numbered mark per buffer on the
// element's bus.
struct SMarker {
    GstElement* element;
    int poster;
    SProgress* progress = nullptr;
    std::atomic<int> posted{0};

    static GstPadProbeReturn onBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
        auto* marker = static_cast<SMarker*>(data);
        gst_element_post_message(marker->element, newMark(GST_OBJECT(marker->element), marker->poster,
                                                          marker->posted.load()));
        ++marker->posted;
        if (marker->progress) {
            std::lock_guard<std::mutex> guard(marker->progress->mutex);
            marker->progress->changed.notify_all();
        }
        return GST_PAD_PROBE_OK;
    }
    void attach() {
        GstPad* pad = gst_element_get_static_pad(element, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, this, nullptr);
        gst_object_unref(pad);
    }
};

// Records whether an object was finalised.
void onFinalised(gpointer flag, GObject*) { static_cast<std::atomic<bool>*>(flag)->store(true); }

class GstBusTeeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    void TearDown() override {
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        if (bus)
            gst_object_unref(bus);
    }
    void build(const char* description) {
        pipeline = gst_parse_launch(description, nullptr);
        ASSERT_TRUE(pipeline);
        bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    }
    GstElement* element(const char* name) {
        GstElement* found = gst_bin_get_by_name(GST_BIN(pipeline), name);
        gst_object_unref(found);  // the pipeline keeps it
        return found;
    }

    GstElement* pipeline = nullptr;
    GstBus* bus = nullptr;
};

// The numbers of the marks queued on `branch`, taken off it.
std::vector<int> queuedMarks(GstBus* branch) {
    std::vector<int> numbers;
    while (MessagePtr message{gst_bus_timed_pop(branch, 0)})
        numbers.push_back(markOf(message.get()).second);
    return numbers;
}

// Pops `branch` up to the end of stream (or kBound), as seqnums and types.
std::vector<std::pair<guint32, GstMessageType>> readToEnd(GstBus* branch) {
    std::vector<std::pair<guint32, GstMessageType>> seen;
    while (MessagePtr message{gst_bus_timed_pop(branch, kBound)}) {
        seen.emplace_back(gst_message_get_seqnum(message.get()), GST_MESSAGE_TYPE(message.get()));
        if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS)
            break;
    }
    return seen;
}

TEST_F(GstBusTeeTest, EveryBranchSeesEveryMessageInTheSameOrderAndTheSourceBusKeepsNone) {
    build("videotestsrc is-live=true num-buffers=20 ! video/x-raw,width=320,height=240,framerate=10/1 ! "
          "identity name=mark ! fakesink");
    SMarker marker{element("mark"), 0};
    marker.attach();
    auto tee = IGstBusTee::Create(bus);
    GstBus* branches[] = {tee->createBus(), tee->createBus(), tee->createBus()};

    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    std::vector<std::vector<std::pair<guint32, GstMessageType>>> seen;
    for (GstBus* branch : branches)
        seen.push_back(readToEnd(branch));

    // The marks, posted on the streaming thread, in order.
    std::vector<guint32> marks;
    const auto& first = seen[0];
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back().second, GST_MESSAGE_EOS);
    int stateChanges = 0;
    for (const auto& [seqnum, type] : first) {
        stateChanges += type == GST_MESSAGE_STATE_CHANGED;
        if (type == GST_MESSAGE_APPLICATION)
            marks.push_back(seqnum);
    }
    EXPECT_EQ(marks.size(), 20u);
    EXPECT_GE(stateChanges, 3);
    EXPECT_EQ(seen[1], first);
    EXPECT_EQ(seen[2], first);
    EXPECT_FALSE(gst_bus_have_pending(bus));

    // Every message holds its source: once the branches are gone, nothing
    // of the pipeline is left behind.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    for (GstBus* branch : branches)
        gst_object_unref(branch);
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(pipeline), 1);
}

TEST_F(GstBusTeeTest, BranchesAreHeldWeaklyAndTheSourceBusUntilTheTeeGoes) {
    build("fakesrc ! fakesink");
    const int sourceRefs = GST_OBJECT_REFCOUNT_VALUE(bus);
    auto tee = IGstBusTee::Create(bus);
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(bus), sourceRefs + 1);

    GstBus* dropped = tee->createBus();
    GstBus* kept = tee->createBus();
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(dropped), 1);
    std::atomic<bool> freed{false};
    g_object_weak_ref(G_OBJECT(dropped), onFinalised, &freed);
    gst_object_unref(dropped);
    EXPECT_TRUE(freed);  // at once: the tee kept no reference

    GstMessage* mark = newMark(GST_OBJECT(pipeline), 0, 1);
    std::atomic<bool> markFreed{false};
    gst_mini_object_weak_ref(GST_MINI_OBJECT(mark),
                             [](gpointer flag, GstMiniObject*) { static_cast<std::atomic<bool>*>(flag)->store(true); },
                             &markFreed);
    gst_bus_post(bus, mark);
    MessagePtr got{gst_bus_timed_pop(kept, kBound)};
    ASSERT_TRUE(got);
    EXPECT_EQ(markOf(got.get()), std::make_pair(0, 1));
    EXPECT_FALSE(gst_bus_have_pending(bus));
    got.reset();
    EXPECT_TRUE(markFreed);  // the kept branch's was the last reference

    // Gone: its sync handler with it, and its reference.
    tee.reset();
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(bus), sourceRefs);
    gst_bus_post(bus, newMark(GST_OBJECT(pipeline), 0, 2));
    EXPECT_TRUE(gst_bus_have_pending(bus));
    EXPECT_FALSE(gst_bus_have_pending(kept));
    gst_object_unref(kept);
}

// A branch's sync handler answers "first" with a post of "second" on the
// source bus: every branch, those before and after it, sees first, second.
TEST_F(GstBusTeeTest, AMessagePostedFromABranchSyncHandlerFollowsTheOneInHand) {
    build("fakesrc ! fakesink");
    auto tee = IGstBusTee::Create(bus);
    GstBus* before = tee->createBus();
    GstBus* answering = tee->createBus();
    GstBus* after = tee->createBus();
    struct SAnswer {
        GstBus* source;
        GstObject* from;
    } answer{bus, GST_OBJECT(pipeline)};
    gst_bus_set_sync_handler(
        answering,
        [](GstBus*, GstMessage* message, gpointer data) {
            const auto* a = static_cast<SAnswer*>(data);
            if (markOf(message).second == 1)
                gst_bus_post(a->source, newMark(a->from, 0, 2));
            return GST_BUS_PASS;
        },
        &answer, nullptr);

    gst_bus_post(bus, newMark(GST_OBJECT(pipeline), 0, 1));
    for (GstBus* branch : {before, answering, after})
        EXPECT_EQ(queuedMarks(branch), (std::vector<int>{1, 2}));
    gst_bus_set_sync_handler(answering, nullptr, nullptr, nullptr);
    for (GstBus* branch : {before, answering, after})
        gst_object_unref(branch);
}

// A branch's sync handler holds "held" until the other thread's post has
// returned. That post waits for its turn no longer than the turn wait, and
// every branch still sees held before other.
TEST_F(GstBusTeeTest, ABlockingBranchHandlerHoldsOtherPostersOnlyForTheTurnWait) {
    build("fakesrc ! fakesink");
    auto tee = IGstBusTee::Create(bus);
    GstBus* blocking = tee->createBus();
    GstBus* plain = tee->createBus();
    struct SHold {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool otherReturned = false;
    } hold;
    gst_bus_set_sync_handler(
        blocking,
        [](GstBus*, GstMessage* message, gpointer data) {
            auto* h = static_cast<SHold*>(data);
            if (markOf(message).second != 1)
                return GST_BUS_PASS;
            std::unique_lock<std::mutex> lock(h->mutex);
            h->holding = true;
            h->changed.notify_all();
            h->changed.wait_for(lock, std::chrono::seconds(10), [h] { return h->otherReturned; });
            return GST_BUS_PASS;
        },
        &hold, nullptr);

    std::thread holder([&] { gst_bus_post(bus, newMark(GST_OBJECT(pipeline), 0, 1)); });
    {
        std::unique_lock<std::mutex> lock(hold.mutex);
        ASSERT_TRUE(hold.changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold.holding; }));
    }
    const auto posted = Clock::now();
    gst_bus_post(bus, newMark(GST_OBJECT(pipeline), 1, 2));
    EXPECT_LT(Clock::now() - posted, IGstBusTee::kTurnWait + std::chrono::seconds(1));
    {
        std::lock_guard<std::mutex> guard(hold.mutex);
        hold.otherReturned = true;
    }
    hold.changed.notify_all();
    holder.join();
    for (GstBus* branch : {blocking, plain})
        EXPECT_EQ(queuedMarks(branch), (std::vector<int>{1, 2}));
    gst_bus_set_sync_handler(blocking, nullptr, nullptr, nullptr);
    gst_object_unref(blocking);
    gst_object_unref(plain);
}

// Three live sources post a numbered mark per buffer on their streaming
// threads while four host threads make branches, read a little and drop
// them. A branch that lived through the whole run sees every mark of every
// source in order; each short-lived one sees, per source, an unbroken run;
// every dropped branch is freed.
TEST_F(GstBusTeeTest, BranchesMadeAndDroppedOnSeveralThreadsWhileStreamingThreadsPostLoseNothing) {
    constexpr int kSources = 3;
    constexpr int kMarksWanted = 40;
    std::string description;
    for (int i = 0; i < kSources; ++i)
        description += "videotestsrc is-live=true ! video/x-raw,width=64,height=48,framerate=50/1 ! identity name=mark" +
                       std::to_string(i) + " ! fakesink ";
    build(description.c_str());
    SProgress progress;
    std::vector<std::unique_ptr<SMarker>> markers;
    for (int i = 0; i < kSources; ++i) {
        markers.push_back(std::make_unique<SMarker>());
        markers.back()->element = element(("mark" + std::to_string(i)).c_str());
        markers.back()->poster = i;
        markers.back()->progress = &progress;
        markers.back()->attach();
    }
    auto tee = IGstBusTee::Create(bus);
    GstBus* whole = tee->createBus();
    ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    // Per source, whether the marks a branch saw form an unbroken run.
    const auto unbroken = [](GstBus* branch, std::map<int, std::vector<int>>& runs) {
        while (MessagePtr message{gst_bus_timed_pop(branch, 0)}) {
            const auto [poster, number] = markOf(message.get());
            if (poster >= 0)
                runs[poster].push_back(number);
        }
        for (const auto& [poster, numbers] : runs)
            for (std::size_t i = 1; i < numbers.size(); ++i)
                if (numbers[i] != numbers[i - 1] + 1)
                    return false;
        return true;
    };
    std::atomic<bool> done{false};
    std::atomic<int> made{0};
    std::atomic<int> freed{0};
    std::atomic<int> broken{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
        hosts.emplace_back([&, t] {
            for (int round = 0; !done; ++round) {
                GstBus* branch = tee->createBus();
                ++made;
                g_object_weak_ref(
                    G_OBJECT(branch), [](gpointer count, GObject*) { ++*static_cast<std::atomic<int>*>(count); },
                    &freed);
                // Some branches read while they live, some never do.
                if ((round + t) % 2 == 0)
                    MessagePtr{gst_bus_timed_pop(branch, 20 * GST_MSECOND)};
                std::map<int, std::vector<int>> runs;
                if (!unbroken(branch, runs))
                    ++broken;
                gst_object_unref(branch);
            }
        });
    }
    {
        std::unique_lock<std::mutex> lock(progress.mutex);
        progress.changed.wait_for(lock, std::chrono::seconds(20), [&] {
            for (const auto& marker : markers)
                if (marker->posted < kMarksWanted)
                    return false;
            return true;
        });
    }
    done = true;
    for (auto& host : hosts)
        host.join();
    gst_element_set_state(pipeline, GST_STATE_NULL);

    std::map<int, std::vector<int>> runs;
    EXPECT_TRUE(unbroken(whole, runs));
    for (int i = 0; i < kSources; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GE(runs[i].size(), static_cast<std::size_t>(kMarksWanted));
        EXPECT_EQ(runs[i].front(), 0);
        EXPECT_EQ(static_cast<int>(runs[i].size()), markers[i]->posted.load());
    }
    EXPECT_EQ(broken, 0);
    EXPECT_GT(made, 0);
    EXPECT_EQ(freed, made);
    gst_object_unref(whole);
}

} // namespace
} // namespace kestrel
