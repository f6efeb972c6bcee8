// Lens and image adjustment property groups of the device controller. Every
// property of both groups names a camera input ("camera") and is answered
// from one camera call in one of the list shapes; writes go to the matching
// camera setter.
#include "orvolib/orvoController.h"
#include "orvolib/orvoPropertyShapes.h"
#include "orvolib/orvoPropertyTables.h"

namespace kestrel {
namespace orvo_controller {

using namespace orvo_handler_base;

namespace {

// The day/night mode is a choice among the camera's modes (value, default,
// then the modes), however many there are.
const SListProperty kLensReaders[] = {
    {EP_LensProperties, &COrvoCamera::getLensProperties, EListShape::Names, nullptr},
    {EP_LensFocus, &COrvoCamera::getLensFocus, EListShape::Stepped, nullptr},
    {EP_LensAutoFocus, &COrvoCamera::getLensAutoFocus, EListShape::TwoChoice, "Autofocus status"},
    {EP_LensIris, &COrvoCamera::getLensIris, EListShape::Stepped, nullptr},
    {EP_LensAutoIris, &COrvoCamera::getLensAutoIris, EListShape::TwoChoice, "AutoIris status"},
    {EP_LensDayNightMode, &COrvoCamera::getLensDayNightMode, EListShape::Choices, "DayNight Mode"},
    {EP_LensWdr, &COrvoCamera::getLensWdr, EListShape::Choices, "Wide Dynamic range"},
};

const SWritableProperty kLensWriters[] = {
    {EP_LensFocus, &COrvoCamera::setLensFocus},
    {EP_LensAutoFocus, &COrvoCamera::setLensAutoFocus},
    {EP_LensIris, &COrvoCamera::setLensIris},
    {EP_LensAutoIris, &COrvoCamera::setLensAutoIris},
    {EP_LensDayNightMode, &COrvoCamera::setLensDayNightMode},
    {EP_LensWdr, &COrvoCamera::setLensWdr},
};

const SListProperty kVpaReaders[] = {
    {EP_VpaProperties, &COrvoCamera::getVpaProperties, EListShape::Names, nullptr},
    {EP_VpaVideoStandard, &COrvoCamera::getVpaVideoStandard, EListShape::Choices, nullptr},
    {EP_VpaRotateImage, &COrvoCamera::getVpaRotateImage, EListShape::Choices, nullptr},
    {EP_VpaBrightness, &COrvoCamera::getVpaBrightness, EListShape::Stepped, nullptr},
    {EP_VpaContrast, &COrvoCamera::getVpaContrast, EListShape::Stepped, nullptr},
    {EP_VpaHue, &COrvoCamera::getVpaHue, EListShape::Stepped, nullptr},
    {EP_VpaSharpness, &COrvoCamera::getVpaSharpness, EListShape::Stepped, nullptr},
    {EP_VpaWhiteBalance, &COrvoCamera::getVpaWhiteBalance, EListShape::Choices, nullptr},
    {EP_VpaBackLightComp, &COrvoCamera::getVpaBackLightComp, EListShape::Stepped, nullptr},
    {EP_VpaInterlaced, &COrvoCamera::getVpaInterlaced, EListShape::Stepped, nullptr},
};

const SWritableProperty kVpaWriters[] = {
    {EP_VpaRotateImage, &COrvoCamera::setVpaRotateImage},
    {EP_VpaBrightness, &COrvoCamera::setVpaBrightness},
    {EP_VpaContrast, &COrvoCamera::setVpaContrast},
    {EP_VpaHue, &COrvoCamera::setVpaHue},
    {EP_VpaSharpness, &COrvoCamera::setVpaSharpness},
    {EP_VpaWhiteBalance, &COrvoCamera::setVpaWhiteBalance},
    {EP_VpaBackLightComp, &COrvoCamera::setVpaBackLightComp},
    {EP_VpaInterlaced, &COrvoCamera::setVpaInterlaced},
};

// Reads "camera", then answers from the property's row of `table`.
template <std::size_t N>
CPropertyResponse readFromTable(COrvoCamera& camera, const CProperty& property, EP_PROPERTY_ID id,
                                const SListProperty (&table)[N]) {
    const int index = GetIndexParam(property, "camera");
    const SListProperty* row = rowOf(table, id);
    if (!row)
        return errorResponse(property, CError(3, 3, "property not supported"));
    return answerRow(camera, property, *row, index);
}

// Reads "camera" and the value, then writes through the property's row of
// `table`.
template <std::size_t N>
CPropertyResponse writeFromTable(COrvoCamera& camera, const CValueProperty& property, EP_PROPERTY_ID id,
                                 const SWritableProperty (&table)[N]) {
    const int index = GetIndexParam(property, "camera");
    const CString value = FirstValue(property);
    const SWritableProperty* row = rowOf(table, id);
    if (!row)
        return errorResponse(property, CError(3, 3, "Unsupported operation"));
    return writeRow(camera, property, *row, index, value);
}

} // namespace

CPropertyResponse COrvoController::getLensProperty(const CProperty& property, CAuthentication, EP_PROPERTY_ID id) {
    return readFromTable(*camera(), property, id, kLensReaders);
}

CPropertyResponse COrvoController::setLensProperty(const CValueProperty& property, CAuthentication,
                                                   EP_PROPERTY_ID id) {
    return writeFromTable(*camera(), property, id, kLensWriters);
}

CPropertyResponse COrvoController::getVpaProperty(const CProperty& property, CAuthentication, EP_PROPERTY_ID id) {
    return readFromTable(*camera(), property, id, kVpaReaders);
}

CPropertyResponse COrvoController::setVpaProperty(const CValueProperty& property, CAuthentication,
                                                  EP_PROPERTY_ID id) {
    if (id == EP_VpaVideoStandard) {
        // The camera's video standard is reported, never chosen by the host.
        GetIndexParam(property, "camera");
        FirstValue(property);
        return errorResponse(property, CError(16, 3, "read-only property"));
    }
    return writeFromTable(*camera(), property, id, kVpaWriters);
}

} // namespace orvo_controller
} // namespace kestrel
