// Lens, image adjustment, video codec, audio input and PTZ property groups
// of the device controller: not offered yet, every request answers
// "property not supported".
#include "orvolib/orvoController.h"
#include "orvolib/orvoPropertyShapes.h"

namespace kestrel {
namespace orvo_controller {

namespace {

// Same code and text as notSupported() in the properties file, so a request for one of these
// groups answers exactly like a property name that has no entry.
CError notOffered() { return CError(3, 3, "property not supported"); }

} // namespace

// The authentication and property id are ignored, so every id in the group gets the same error
// without any call to the camera.
CPropertyResponse COrvoController::getLensProperty(const CProperty& property, CAuthentication, EP_PROPERTY_ID) {
    return errorResponse(property, notOffered());
}

CPropertyResponse COrvoController::getVpaProperty(const CProperty& property, CAuthentication, EP_PROPERTY_ID) {
    return errorResponse(property, notOffered());
}

// Reached from getProperty for the video codec group.
CPropertyResponse COrvoController::getVideoCodecProperty(const CProperty& property, CAuthentication,
                                                         EP_PROPERTY_ID) {
    return errorResponse(property, notOffered());
}

CPropertyResponse COrvoController::getAudioInputProperty(const CProperty& property, CAuthentication,
                                                         EP_PROPERTY_ID) {
    return errorResponse(property, notOffered());
}

// getProperty sends both the PTZ properties group and the PTZ methods group here.
CPropertyResponse COrvoController::getPtzProperty(const CProperty& property, CAuthentication, EP_PROPERTY_ID) {
    return errorResponse(property, notOffered());
}

// Writes are refused the same way, before any value in the property is read.
CPropertyResponse COrvoController::setLensProperty(const CValueProperty& property, CAuthentication,
                                                   EP_PROPERTY_ID) {
    return errorResponse(property, notOffered());
}

CPropertyResponse COrvoController::setVpaProperty(const CValueProperty& property, CAuthentication, EP_PROPERTY_ID) {
    return errorResponse(property, notOffered());
}

CPropertyResponse COrvoController::setVideoCodecProperty(const CValueProperty& property, CAuthentication,
                                                         EP_PROPERTY_ID) {
    return errorResponse(property, notOffered());
}

CPropertyResponse COrvoController::setAudioInputProperty(const CValueProperty& property, CAuthentication,
                                                         EP_PROPERTY_ID) {
    return errorResponse(property, notOffered());
}

// setProperty reaches this only for the PTZ properties group; the PTZ methods group falls to its
// default and gets "Unsupported operation".
CPropertyResponse COrvoController::setPtzProperty(const CValueProperty& property, CAuthentication, EP_PROPERTY_ID) {
    return errorResponse(property, notOffered());
}

// Never returns: it always throws CParamTypeError naming the property and the "stream" parameter,
// and the caller's catch decides the response.
SVideoStreamId COrvoController::GetStreamParam(const CProperty& property) {
    throw device_handler::CParamTypeError(property.getName(), CString("stream"), CString("not supported"));
}

// Throws just as GetStreamParam does, for audio stream ids.
SAudioStreamId COrvoController::GetAudioStreamParam(const CProperty& property) {
    throw device_handler::CParamTypeError(property.getName(), CString("stream"), CString("not supported"));
}

} // namespace orvo_controller
} // namespace kestrel
