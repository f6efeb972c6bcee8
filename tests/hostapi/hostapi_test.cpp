/*
 * Checks the host API's value types: copy and move behaviour of CVector and COptional, whole-text
 * integer parsing in ConvertPropValue, catching property errors through their interface types,
 * ranges and defaults of CPropertyResponse, bounded stepping of stream states, truncation of id
 * strings, and the truth value of CError.
 */
#include <gtest/gtest.h>

#include "hostapi/handlerapi.h"

using namespace kestrel::device_handler;

TEST(HostContainers, VectorCopiesAreIndependentAndEraseKeepsOrder) {
    CVector<CString> a{"one", "two", "three"};
    CVector<CString> b = a;
    b[0] = "changed";
    // erase(1) removes "two" and moves "three" down to index 1, which leaves index 2 out of range.
    b.erase(1);
    EXPECT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0], "one");
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0], "changed");
    EXPECT_EQ(b[1], "three");
    EXPECT_THROW(b.at(2), std::out_of_range);
}

// Empty vectors and those whose contents were moved away own no storage:
// they must still count, copy, index-check and take new elements.
TEST(HostContainers, EmptyAndMovedFromVectorsStayUsable) {
    CVector<CString> empty;
    EXPECT_TRUE(empty.empty());
    // Unlike std::vector, operator[] is bounds-checked here.
    EXPECT_THROW(empty[0], std::out_of_range);
    EXPECT_THROW(empty.erase(0), std::out_of_range);
    CVector<CString> copy = empty;
    EXPECT_EQ(copy.size(), 0u);

    CVector<CString> source{"a", "b"};
    CVector<CString> moved(std::move(source));
    // A moved-from vector reports size 0 and still accepts new elements.
    EXPECT_EQ(source.size(), 0u);
    source.push_back("c");
    ASSERT_EQ(source.size(), 1u);
    EXPECT_EQ(source[0], "c");

    CVector<CString> target{"old"};
    target = std::move(moved);
    ASSERT_EQ(target.size(), 2u);
    EXPECT_EQ(target[1], "b");
    CVector<CString>& same = target;
    // Move-assigning a vector to itself must keep both of its elements.
    target = std::move(same);
    EXPECT_EQ(target.size(), 2u);
    // Copy-assigning from an empty vector clears the target.
    target = empty;
    EXPECT_TRUE(target.empty());
}

TEST(HostContainers, OptionalSetResetAndCopy) {
    COptional<CError> e;
    EXPECT_FALSE(e);
    e = CError(3, 3, "Not Supported");
    COptional<CError> copy = e;
    e.reset();
    EXPECT_FALSE(e);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getDetails(), "Not Supported");
    // get on an empty optional throws instead of returning a value.
    EXPECT_THROW(e.get(), std::logic_error);
}

TEST(HostProperty, IntConversionIsWholeText) {
    struct Case { const char* text; bool ok; int value; };
    // One leading sign and leading zeros are accepted. Whitespace, hex, decimals and overflow are
    // rejected. INT_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit
    // in an int.
    for (const Case& c : {Case{"12", true, 12}, Case{"-3", true, -3}, Case{"+7", true, 7}, Case{"007", true, 7},
                          Case{"-2147483648", true, -2147483647 - 1}, Case{" 1", false, 0}, Case{"1 ", false, 0},
                          Case{"", false, 0}, Case{"+", false, 0}, Case{"-", false, 0}, Case{"+-1", false, 0},
                          Case{"-+1", false, 0}, Case{"++1", false, 0}, Case{"1x", false, 0}, Case{"0x10", false, 0},
                          Case{"1.5", false, 0}, Case{"99999999999", false, 0}, Case{"2147483648", false, 0}}) {
        SCOPED_TRACE(c.text);
        if (c.ok) {
            EXPECT_EQ(ConvertPropValue<int>(c.text), c.value);
        } else {
            EXPECT_THROW(ConvertPropValue<int>(c.text), ITypeError);
        }
    }
    EXPECT_EQ(ConvertPropValue<unsigned>("4294967295"), 4294967295u);
    EXPECT_EQ(ConvertPropValue<unsigned>("+3"), 3u);
    // Any minus sign is rejected for unsigned, even on zero.
    for (const char* bad : {"-1", "-0", "4294967296", "+-1", " 3"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ConvertPropValue<unsigned>(bad), ITypeError);
    }
}

TEST(HostProperty, ExceptionsAreCaughtThroughTheirInterfaces) {
    CProperty p("VpaHue");
    p.addParam("camera", "0");
    EXPECT_EQ(GetParamByName_Raw(p, "camera"), "0");
    // try/catch is used here because it can also check the message text, which EXPECT_THROW
    // cannot.
    try {
        GetParamByName_Raw(p, "stream");
        FAIL();
    } catch (const IIncompleteError& e) {
        EXPECT_EQ(e.getMessage(), "Property 'VpaHue' requires parameter 'stream'");
    }
    EXPECT_THROW(throw CParamRangeError("VpaHue", "camera"), IRangeError);
    EXPECT_THROW(throw CParamTypeError("VpaHue", "codec", "bad"), ITypeError);
    EXPECT_THROW(throw CValueMissingError("VpaHue"), IIncompleteError);
    EXPECT_THROW(throw CReadOnlyError("UnitSerial"), IAccessError);
    EXPECT_THROW(throw CTypeError("x", "int"), IPropertyError);
}

TEST(HostProperty, ResponseKeepsRangeDefaultAndError) {
    CPropertyResponse r(CValueProperty(CProperty("VpaHue")), CError(15, 0, "invalid range from camera"));
    EXPECT_TRUE(r.hasError());
    r.setRange(CSteppedRange("0", "100"));
    EXPECT_EQ(r.getRangeKind(), RangeKind_Stepped);
    // The stepped range's third value is expected to be "1", although only "0" and "100" were
    // passed.
    EXPECT_EQ(r.getRangeValues()[2], "1");
    r.setDefaultValue(CString("50"));
    EXPECT_EQ(r.getDefaultValue().size(), 1u);
    // Setting an empty range replaces the stepped one and leaves no values.
    r.setRange(CEmptyRange());
    EXPECT_TRUE(r.getRangeValues().empty());
}

TEST(HostStream, StatesStepWithinBounds) {
    // Next and Prev saturate at the ends. The loop checks the round trip through the Gst mapping
    // for every state from Null to Playing.
    EXPECT_EQ(StreamState_Next(StreamState_Playing), StreamState_Playing);
    EXPECT_EQ(StreamState_Prev(StreamState_Null), StreamState_Null);
    for (int s = StreamState_Null; s <= StreamState_Playing; ++s)
        EXPECT_EQ(StreamState_FromGst(StreamState_ToGst(StreamState(s))), s);
}

TEST(HostTypes, IdStringCutsToCapacity) {
    // Twenty characters are given, but only the first 16 are kept.
    CFamilyId id("ABCDEFGHIJKLMNOPQRST", 20);
    EXPECT_EQ(id.length(), 16u);
    EXPECT_EQ(id.str(), "ABCDEFGHIJKLMNOP");
    // Credentials count as set even when both are empty. Only the default-constructed object is
    // unset.
    EXPECT_TRUE(CAuthentication("", "").isSet());
    EXPECT_FALSE(CAuthentication().isSet());
}

TEST(HostError, SuccessIsFalseAndErrnoNamesTheNumber) {
    EXPECT_FALSE(CError::Success());
    CError e = CError::Errno(ECONNREFUSED);
    EXPECT_TRUE(e);
    // The details are expected to contain the errno number.
    EXPECT_NE(e.getDetails().str().find("errno 111"), std::string::npos);
}
