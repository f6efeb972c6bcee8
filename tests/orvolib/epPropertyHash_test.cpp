// Property-name lookup: every name maps to its identifier and group, and
// nothing else matches.
#include <gtest/gtest.h>

#include <string>

#include "orvolib/epPropertyHash.h"

using kestrel::orvo_handler_base::CEpPropertyHash;
using kestrel::orvo_handler_base::EP_PROPERTY_ID;
using kestrel::orvo_handler_base::SEpPropertyEntry;
using kestrel::orvo_utility::lookUpPropertyId;

namespace {

// Every property name, indexed by its identifier.
const char* const kNames[] = {
    "UnitProperties", "UnitOemName", "UnitModelName", "UnitSerial", "UnitFirmwareVersion",
    "UnitFirmwareSupported", "UnitModelSupported", "InterfaceProperties", "InterfaceCount", "InterfaceMac",
    "InterfaceConnection", "InterfaceBandwidthCap", "CameraProperties", "CameraCount", "CameraName",
    "CameraMaxStreams", "LensProperties", "LensFocus", "LensAutoFocus", "LensIris", "LensAutoIris",
    "LensDayNightMode", "LensWdr", "VpaProperties", "VpaVideoStandard", "VpaRotateImage", "VpaBrightness",
    "VpaContrast", "VpaHue", "VpaSharpness", "VpaWhiteBalance", "VpaBackLightComp", "VpaInterlaced",
    "VpaSaturation", "VideoCodecProperties", "VideoCodecCount", "VideoCodecId", "VideoCodecName",
    "VideoCodecMime", "VideoCodecResolutionList", "VideoCodecMaxStreams", "VideoCodecStreams",
    "VideoCodecResolution", "VideoCodecBitRate", "VideoCodecQuality", "VideoCodecFrameRate",
    "VideoCodecKeyFrameInterval", "VideoCodecMaxBitRate", "VideoCodecBitRateControl", "VideoCodecProfile",
    "VideoResourceProperties", "VideoResourceCount", "VideoResourceConfig", "VideoResourceCapabilities",
    "AudioInputProperties", "AudioInputCount", "AudioInputVolume", "AudioInputCodecCount",
    "AudioInputCodecId", "AudioInputCodecName", "AudioInputCodecMime", "AudioInputStream",
    "AudioInputCodecBitRate", "AudioInputCodecQuality", "PtzProperties", "PtzMethods", "PtzEnabled",
    "PtzPosition", "PtzNorthPos", "PtzInvert", "PtzPanPos", "PtzTiltPos", "PtzZoomPos", "PtzPresetCount",
    "PtzPresetList", "PtzPresetName", "PtzPatternCount", "PtzPatternList", "PtzPatternName", "PtzPort",
    "PtzBusAddress", "VideoEventProperties", "VideoEventTypes", "VideoEventCount", "VideoEventName",
    "VideoEventGetConfig", "VideoAnalyticsProperties", "VideoAnalyticsStreamCount", "VideoAnalyticsStreams",
    "VideoAnalyticsStreamType", "DryContactInputProperties", "DryContactInputCount", "DryContactInputState",
    "DryContactInputDeBounce", "DryContactInputActiveState", "RelayOutputProperties", "RelayOutputCount",
    "RelayOutputState", "RelayOutputMethods", "RelayOutputPulse", "OsdProperties", "OsdGlobalTextColor",
    "OsdGlobalTextFont", "OsdTextCount", "OsdTextShow", "OsdTextLocation", "OsdTextFont", "OsdTextAlpha",
    "OsdTextColour", "OsdTextSupportedInserts", "OsdTextInsertDescription", "OsdTextValue", "OsdTextBlink",
    "OsdTextTimeStamp", "OsdGraphicCount", "OsdGraphicShow", "OsdGraphicLocation", "OsdGraphicAlpha",
    "OsdGraphicSupportedFormats", "OsdGraphicValue", "OsdGraphicBlink", "PtzNudge", "PtzSpeed", "PtzFlip",
    "PtzAddPreset", "PtzSetPreset", "PtzSelectPreset", "PtzClearPreset", "PtzSelectPattern",
    "PtzBeginPatternRecord", "PtzEndPatternRecord", "PtzCancelPatternRecord", "PtzClearPattern",
    "PtzNudgePan", "PtzNudgeTilt", "PtzNudgeZoom", "PtzNudgeFocus", "PtzNudgeIris", "PtzSpeedPan",
    "PtzSpeedTilt", "PtzSpeedZoom", "PtzSpeedFocus", "PtzSpeedIris",
};

// The group of an identifier, from the ranges the groups cover.
int expectedGroup(int id) {
    // Every other identifier is grouped by the ranges below; 65 is the exception, placed in group
    // 9 together with 121–142.
    if (id == 65) return 9;  // PtzMethods sits with the PTZ commands
    struct Range { int last; int group; };
    // Each range runs from the previous `last` plus one up to its own `last`. For example, id 34
    // is past 33 and within 49, giving group 5; ids 81–85 give group 10, so group 9 appears only
    // for 65 and the final range.
    static const Range ranges[] = {{6, 0},  {11, 1},  {15, 2},  {22, 3},  {33, 4},   {49, 5},
                                    {53, 6}, {63, 7},  {80, 8},  {85, 10}, {89, 11},  {94, 12},
                                    {97, 13}, {99, 14}, {120, 15}, {142, 9}};
    // The ranges are in ascending order, so the first one whose `last` is at least `id` holds it.
    // Anything past 142 gives -1, which no entry's group equals.
    for (const Range& r : ranges)
        if (id <= r.last) return r.group;
    return -1;
}

TEST(EpPropertyHash, EveryNameMapsToItsIdentifierAndGroup) {
    // Adding or removing a property without updating kNames fails to compile rather than
    // misaligning identifiers.
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == kestrel::orvo_handler_base::kEpPropertyCount);
    for (int id = 0; id < kestrel::orvo_handler_base::kEpPropertyCount; ++id) {
        SCOPED_TRACE(kNames[id]);
        const SEpPropertyEntry* e = lookUpPropertyId(kNames[id]);
        ASSERT_NE(e, nullptr);
        // The entry's own name must equal the key, so a hash collision with another name cannot
        // pass as a match.
        EXPECT_STREQ(e->name, kNames[id]);
        EXPECT_EQ(e->id, static_cast<EP_PROPERTY_ID>(id));
        EXPECT_EQ(e->group, expectedGroup(id));
    }
}

TEST(EpPropertyHash, AnythingButAnExactNameGivesNull) {
    // The cases cover too short, too long, wrong case, one character off, spelling variants,
    // surrounding spaces and words that are only part of a name. The string built with a length of
    // 10 keeps its embedded NUL, so a lookup that stopped at the NUL would wrongly find "VpaHue".
    const std::string cases[] = {
        "", "Unit", "VpaHu",                        // shorter than any name
        "VideoCodecKeyFrameIntervalX",              // 27 characters
        std::string(300, 'V'),
        "vpahue", "VPAHUE", "vpaHue", "ptzmethods",  // case variants
        "OsdTextColor", "OsdGlobalTextColour", "DryContactInputDebounce",
        "VpaHue ", " VpaHue", "VpaHuf", "VpaProperty",
        std::string("VpaHue\0xyz", 10),              // a name followed by a NUL and more
        "Streams", "DefaultValue", "Camera",
    };
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(lookUpPropertyId(name), nullptr);
    }
}

TEST(EpPropertyHash, LookupReadsExactlyLenBytes) {
    // Only the first 6 bytes, "VpaHue", are compared; the trailing "X" is never read.
    const SEpPropertyEntry* e = CEpPropertyHash::lookup_propertyid("VpaHueX", 6);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "VpaHue");
    // With a length of 5 the key is "VpaHu", which is no name, even though the buffer holds
    // "VpaHue".
    EXPECT_EQ(CEpPropertyHash::lookup_propertyid("VpaHue", 5), nullptr);
}

} // namespace
