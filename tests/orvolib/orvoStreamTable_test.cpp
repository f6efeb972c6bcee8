// The stream table the controller keeps for its video, audio and event
// streams: weak references that never keep a pipeline alive, dead ones
// forgotten, and the no-longer-valid message posted with the table's mutex
// free, so that a host acting inside its bus sync handler may use the table.
#include "orvolib/orvoStreamTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "hostapi/handlerapi.h"

namespace kestrel {
namespace {

using device_handler::CNoLongerValidMessage;
using orvo_controller::CStreamTable;

// A pipeline holding one source element, standing for a stream.
struct SStream {
    SStream() {
        pipeline = gst_pipeline_new(nullptr);
        source = gst_element_factory_make("fakesrc", nullptr);
        gst_bin_add(GST_BIN(pipeline), source);
    }
    ~SStream() { gst_object_unref(pipeline); }
    // How many no-longer-valid messages the source posted since the last call.
    int askedToGo() {
        GstBus* bus = gst_element_get_bus(pipeline);
        int found = 0;
        while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT)) {
            found += CNoLongerValidMessage::Is(message) && GST_MESSAGE_SRC(message) == GST_OBJECT(source);
            gst_message_unref(message);
        }
        gst_object_unref(bus);
        return found;
    }
    GstElement* pipeline;
    GstElement* source;
};

class StreamTableTest : public ::testing::Test {
protected:
    void SetUp() override { gst_init(nullptr, nullptr); }
    CStreamTable<int> table;
};

TEST_F(StreamTableTest, InvalidationAsksEveryLiveStreamOfItsKeyAndForgetsTheDeadOnes) {
    SStream first, second, other;
    {
        SStream gone;
        table.add(1, gone.source);
    }
    table.add(1, first.source);
    table.add(1, second.source);
    table.add(2, other.source);
    EXPECT_EQ(table.live(1).get(), first.source);

    table.invalidate(1);
    EXPECT_EQ(first.askedToGo(), 1);
    EXPECT_EQ(second.askedToGo(), 1);
    EXPECT_EQ(other.askedToGo(), 0);
    EXPECT_EQ(table.keys(), (std::vector<int>{1, 2}));
}

TEST_F(StreamTableTest, AKeyWhoseStreamsAreAllGoneIsForgotten) {
    auto stream = std::make_unique<SStream>();
    table.replace(4, stream->source);
    table.invalidate(3);  // never there: nothing happens
    stream.reset();
    EXPECT_FALSE(table.live(4));
    EXPECT_TRUE(table.keys().empty());
    table.invalidate(4);
    EXPECT_TRUE(table.keys().empty());
}

TEST_F(StreamTableTest, ReplacingLeavesOnlyTheNewStreamOfTheKey) {
    SStream old, current;
    table.replace(0, old.source);
    table.replace(0, current.source);
    table.invalidate(0);
    EXPECT_EQ(old.askedToGo(), 0);
    EXPECT_EQ(current.askedToGo(), 1);
}

// The host's bus sync handler runs inside the post: it finds the table's
// mutex free, and may read and change the table there.
TEST_F(StreamTableTest, TheHostActsOnTheTableInsideThePost) {
    struct SHost {
        CStreamTable<int>* table = nullptr;
        SStream replacement;
        bool mutexWasFree = false;
        int posts = 0;
    } host;
    host.table = &table;
    SStream running;
    table.add(5, running.source);
    GstBus* bus = gst_element_get_bus(running.pipeline);
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer data) {
            auto* h = static_cast<SHost*>(data);
            if (!CNoLongerValidMessage::Is(message))
                return GST_BUS_PASS;
            ++h->posts;
            std::unique_lock<std::mutex> probe(h->table->mutex(), std::try_to_lock);
            h->mutexWasFree = probe.owns_lock();
            if (probe.owns_lock())
                probe.unlock();
            h->table->replace(5, h->replacement.source);
            h->table->live(5);
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        &host, nullptr);
    table.invalidate(5);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    EXPECT_EQ(host.posts, 1);
    EXPECT_TRUE(host.mutexWasFree);
    EXPECT_EQ(table.live(5).get(), host.replacement.source);
}

} // namespace
} // namespace kestrel
