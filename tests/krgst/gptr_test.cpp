// The reference holders: ref_gptr keeps exactly its own reference, weak_gptr
// reads as null once the object is finalised and never keeps it alive.
#include "krgst/refGptr.h"
#include "krgst/weakGptr.h"

#include <gtest/gtest.h>

#include <gst/gst.h>

namespace kestrel {
namespace {

using gst::ref_gptr;
using gst::weak_gptr;

class GptrTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
    // Sinking the floating reference makes the test the only owner, so each count below starts
    // from 1.
    static GstElement* newElement() { return GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("identity", nullptr)));
    }
};

TEST_F(GptrTest, RefHolderCountsItsOwnReferenceOnly) {
    GstElement* element = newElement();
    {
        ref_gptr<GstElement> shared = ref_gptr<GstElement>::share(element);
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(element), 2);
        ref_gptr<GstElement> copy = shared;
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(element), 3);
        // A move carries the reference across, so the count stays at 3 and the source reads empty.
        ref_gptr<GstElement> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(element), 3);
        moved = nullptr;
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(element), 2);
    }
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(element), 1);
    ref_gptr<GstElement> adopted = ref_gptr<GstElement>::adopt(element);
    GstElement* released = adopted.release();
    EXPECT_EQ(released, element);
    EXPECT_FALSE(adopted);
    gst_object_unref(released);
}

TEST_F(GptrTest, WeakHolderReadsNullOnceTheObjectIsGoneAndCopiesFollow) {
    GstElement* element = newElement();
    weak_gptr<GstElement> weak(element);
    weak_gptr<GstElement> copy = weak;
    // Weak holders add no reference: two of them leave the count at 1.
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(element), 1);
    {
        ref_gptr<GstElement> strong = weak.lock();
        EXPECT_EQ(strong.get(), element);
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(element), 2);
    }
    weak_gptr<GstElement> moved = std::move(copy);
    // Drops the only strong reference and finalises the element, after which the original and the
    // moved weak holders both read as gone.
    gst_object_unref(element);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(moved.lock());
    EXPECT_FALSE(weak_gptr<GstElement>().lock());
}

} // namespace
} // namespace kestrel
