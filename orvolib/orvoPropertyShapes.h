// Building blocks of the controller's property groups: reading a request's
// parameters and values, and turning a camera's answer into a host response
// in one of five shapes.
//
// Shapes (the camera's value lists hold the current value, the default,
// then the allowed values or minimum, maximum and step):
//   names       every text is a value; an empty list is an error
//   single      one text, the empty range
//   choices     0 entries: error; 1: value, empty range; 2 or more: value,
//               default, the allowed values from entry 2 on
//   stepped     at least 5 entries: value, default, stepped range (2, 3, 4)
//   two-choice  at least 4 entries: value, default, allowed values 2 and 3
// A list too short for its shape answers kInvalidRange. A failed camera
// call (its result not code 1) answers that result unchanged, whatever the
// shape.
//
// Parameter and value readers throw the host's property exceptions; the
// controller's batch loops turn them into the response's error.
//
// Everything here is stateless and may run on any thread.
#pragma once

#include <vector>

#include "handlerkit/dhiCodecs.h"
#include "hostapi/handlerapi.h"

namespace kestrel {
namespace orvo_controller {

using device_handler::CError;
using device_handler::CProperty;
using device_handler::CPropertyResponse;
using device_handler::CString;
using device_handler::CValueProperty;
using CStringList = std::vector<CString>;

// (15, 0, "invalid range from camera"): a list too short for its shape.
CError invalidRangeFromCamera();

// The property answered with `error` and no values.
CPropertyResponse errorResponse(const CProperty& property, const CError& error);
// The property answered with one value and the empty range.
CPropertyResponse valueResponse(const CProperty& property, const CString& value);

// The five shapes. `result` is the camera call's result.
CPropertyResponse namesResponse(const CProperty& property, const CError& result, const CStringList& list);
CPropertyResponse singleResponse(const CProperty& property, const CError& result, const CString& value);
CPropertyResponse choicesResponse(const CProperty& property, const CError& result, const CStringList& list);
CPropertyResponse steppedResponse(const CProperty& property, const CError& result, const CStringList& list);
CPropertyResponse twoChoiceResponse(const CProperty& property, const CError& result, const CStringList& list);

// The shapes that take a list, for tables of properties that name their
// shape.
enum class EListShape { Names, Choices, Stepped, TwoChoice };
CPropertyResponse listResponse(EListShape shape, const CProperty& property, const CError& result,
                               const CStringList& list);

// `response` with its information text, set only when it carries no error.
CPropertyResponse withInfo(CPropertyResponse response, const char* info);

// A write's answer: the bare property on success, else with `result`.
CPropertyResponse writeResponse(const CValueProperty& property, const CError& result);

// The named parameter converted to T. A missing parameter throws the host's
// CParamMissingError; a text that does not convert throws
// CParamTypeError(property, name, the conversion's message).
template <class T>
T GetParamByName(const CProperty& property, const char* name) {
    const CString text = device_handler::GetParamByName_Raw(property, name);
    try {
        return device_handler::ConvertPropValue<T>(text);
    } catch (const device_handler::CTypeError& e) {
        throw device_handler::CParamTypeError(property.getName(), CString(name), e.getMessage());
    }
}

// An integer index parameter ("camera", "input", "interface", "index",
// "preset", "pattern"): GetParamByName<int>, and a negative value throws
// CParamRangeError(property, name).
int GetIndexParam(const CProperty& property, const char* name);

// Inputs a stream identifier may name: 0 to kMaxStreamInput.
constexpr int kMaxStreamInput = 7;

// The "stream" parameter as a stream identifier (SVideoStreamId or
// SAudioStreamId). A text that does not parse throws
// CParamTypeError(property, "stream", `failure`); an input outside 0 to
// kMaxStreamInput throws CParamRangeError(property, "input"). Codec and
// stream-number checks are the caller's.
template <class StreamId>
StreamId GetStreamIdParam(const CProperty& property, const char* failure) {
    const CString text = device_handler::GetParamByName_Raw(property, "stream");
    const auto parsed = StreamId::FromString(text.str());
    if (!parsed)
        throw device_handler::CParamTypeError(property.getName(), CString("stream"), CString(failure));
    if (parsed->input < 0 || parsed->input > kMaxStreamInput)
        throw device_handler::CParamRangeError(property.getName(), CString("input"));
    return *parsed;
}

// The first value of a write request; none throws CValueMissingError.
CString FirstValue(const CValueProperty& property);

// A decimal text as a number; `fallback` when it is not one.
int DecimalOr(const CString& text, int fallback);

} // namespace orvo_controller
} // namespace kestrel
