/*
 * Holds the fixed table of interface property names, each with its parameter kinds and
 * writability, and answers questions over it. It offers exact lookup through a name index built on
 * first use, closest-name suggestions by case-insensitive edit distance, checking a name together
 * with its parameters, and default parameters for reading a property. The table and the index are
 * function-local statics built once and only read afterwards, so the index points straight into
 * the table. Messages that offer "did you mean" rely on closest returning an empty string when no
 * candidate is within kMaxSuggestionDistance edits.
 */
#include "tools/nvrhost/propertyCatalog.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "tools/nvrhost/hostError.h"

namespace kestrel {
namespace nvrhost {

namespace {

using P = EParam;
// These name the writable flag in the table rows, so each row reads as its access.
constexpr bool kRead = false;
constexpr bool kWrite = true;

// Every property of the interface, in the interface's order. Groups without
// a reader or writer in any handler (video resources, events, analytics,
// relay outputs, on-screen display) take no parameters here.
const std::vector<SCatalogEntry>& entries() {
    // A function-local static is built once on first use, with initialisation made thread-safe by
    // the language. The entry addresses stored by find's index stay valid for the life of the
    // program.
    static const std::vector<SCatalogEntry> table = {
        {"UnitProperties", {}, kRead},
        {"UnitOemName", {}, kRead},
        {"UnitModelName", {}, kRead},
        {"UnitSerial", {}, kRead},
        {"UnitFirmwareVersion", {}, kRead},
        {"UnitFirmwareSupported", {}, kRead},
        {"UnitModelSupported", {}, kRead},
        {"InterfaceProperties", {}, kRead},
        {"InterfaceCount", {}, kRead},
        {"InterfaceMac", {P::Interface}, kRead},
        {"InterfaceConnection", {P::Interface}, kRead},
        {"InterfaceBandwidthCap", {P::Interface}, kRead},
        {"CameraProperties", {}, kRead},
        {"CameraCount", {}, kRead},
        {"CameraName", {P::Camera}, kWrite},
        {"CameraMaxStreams", {P::Camera}, kRead},
        {"LensProperties", {P::Camera}, kRead},
        {"LensFocus", {P::Camera}, kWrite},
        {"LensAutoFocus", {P::Camera}, kWrite},
        {"LensIris", {P::Camera}, kWrite},
        {"LensAutoIris", {P::Camera}, kWrite},
        {"LensDayNightMode", {P::Camera}, kWrite},
        {"LensWdr", {P::Camera}, kWrite},
        {"VpaProperties", {P::Camera}, kRead},
        {"VpaVideoStandard", {P::Camera}, kRead},
        {"VpaRotateImage", {P::Camera}, kWrite},
        {"VpaBrightness", {P::Camera}, kWrite},
        {"VpaContrast", {P::Camera}, kWrite},
        {"VpaHue", {P::Camera}, kWrite},
        {"VpaSharpness", {P::Camera}, kWrite},
        {"VpaWhiteBalance", {P::Camera}, kWrite},
        {"VpaBackLightComp", {P::Camera}, kWrite},
        {"VpaInterlaced", {P::Camera}, kWrite},
        {"VpaSaturation", {P::Camera}, kRead},
        {"VideoCodecProperties", {P::Camera}, kRead},
        {"VideoCodecCount", {P::Camera}, kRead},
        {"VideoCodecId", {P::Camera, P::Index}, kRead},
        {"VideoCodecName", {P::Camera, P::VideoCodec}, kRead},
        {"VideoCodecMime", {P::Camera, P::VideoCodec}, kRead},
        {"VideoCodecResolutionList", {P::Camera, P::VideoCodec}, kRead},
        {"VideoCodecMaxStreams", {P::Camera, P::VideoCodec}, kRead},
        {"VideoCodecStreams", {P::Camera, P::VideoCodec}, kRead},
        {"VideoCodecResolution", {P::Camera, P::VideoStream}, kWrite},
        {"VideoCodecBitRate", {P::Camera, P::VideoStream}, kWrite},
        {"VideoCodecQuality", {P::Camera, P::VideoStream}, kWrite},
        {"VideoCodecFrameRate", {P::Camera, P::VideoStream}, kWrite},
        {"VideoCodecKeyFrameInterval", {P::Camera, P::VideoStream}, kWrite},
        {"VideoCodecMaxBitRate", {P::Camera}, kRead},
        {"VideoCodecBitRateControl", {P::Camera}, kRead},
        {"VideoCodecProfile", {P::Camera}, kRead},
        {"VideoResourceProperties", {}, kRead},
        {"VideoResourceCount", {}, kRead},
        {"VideoResourceConfig", {}, kRead},
        {"VideoResourceCapabilities", {}, kRead},
        {"AudioInputProperties", {P::Input}, kRead},
        {"AudioInputCount", {}, kRead},
        {"AudioInputVolume", {P::Input}, kWrite},
        {"AudioInputCodecCount", {P::Input}, kRead},
        {"AudioInputCodecId", {P::Input, P::Index}, kRead},
        {"AudioInputCodecName", {P::Input, P::AudioCodec}, kRead},
        {"AudioInputCodecMime", {P::Input, P::AudioCodec}, kRead},
        {"AudioInputStream", {P::Input, P::AudioCodec}, kRead},
        {"AudioInputCodecBitRate", {P::Input, P::AudioStream}, kWrite},
        {"AudioInputCodecQuality", {P::Input, P::AudioStream}, kWrite},
        {"PtzProperties", {P::Camera}, kRead},
        {"PtzMethods", {P::Camera}, kRead},
        {"PtzEnabled", {P::Camera}, kWrite},
        {"PtzPosition", {P::Camera}, kWrite},
        {"PtzNorthPos", {P::Camera}, kWrite},
        {"PtzInvert", {P::Camera}, kWrite},
        {"PtzPanPos", {P::Camera}, kWrite},
        {"PtzTiltPos", {P::Camera}, kWrite},
        {"PtzZoomPos", {P::Camera}, kWrite},
        {"PtzPresetCount", {P::Camera}, kRead},
        {"PtzPresetList", {P::Camera}, kRead},
        {"PtzPresetName", {P::Camera, P::Preset}, kWrite},
        {"PtzPatternCount", {P::Camera}, kRead},
        {"PtzPatternList", {P::Camera}, kRead},
        {"PtzPatternName", {P::Camera, P::Pattern}, kWrite},
        {"PtzPort", {P::Camera}, kRead},
        {"PtzBusAddress", {P::Camera}, kRead},
        {"VideoEventProperties", {}, kRead},
        {"VideoEventTypes", {}, kRead},
        {"VideoEventCount", {}, kRead},
        {"VideoEventName", {}, kRead},
        {"VideoEventGetConfig", {}, kRead},
        {"VideoAnalyticsProperties", {}, kRead},
        {"VideoAnalyticsStreamCount", {}, kRead},
        {"VideoAnalyticsStreams", {}, kRead},
        {"VideoAnalyticsStreamType", {}, kRead},
        {"DryContactInputProperties", {}, kRead},
        {"DryContactInputCount", {}, kRead},
        {"DryContactInputState", {P::Input}, kRead},
        {"DryContactInputDeBounce", {P::Input}, kRead},
        {"DryContactInputActiveState", {P::Input}, kWrite},
        {"RelayOutputProperties", {}, kRead},
        {"RelayOutputCount", {}, kRead},
        {"RelayOutputState", {}, kRead},
        {"RelayOutputMethods", {}, kRead},
        {"RelayOutputPulse", {}, kRead},
        {"OsdProperties", {}, kRead},
        {"OsdGlobalTextColor", {}, kRead},
        {"OsdGlobalTextFont", {}, kRead},
        {"OsdTextCount", {}, kRead},
        {"OsdTextShow", {}, kRead},
        {"OsdTextLocation", {}, kRead},
        {"OsdTextFont", {}, kRead},
        {"OsdTextAlpha", {}, kRead},
        {"OsdTextColour", {}, kRead},
        {"OsdTextSupportedInserts", {}, kRead},
        {"OsdTextInsertDescription", {}, kRead},
        {"OsdTextValue", {}, kRead},
        {"OsdTextBlink", {}, kRead},
        {"OsdTextTimeStamp", {}, kRead},
        {"OsdGraphicCount", {}, kRead},
        {"OsdGraphicShow", {}, kRead},
        {"OsdGraphicLocation", {}, kRead},
        {"OsdGraphicAlpha", {}, kRead},
        {"OsdGraphicSupportedFormats", {}, kRead},
        {"OsdGraphicValue", {}, kRead},
        {"OsdGraphicBlink", {}, kRead},
        {"PtzNudge", {P::Camera}, kRead},
        {"PtzSpeed", {P::Camera}, kRead},
        {"PtzFlip", {P::Camera}, kRead},
        {"PtzAddPreset", {P::Camera}, kRead},
        {"PtzSetPreset", {P::Camera}, kRead},
        {"PtzSelectPreset", {P::Camera}, kRead},
        {"PtzClearPreset", {P::Camera}, kRead},
        {"PtzSelectPattern", {P::Camera}, kRead},
        {"PtzBeginPatternRecord", {P::Camera}, kRead},
        {"PtzEndPatternRecord", {P::Camera}, kRead},
        {"PtzCancelPatternRecord", {P::Camera}, kRead},
        {"PtzClearPattern", {P::Camera}, kRead},
        {"PtzNudgePan", {P::Camera}, kRead},
        {"PtzNudgeTilt", {P::Camera}, kRead},
        {"PtzNudgeZoom", {P::Camera}, kRead},
        {"PtzNudgeFocus", {P::Camera}, kRead},
        {"PtzNudgeIris", {P::Camera}, kRead},
        {"PtzSpeedPan", {P::Camera}, kRead},
        {"PtzSpeedTilt", {P::Camera}, kRead},
        {"PtzSpeedZoom", {P::Camera}, kRead},
        {"PtzSpeedFocus", {P::Camera}, kRead},
        {"PtzSpeedIris", {P::Camera}, kRead},
    };
    return table;
}

// A misspelling is taken for a known name at most this many edits away.
constexpr std::size_t kMaxSuggestionDistance = 3;

// Passing each byte as unsigned char keeps tolower defined for bytes above 127.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Edits (insert, delete, replace) between two texts, ignoring case.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // Both texts are lowered first, so "ptzpanpos" and "PtzPanPos" are zero edits apart.
    const std::string x = lowered(a);
    const std::string y = lowered(b);
    // Keeps a single row of y.size()+1 counts. After outer step i, row[j] holds the distance
    // between the first i characters of x and the first j characters of y.
    std::vector<std::size_t> row(y.size() + 1);
    // The starting row turns an empty prefix of x into y's first j characters with j inserts.
    for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= x.size(); ++i) {
        // diagonal keeps the previous row's value at j-1 before that value is overwritten, which
        // is the cost for the two shorter prefixes.
        std::size_t diagonal = row[0];
        // Turning x's first i characters into an empty text takes i deletions.
        row[0] = i;
        for (std::size_t j = 1; j <= y.size(); ++j) {
            const std::size_t above = row[j];
            // row[j]+1 still holds the previous row's value and counts a deletion from x.
            // row[j-1]+1 counts an insertion. diagonal plus 0 or 1 is a match or a replacement.
            // For example, "ptzpan" against "ptzpanpos" costs 3 insertions.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    // The last cell compares the whole of both texts. For "CameraNme" against "CameraName" it is
    // 1.
    return row[y.size()];
}

// The candidate closest to `word`, when close enough.
std::string closest(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    // Starting one past the limit means only candidates at distance 3 or less can be taken. best
    // stays empty when none qualify.
    std::size_t bestDistance = kMaxSuggestionDistance + 1;
    for (const std::string& candidate : candidates) {
        const std::size_t distance = editDistance(word, candidate);
        // A strict less-than keeps the first of equally close candidates, which is the one earlier
        // in the list's order.
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::string didYouMean(const std::string& suggestion) {
    return suggestion.empty() ? std::string() : "; did you mean " + suggestion + "?";
}

} // namespace

const SCatalogEntry* CPropertyCatalog::find(const std::string& name) {
    // Looked up once per property of every batch: an index by name.
    static const std::unordered_map<std::string, const SCatalogEntry*> byName = [] {
        std::unordered_map<std::string, const SCatalogEntry*> index;
        for (const SCatalogEntry& entry : entries()) index.emplace(entry.name, &entry);
        return index;
    }();
    const auto found = byName.find(name);
    // The match is case-sensitive. "cameraname" gives null here even though suggest would offer
    // CameraName at distance 0.
    return found == byName.end() ? nullptr : found->second;
}

std::string CPropertyCatalog::suggest(const std::string& name) {
    // Copies every table name on each call and scores the input against each one.
    std::vector<std::string> names;
    for (const SCatalogEntry& entry : entries()) names.emplace_back(entry.name);
    return closest(name, names);
}

// VideoCodec and AudioCodec share "codec", and VideoStream and AudioStream share "stream". A
// property's codec or stream parameter therefore has the same name whichever kind it is.
const char* CPropertyCatalog::paramName(EParam param) {
    switch (param) {
    case EParam::Camera: return "camera";
    case EParam::Interface: return "interface";
    case EParam::Input: return "input";
    case EParam::Index: return "index";
    case EParam::Preset: return "preset";
    case EParam::Pattern: return "pattern";
    case EParam::VideoCodec:
    case EParam::AudioCodec: return "codec";
    case EParam::VideoStream:
    case EParam::AudioStream: return "stream";
    }
    // Reached only for a value outside the listed enumerators. It gives an empty name.
    return "";
}

std::string CPropertyCatalog::paramList(const SCatalogEntry& entry) {
    std::string list;
    // For example, VideoCodecResolution gives "camera,stream".
    for (EParam param : entry.params) list += (list.empty() ? "" : ",") + std::string(paramName(param));
    return list.empty() ? "none" : list;
}

const SCatalogEntry& CPropertyCatalog::check(const std::string& name, const Params& params) {
    const SCatalogEntry* entry = find(name);
    if (!entry) throw CUsageError("unknown property '" + name + "'" + didYouMean(suggest(name)));
    std::vector<std::string> taken;
    // taken holds the parameter names in the entry's own order.
    for (EParam param : entry->params) taken.emplace_back(paramName(param));
    for (const auto& param : params) {
        // Only names are checked, never values. A name given twice is accepted both times.
        if (std::find(taken.begin(), taken.end(), param.first) != taken.end()) continue;
        // A property taking no parameters gets no suggestion, since there is nothing to compare
        // the name against.
        if (taken.empty())
            throw CUsageError("unknown parameter '" + param.first + "': " + name + " takes no parameters");
        // For example, VideoCodecBitRate with "strem" gives "unknown parameter 'strem' for
        // VideoCodecBitRate; did you mean stream? (it takes camera,stream)".
        throw CUsageError("unknown parameter '" + param.first + "' for " + name + didYouMean(closest(param.first, taken)) +
                          " (it takes " + paramList(*entry) + ")");
    }
    return *entry;
}

Params CPropertyCatalog::firstParams(const SCatalogEntry& entry, const SFirstStreams& first) {
    Params params;
    for (EParam param : entry.params) {
        // Camera, interface, input, index, preset and pattern all default to "0".
        std::string value = "0";
        if (param == EParam::VideoCodec) value = first.videoCodec;
        if (param == EParam::AudioCodec) value = first.audioCodec;
        // With default SFirstStreams, VideoStream gives "0/H264/0" and AudioStream gives
        // "0/G711mulaw".
        if (param == EParam::VideoStream) value = first.videoStream();
        if (param == EParam::AudioStream) value = first.audioStream();
        // The parameters follow the entry's order, which is the order check reports them in.
        params.emplace_back(paramName(param), value);
    }
    return params;
}

} // namespace nvrhost
} // namespace kestrel
