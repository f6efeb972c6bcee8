/*
 * Turns a camera's answer (the call's result and its list of texts) into a host property response
 * in one of five shapes, and reads request parameters and values. Each shape function answers a
 * failed result unchanged. It then checks the list's length for its shape and builds on
 * valueResponse or valueAndDefault, so entry 0 is always the current value and entry 1 the
 * default. listResponse picks the shape from an EListShape. withInfo and writeResponse finish a
 * response. Nothing keeps state between calls.
 */
#include "orvolib/orvoPropertyShapes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kestrel {
namespace orvo_controller {

using device_handler::CEmptyRange;
using device_handler::CSteppedRange;
using device_handler::CVector;

namespace {

// Minimum list lengths: value plus default for choices; value, default and two allowed values for
// two-choice; value, default, minimum, maximum and step for stepped.
constexpr std::size_t kChoicesWithDefault = 2;
constexpr std::size_t kTwoChoiceLength = 4;
constexpr std::size_t kSteppedLength = 5;

// Value entry 0, default entry 1.
CPropertyResponse valueAndDefault(const CProperty& property, const CStringList& list) {
    // Callers have already checked the length, so entries 0 and 1 exist here.
    CPropertyResponse response = valueResponse(property, list[0]);
    response.setDefaultValue(list[1]);
    return response;
}

// Copies entries from `first` up to `end`, clipped to the list's size. A list of 6 with first 2
// and end 4 gives entries 2 and 3. A shorter list gives fewer entries rather than reading past its
// end.
CVector<CString> entriesFrom(const CStringList& list, std::size_t first, std::size_t end) {
    CVector<CString> values;
    for (std::size_t i = first; i < end && i < list.size(); ++i)
        values.push_back(list[i]);
    return values;
}

} // namespace

CError invalidRangeFromCamera() { return CError(15, 0, "invalid range from camera"); }

CPropertyResponse errorResponse(const CProperty& property, const CError& error) {
    return CPropertyResponse(CValueProperty(property), error);
}

CPropertyResponse valueResponse(const CProperty& property, const CString& value) {
    CPropertyResponse response{CValueProperty(property)};
    response.getProperty().addValue(value);
    response.setRange(CEmptyRange());
    return response;
}

CPropertyResponse namesResponse(const CProperty& property, const CError& result, const CStringList& list) {
    if (result)
        return errorResponse(property, result);
    if (list.empty())
        return errorResponse(property, invalidRangeFromCamera());
    CPropertyResponse response{CValueProperty(property)};
    for (const CString& name : list)
        response.getProperty().addValue(name);
    return response;
}

CPropertyResponse singleResponse(const CProperty& property, const CError& result, const CString& value) {
    if (result)
        return errorResponse(property, result);
    return valueResponse(property, value);
}

CPropertyResponse choicesResponse(const CProperty& property, const CError& result, const CStringList& list) {
    if (result)
        return errorResponse(property, result);
    if (list.empty())
        return errorResponse(property, invalidRangeFromCamera());
    // A one-entry list has a value but no default, so it is answered as a single value with the
    // empty range. For example, {"auto"} gives the value "auto".
    if (list.size() < kChoicesWithDefault)
        return valueResponse(property, list[0]);
    CPropertyResponse response = valueAndDefault(property, list);
    // Example: {"on","off","on","off","auto"} gives the value "on", the default "off" and the
    // allowed values "on", "off" and "auto".
    response.setRange(entriesFrom(list, 2, list.size()));
    return response;
}

CPropertyResponse steppedResponse(const CProperty& property, const CError& result, const CStringList& list) {
    if (result)
        return errorResponse(property, result);
    if (list.size() < kSteppedLength)
        return errorResponse(property, invalidRangeFromCamera());
    CPropertyResponse response = valueAndDefault(property, list);
    // Example: {"5","0","-10","10","1"} gives the value 5, the default 0 and the range -10 to 10
    // in steps of 1. Entries after index 4 are ignored.
    response.setRange(CSteppedRange(list[2], list[3], list[4]));
    return response;
}

CPropertyResponse twoChoiceResponse(const CProperty& property, const CError& result, const CStringList& list) {
    if (result)
        return errorResponse(property, result);
    if (list.size() < kTwoChoiceLength)
        return errorResponse(property, invalidRangeFromCamera());
    CPropertyResponse response = valueAndDefault(property, list);
    // The end is fixed at 4, so only entries 2 and 3 become allowed values, even when the camera
    // sends more.
    response.setRange(entriesFrom(list, 2, kTwoChoiceLength));
    return response;
}

CPropertyResponse listResponse(EListShape shape, const CProperty& property, const CError& result,
                               const CStringList& list) {
    switch (shape) {
    case EListShape::Names: return namesResponse(property, result, list);
    case EListShape::Choices: return choicesResponse(property, result, list);
    case EListShape::Stepped: return steppedResponse(property, result, list);
    case EListShape::TwoChoice: return twoChoiceResponse(property, result, list);
    }
    // Reached only for a shape value outside the four enumerators; it is answered like a list too
    // short for its shape.
    return errorResponse(property, invalidRangeFromCamera());
}

CPropertyResponse withInfo(CPropertyResponse response, const char* info) {
    // An error response never gets the information text, and a null `info` leaves the response as
    // it is.
    if (!response.hasError() && info)
        response.setInfo(info);
    return response;
}

CPropertyResponse writeResponse(const CValueProperty& property, const CError& result) {
    if (result)
        return CPropertyResponse(property, result);
    return CPropertyResponse(property);
}

int GetIndexParam(const CProperty& property, const char* name) {
    const int value = GetParamByName<int>(property, name);
    // Zero is a valid index; only a negative value throws.
    if (value < 0)
        throw device_handler::CParamRangeError(property.getName(), CString(name));
    return value;
}

CString FirstValue(const CValueProperty& property) {
    if (property.getValues().empty())
        throw device_handler::CValueMissingError(property.getName());
    // Only the first value is used; any further values are ignored.
    return property.getValues()[0];
}

int DecimalOr(const CString& text, int fallback) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // errno is cleared first so that an ERANGE left by an earlier call is not taken as this
    // parse's overflow.
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // strtol skips leading blanks, takes a sign and stops at the first non-digit, so "12abc" gives
    // 12 and "abc" gives the fallback. The INT bounds catch values that fit in a long but not an
    // int: "3000000000" gives the fallback where long is 64 bits.
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return fallback;
    return static_cast<int>(value);
}

} // namespace orvo_controller
} // namespace kestrel
