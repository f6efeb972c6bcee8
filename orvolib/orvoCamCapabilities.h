// The in-memory form of one camera model's capability profile: which
// properties the model supports, their defaults and valid values (plain and
// per condition), input counts, PTZ step and speed tables and the URL
// templates of its media streams. The profile reader fills one record per
// profile file; the camera object keeps a copy and answers from it.
//
// Plain records with value semantics: default construction gives zero
// numbers and empty strings and containers. No locking; whoever holds a copy
// owns it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "orvolib/orvoUrl.h"

namespace kestrel {
namespace orvo_camera_base {

using orvo_utility::SOrvoUrl;

// Kind of a valid-values list, from the profile's ValidValues type attribute.
enum ORVO_VALUES_TYPE : std::int32_t {
    ORVO_VALUES_NONE = 0,
    ORVO_VALUES_LIST = 1,
    ORVO_VALUES_BOOL = 2,
    ORVO_VALUES_MAP = 3,
};

struct SOrvoString {
    std::int32_t type = 0;
    std::string defaultValue;
    std::vector<std::string> validValues;
};

struct SOrvoEnumPair {
    std::int32_t type = 0;
    std::pair<std::string, std::string> defaultValue;  // (key, value)
    std::map<std::string, std::string> validValues;    // key to value
};

struct SOrvoInteger {
    std::int32_t type = 0;  // always 0 as read
    std::int32_t defaultValue = 0;
    std::vector<std::int32_t> validValues;
};

struct SOrvoCount {
    std::int32_t base = 0;  // number of the first item
    std::int32_t count = 0;
};

// Allowed step (nudge) or speed values per PTZ axis; the ByCondition tables
// are keyed by an integer condition value, -1 for a definition without one.
struct SOrvoPtzAxes {
    using List = std::vector<std::int32_t>;
    using ByCondition = std::map<std::int32_t, List>;
    List pan;
    List tilt;
    List zoom;
    List focus;
    List iris;
    ByCondition panByCondition;
    ByCondition tiltByCondition;
    ByCondition zoomByCondition;
    ByCondition focusByCondition;
    ByCondition irisByCondition;
};
struct SOrvoPtzNudge : SOrvoPtzAxes {};
struct SOrvoPtzSpeed : SOrvoPtzAxes {};

// Conditional tables: condition value text to record, "none" for a
// definition without conditions.
using OrvoStringByCondition = std::map<std::string, SOrvoString>;
using OrvoEnumPairByCondition = std::map<std::string, SOrvoEnumPair>;
using OrvoStringMap = std::map<std::string, std::string>;

// Stream URL templates: stream number, then codec name ("none" when the
// profile names none), then condition value (0 when unconditional).
using OrvoUrlByCondition = std::map<std::int32_t, SOrvoUrl>;
using OrvoUrlByCodec = std::map<std::string, OrvoUrlByCondition>;
using OrvoStreamUrls = std::map<std::int32_t, OrvoUrlByCodec>;

using OrvoNameList = std::vector<std::string>;

struct OrvoCamCapabilities {
    OrvoNameList unitPropertyNames;
    std::string unitOemName;
    std::string unitModelName;
    std::string unitSerial;
    std::string unitFirmwareVersion;

    OrvoNameList interfacePropertyNames;
    SOrvoCount interfaceCount;
    std::string interfaceMac;
    SOrvoString interfaceBandwidthCap;

    OrvoNameList cameraPropertyNames;
    SOrvoCount cameraCount;
    std::string cameraName;
    SOrvoCount cameraMaxStreams;

    OrvoNameList lensPropertyNames;
    SOrvoString lensFocus;
    SOrvoEnumPair lensAutoFocus;
    SOrvoString lensIris;
    SOrvoEnumPair lensAutoIris;
    SOrvoEnumPair lensDayNightMode;
    SOrvoString lensWdr;
    OrvoStringByCondition lensFocusByCondition;
    OrvoEnumPairByCondition lensAutoFocusByCondition;
    OrvoStringByCondition lensIrisByCondition;
    OrvoEnumPairByCondition lensAutoIrisByCondition;
    OrvoEnumPairByCondition lensDayNightModeByCondition;
    OrvoStringByCondition lensWdrByCondition;

    OrvoNameList vpaPropertyNames;
    SOrvoEnumPair vpaVideoStandard;
    SOrvoString vpaRotateImage;
    SOrvoString vpaBrightness;
    SOrvoString vpaContrast;
    SOrvoString vpaHue;
    SOrvoString vpaSharpness;
    SOrvoString vpaWhiteBalance;
    SOrvoString vpaBackLightComp;
    SOrvoEnumPair vpaInterlaced;

    OrvoNameList videoCodecPropertyNames;
    SOrvoCount videoCodecCount;
    OrvoStringMap videoCodecId;
    OrvoStringByCondition videoCodecResolutionList;
    OrvoStringMap videoCodecMaxStreams;
    OrvoStringByCondition videoCodecBitRate;
    OrvoStringByCondition videoCodecQuality;
    OrvoStringByCondition videoCodecFrameRate;
    OrvoStringByCondition videoCodecKeyFrameInterval;

    OrvoNameList audioInputPropertyNames;
    SOrvoCount audioInputCount;
    OrvoStringByCondition audioInputVolume;
    OrvoStringMap audioInputCodecCount;
    SOrvoEnumPair audioInputCodecId;
    OrvoEnumPairByCondition audioInputCodecBitRate;

    OrvoNameList ptzPropertyNames;
    OrvoNameList ptzMethodNames;
    SOrvoInteger ptzPanPos;
    SOrvoInteger ptzTiltPos;
    SOrvoInteger ptzZoomPos;
    OrvoStringByCondition ptzPanPosByCondition;
    OrvoStringByCondition ptzTiltPosByCondition;
    OrvoStringByCondition ptzZoomPosByCondition;
    SOrvoPtzNudge ptzNudge;
    SOrvoPtzSpeed ptzSpeed;
    SOrvoCount ptzPresetCount;
    SOrvoCount ptzPatternCount;

    OrvoNameList dryContactPropertyNames;
    SOrvoCount dryContactInputCount;
    SOrvoEnumPair dryContactInputState;
    SOrvoEnumPair dryContactInputActiveState;

    OrvoStreamUrls videoStreamUrls;
    OrvoStreamUrls audioStreamUrls;
    OrvoStreamUrls eventStreamUrls;
};

} // namespace orvo_camera_base
} // namespace kestrel
