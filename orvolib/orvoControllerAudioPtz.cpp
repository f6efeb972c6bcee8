// Audio input and PTZ property groups of the device controller. The audio
// bit rate and quality the host configures per input and codec live in the
// audio input database; PTZ preset and pattern names live in the slot
// records of the camera input; "ptz_enabled" says whether an encoder's
// input drives a PTZ head.
#include <string>
#include <vector>

#include "orvolib/orvoCommon.h"
#include "orvolib/orvoController.h"
#include "orvolib/orvoPropertyShapes.h"
#include "orvolib/orvoPropertyTables.h"

namespace kestrel {
namespace orvo_controller {

using device_handler::CEmptyRange;
using device_handler::CParamRangeError;
using device_handler::CSteppedRange;
using device_handler::InputClass_Audio;
using device_handler::InputClass_Video;
using handler_impl::AudioCodec;
using orvo_utility::COrvoCommon;
using namespace orvo_handler_base;

namespace {

// The bit-rate reply from the camera is read by position. Entry 1 is the default, and entries from
// index 2 on form the range. Fewer than two entries would make list[1] read past the end.
constexpr std::size_t kMinValueListLength = 2;

// Both error builders use the same code pair and differ only in text. The audio and PTZ getters
// use the first for an unsupported id, and the setters use the second.
CError notSupported() { return CError(3, 3, "property not supported"); }
CError unsupportedOperation() { return CError(3, 3, "Unsupported operation"); }
// Returned when a read from the input database succeeds but yields an empty string.
CError invalidStoredData() { return CError(7, 0, "Invalid data from config DB"); }

// Accepts every enum value from G711ALaw through AAC inclusive, so the check depends on the audio
// codecs being declared consecutively in that span.
bool isAudioCodec(AudioCodec codec) {
    return codec >= handler_impl::AudioCodec_G711ALaw && codec <= handler_impl::AudioCodec_AAC;
}

// The "codec" parameter: one of the four audio codecs.
AudioCodec audioCodecParam(const CProperty& property) {
    // An out-of-range codec is thrown as CParamRangeError naming "codec", not returned as an error
    // response. The exception leaves the property handler.
    const AudioCodec codec = GetParamByName<AudioCodec>(property, "codec");
    if (!isAudioCodec(codec))
        throw CParamRangeError(property.getName(), CString("codec"));
    return codec;
}

// "<codec token>_audio_<word>" in the audio input's database.
CString audioKey(AudioCodec codec, const char* word) {
    // For word "brate" the key is the codec's stream token followed by "_audio_brate". The audio
    // setter writes both "brate" and "qual", but only "brate" is read back here and by the stream
    // builder.
    return CString(orvo_camera_base::streamToken(codec) + "_audio_" + word);
}

// A response of several values and the empty range.
CPropertyResponse valuesResponse(const CProperty& property, const std::vector<std::string>& values) {
    // An empty vector still gives a valid response: no values and an empty range.
    CPropertyResponse response{CValueProperty(property)};
    for (const std::string& value : values)
        response.getProperty().addValue(CString(value));
    response.setRange(CEmptyRange());
    return response;
}

// ---- PTZ tables ----

const SListProperty kPtzReaders[] = {
    {EP_PtzProperties, &COrvoCamera::getPtzProperties, EListShape::Names, nullptr},
    {EP_PtzMethods, &COrvoCamera::getPtzMethods, EListShape::Names, nullptr},
    {EP_PtzPosition, &COrvoCamera::getPtzPosition, EListShape::Choices, nullptr},
    {EP_PtzNorthPos, &COrvoCamera::getPtzNorthPos, EListShape::Choices, nullptr},
    {EP_PtzInvert, &COrvoCamera::getPtzInvert, EListShape::Choices, nullptr},
    {EP_PtzPanPos, &COrvoCamera::getPtzPanPos, EListShape::Stepped, nullptr},
    {EP_PtzTiltPos, &COrvoCamera::getPtzTiltPos, EListShape::Stepped, nullptr},
    {EP_PtzZoomPos, &COrvoCamera::getPtzZoomPos, EListShape::Stepped, nullptr},
};

// Only these five ids are written from the table. The PTZ setter handles the preset and pattern
// names itself and rejects every other id.
const SWritableProperty kPtzWriters[] = {
    {EP_PtzNorthPos, &COrvoCamera::setPtzNorthPos},
    {EP_PtzInvert, &COrvoCamera::setPtzInvert},     {EP_PtzPanPos, &COrvoCamera::setPtzPanPos},
    {EP_PtzTiltPos, &COrvoCamera::setPtzTiltPos},   {EP_PtzZoomPos, &COrvoCamera::setPtzZoomPos},
};

// Presets and patterns: the slot kind, the parameter naming a slot and the
// camera's slot count.
struct SSlotProperty {
    // Passed to the COrvoCommon slot helpers to tell presets from patterns in the device context's
    // records.
    int kind;
    // Name of the index parameter that carries the slot number.
    const char* param;
    // Camera getter that writes the slot count, as text, for a camera index.
    CError (COrvoCamera::*count)(int, CString&);
};

// The PTZ handlers choose between these two fixed descriptors by property id.
const SSlotProperty kPresets{COrvoCommon::kKindPreset, "preset", &COrvoCamera::getPtzPresetCount};
const SSlotProperty kPatterns{COrvoCommon::kKindPattern, "pattern", &COrvoCamera::getPtzPatternCount};

// The slot count of input `camera`, or the camera's error.
CError slotCount(COrvoCamera& cam, const SSlotProperty& slots, int camera, int& count) {
    CString text;
    // The count is parsed even when the camera call failed, with 0 as the fallback. Callers check
    // the returned error before trusting the count.
    const CError asked = (cam.*slots.count)(camera, text);
    count = DecimalOr(text, 0);
    return asked;
}

} // namespace

// ---------------------------------------------------------------------------
// Audio input group

SAudioStreamId COrvoController::GetAudioStreamParam(const CProperty& property) {
    // The parsed identifier carries its own input. Database keys use stream.input, while camera
    // calls use the separate "input" parameter.
    const SAudioStreamId stream = GetStreamIdParam<SAudioStreamId>(property, "failed to parse audio stream ID");
    if (!isAudioCodec(stream.codec))
        throw CParamRangeError(property.getName(), CString("codec"));
    return stream;
}

CPropertyResponse COrvoController::getAudioInputProperty(const CProperty& property, CAuthentication,
                                                         EP_PROPERTY_ID id) {
    COrvoCamera& cam = *camera();
    CStringList list;
    CString value;
    // Handled before "input" is read, so this id works without an input parameter.
    if (id == EP_AudioInputCount)
        return withInfo(singleResponse(property, cam.getAudioInputCount(value), value), "Audio Input Count");
    // Ids from Properties through CodecBitRate form the group. Any id in that span not named in
    // the switch reaches the bit-rate path through the default branch.
    if (id < EP_AudioInputProperties || id > EP_AudioInputCodecBitRate)
        return errorResponse(property, notSupported());

    // Read before the switch, so every id in the span needs it. That includes
    // AudioInputProperties, which never passes it to the camera.
    const int input = GetIndexParam(property, "input");
    switch (id) {
    case EP_AudioInputProperties: return namesResponse(property, cam.getAudioInputProperties(list), list);
    case EP_AudioInputVolume: return steppedResponse(property, cam.getAudioInputVolume(input, list), list);
    case EP_AudioInputCodecCount:
        return withInfo(singleResponse(property, cam.getAudioInputCodecCount(input, value), value),
                        "Audio Codec Count");
    case EP_AudioInputCodecId: {
        const int index = GetIndexParam(property, "index");
        return withInfo(choicesResponse(property, cam.getAudioInputCodecId(input, index, list), list),
                        "Audio Input Codec ID");
    }
    case EP_AudioInputCodecName:
    case EP_AudioInputCodecMime: {
        const AudioCodec codec = audioCodecParam(property);
        const bool name = id == EP_AudioInputCodecName;
        // The display-name or MIME getter is chosen by property id. Both are looked up for the
        // codec alone, independent of input.
        const char* text = name ? handler_impl::AudioCodec_GetName(codec) : handler_impl::AudioCodec_GetMime(codec);
        // G.726 and AAC have neither a display name nor a MIME type.
        if (!text)
            return errorResponse(property, CError(3, 3, "Property Not Supported"));
        return withInfo(valueResponse(property, text), name ? "Audio Input Codec Name" : "Audio Input Codec Mime");
    }
    case EP_AudioInputStream: {
        const AudioCodec codec = audioCodecParam(property);
        // toString yields the identifier that createAudioStreamSync later parses back with
        // FromString.
        return withInfo(valueResponse(property, SAudioStreamId(input, codec).toString()), "Audio Input Stream");
    }
    default: break;  // the bit rate
    }

    const SAudioStreamId stream = GetAudioStreamParam(property);
    if (CError asked = cam.getAudioInputCodecBitRate(input, stream, list))
        return errorResponse(property, asked);
    if (list.size() < kMinValueListLength)
        return errorResponse(property, CError(15, 3, "Invalid values' list from the camera"));
    // The host sees the bit rate it configured, not the camera's current one.
    CString stored;
    // The camera's default (list[1]) is passed as the read's default value. Example: the camera
    // answers {x, "64", "32", "64", "128"} with nothing stored. The reply is then value "64",
    // default "64" and range {"32", "64", "128"}.
    if (CError read = readFromInputDb(InputClass_Audio, stream.input, audioKey(stream.codec, "brate"), stored, list[1]))
        return errorResponse(property, read);
    // An empty stored value is rejected rather than replaced with the camera default.
    if (stored.empty())
        return errorResponse(property, invalidStoredData());
    CPropertyResponse response = valueResponse(property, stored);
    response.setDefaultValue(list[1]);
    // With exactly two entries the range is empty.
    response.setRange(CVector<CString>(CStringList(list.begin() + 2, list.end())));
    return response;
}

CPropertyResponse COrvoController::setAudioInputProperty(const CValueProperty& property, CAuthentication,
                                                         EP_PROPERTY_ID id) {
    const int input = GetIndexParam(property, "input");
    const CString value = FirstValue(property);
    COrvoCamera& cam = *camera();
    // Volume goes only to the camera; nothing is stored for it.
    if (id == EP_AudioInputVolume)
        return writeResponse(property, cam.setAudioInputVolume(input, value));
    if (id != EP_AudioInputCodecBitRate && id != EP_AudioInputCodecQuality)
        return errorResponse(property, unsupportedOperation());

    const SAudioStreamId stream = GetAudioStreamParam(property);
    const bool bitRate = id == EP_AudioInputCodecBitRate;
    // The camera is written first, and the database only after it accepts. The stored value
    // therefore only holds values the camera took.
    const CError written = bitRate ? cam.setAudioInputCodecBitRate(input, stream.codec, value)
                                   : cam.setAudioInputCodecQuality(input, stream.codec, value);
    if (written)
        return writeResponse(property, written);
    // Stored under stream.input, while the camera write used the "input" parameter.
    if (CError stored = writeToInputDb(InputClass_Audio, stream.input, audioKey(stream.codec, bitRate ? "brate" : "qual"),
                                       value))
        return writeResponse(property, stored);
    // The audio pipeline is built with the stored bit rate: a running stream
    // is rebuilt. The quality does not enter the pipeline.
    if (bitRate)
        invalidateAudioStream(stream);
    return writeResponse(property, CError::Success());
}

// ---------------------------------------------------------------------------
// PTZ group

CPropertyResponse COrvoController::getPtzProperty(const CProperty& property, CAuthentication, EP_PROPERTY_ID id) {
    // The "camera" index is required for every PTZ id, including PtzEnabled.
    const int index = GetIndexParam(property, "camera");
    CString enabled;
    if (id == EP_PtzEnabled) {
        if (!isEncoder())
            return errorResponse(property, CError(3, 3, "PtzEnabled property is not supported"));
        // The default "0" makes an input that was never configured read as disabled.
        if (CError read = readFromInputDb(InputClass_Video, index, kPtzEnabledKey, enabled, "0"))
            return errorResponse(property, read);
        if (enabled.empty())
            return errorResponse(property, invalidStoredData());
        return valueResponse(property, device_handler::MakePropValue(enabled));
    }
    // An encoder's input has PTZ only once the host enabled it.
    if (isEncoder()) {
        const CError read = readFromInputDb(InputClass_Video, index, kPtzEnabledKey, enabled, "0");
        // A read failure, empty text or "0" all hide PTZ on an encoder; any other stored text
        // counts as enabled. Non-encoders skip this gate.
        if (read || enabled.empty() || enabled == "0")
            return errorResponse(property, notSupported());
    }
    COrvoCamera& cam = *camera();
    if (!cam.isPtzCamera())
        return errorResponse(property, notSupported());

    // Ids listed in kPtzReaders are answered by answerRow; only the rest reach the switch.
    if (const SListProperty* row = rowOf(kPtzReaders, id))
        return answerRow(cam, property, *row, index);
    CString value;
    switch (id) {
    case EP_PtzPresetCount: return singleResponse(property, cam.getPtzPresetCount(index, value), value);
    case EP_PtzPatternCount: return singleResponse(property, cam.getPtzPatternCount(index, value), value);
    case EP_PtzPresetList:
    case EP_PtzPatternList: {
        const SSlotProperty& slots = id == EP_PtzPresetList ? kPresets : kPatterns;
        int count = 0;
        if (CError asked = slotCount(cam, slots, index, count))
            return errorResponse(property, asked);
        std::vector<int> used;
        // The slot count bounds which slots the lookup considers. The used slots come back as
        // numbers and are sent as decimal strings. Example: used {0, 3} answers the values "0" and
        // "3".
        if (CError listed = COrvoCommon::DBGetPTZPreDefineList(deviceContext().get(), slots.kind, index, count, used))
            return errorResponse(property, listed);
        std::vector<std::string> numbers;
        for (int slot : used)
            numbers.push_back(std::to_string(slot));
        return valuesResponse(property, numbers);
    }
    case EP_PtzPresetName:
    case EP_PtzPatternName: {
        const bool preset = id == EP_PtzPresetName;
        const SSlotProperty& slots = preset ? kPresets : kPatterns;
        const int slot = GetIndexParam(property, slots.param);
        int count = 0;
        if (CError asked = slotCount(cam, slots, index, count))
            return errorResponse(property, asked);
        // Only presets are bounded here. A pattern slot is passed to the lookup unchecked, and its
        // count only shapes the reply's range.
        if (preset && slot >= count)
            return errorResponse(property, CError(15, 3, "preset is out of range"));
        std::string name;
        if (CError read = COrvoCommon::DBGetPTZPreDefineName(deviceContext().get(), slots.kind, slot, index, name))
            return errorResponse(property, read);
        CPropertyResponse response = valueResponse(property, CString(name));
        // A pattern name answers the pattern numbers the camera offers.
        if (!preset)
            response.setRange(CSteppedRange("0", CString(std::to_string(count - 1)), "1"));
        return response;
    }
    default: return errorResponse(property, CError(3, 3, "not supported"));
    }
}

CPropertyResponse COrvoController::setPtzProperty(const CValueProperty& property, CAuthentication,
                                                  EP_PROPERTY_ID id) {
    const int index = GetIndexParam(property, "camera");
    const CString value = FirstValue(property);
    if (id == EP_PtzEnabled) {
        // Only an encoder's input has the setting; other models have PTZ or not.
        if (!isEncoder())
            return writeResponse(property, CError::Success());
        // The value is stored verbatim; the getter treats empty or "0" as off.
        return writeResponse(property, writeToInputDb(InputClass_Video, index, kPtzEnabledKey, value));
    }
    // No profile offers the head's position as a setting: a coded position
    // is the PTZ controller's move (move-to a position it reported), which a
    // property write must not start.
    if (id == EP_PtzPosition)
        return writeResponse(property, CError(3, 3, "Property Not Supported"));
    COrvoCamera& cam = *camera();
    if (const SWritableProperty* row = rowOf(kPtzWriters, id))
        return writeRow(cam, property, *row, index, value);
    if (id != EP_PtzPresetName && id != EP_PtzPatternName)
        return errorResponse(property, unsupportedOperation());

    const SSlotProperty& slots = id == EP_PtzPresetName ? kPresets : kPatterns;
    const int slot = GetIndexParam(property, slots.param);
    int count = 0;
    // The count is fetched only to bound the slot. A camera failure is answered through
    // writeResponse.
    if (CError asked = slotCount(cam, slots, index, count))
        return writeResponse(property, asked);
    // Here both presets and patterns are bounded. An out-of-range slot throws CParamRangeError
    // naming the slot parameter.
    if (slot >= count)
        throw CParamRangeError(property.getName(), CString(slots.param));
    // The name goes only to the device context's records; the camera is not called. Arguments run
    // slot then camera index, as in DBGetPTZPreDefineName.
    return writeResponse(property, COrvoCommon::DBSetPTZPreDefineName(deviceContext().get(), slots.kind, slot,
                                                                      index, value.str()));
}

} // namespace orvo_controller
} // namespace kestrel
