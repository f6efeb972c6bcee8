// Property access of the device controller: the batch loops with their
// exception mapping, the dispatch on a property's group, and the unit,
// network interface, camera and dry-contact groups.
#include "orvolib/epPropertyHash.h"
#include "orvolib/orvoController.h"
#include "orvolib/orvoPropertyShapes.h"

namespace kestrel {
namespace orvo_controller {

using device_handler::Call;
using device_handler::CSteppedRange;
using device_handler::IAccessError;
using device_handler::IIncompleteError;
using device_handler::IPropertyError;
using device_handler::IRangeError;
using device_handler::ITypeError;
using namespace orvo_handler_base;

namespace {

// Chooses how guarded maps an access error and which text its catch-all uses.
enum class EAccess { Read, Write };

CError notSupported() { return CError(3, 3, "property not supported"); }
// Same code as notSupported() but a different text; the set path uses it for groups and ids that
// cannot be written.
CError unsupportedOperation() { return CError(3, 3, "Unsupported operation"); }
// Same code and text as createEventStream uses when there is no camera object.
CError noCamera() { return CError(7, 3, "unable to communicate with camera"); }

// Runs one property's request; an exception becomes the response's error.
template <class Request>
CPropertyResponse guarded(const CProperty& property, EAccess access, const Request& request) {
    // The catch clauses are tried in order, so an exception that matches several interfaces gets
    // the code of the first one that matches.
    try {
        return request();
    } catch (const IIncompleteError& e) {
        // Incomplete request gives code 12, type error 13 and range error 15, all with severity 3
        // and the exception's own message.
        return errorResponse(property, CError(12, 3, e.getMessage()));
    } catch (const ITypeError& e) {
        return errorResponse(property, CError(13, 3, e.getMessage()));
    } catch (const IRangeError& e) {
        return errorResponse(property, CError(15, 3, e.getMessage()));
    } catch (const IAccessError& e) {
        // On a write an access error reads as code 16, the same code setVpaProperty gives a
        // read-only property; on a read it is code 2 with severity 0.
        if (access == EAccess::Write)
            return errorResponse(property, CError(16, 3, e.getMessage()));
        return errorResponse(property, CError(2, 0, e.getMessage()));
    } catch (const IPropertyError& e) {
        return errorResponse(property, CError(2, 0, e.getMessage()));
    } catch (...) {
        // For a property named "Foo" that fails on a write with any other exception, the text is
        // "Unable to set property=Foo".
        const std::string text =
            (access == EAccess::Write ? "Unable to set property=" : "Unable to get property=") +
            property.getName().str();
        return errorResponse(property, CError(2, 0, text));
    }
}

// The table entry of a property name, or null when it is none.
const SEpPropertyEntry* lookUp(const CProperty& property) {
    const SEpPropertyEntry* entry = orvo_utility::lookUpPropertyId(property.getName().str());
    // An id outside 0..kMaxPropertyId counts as no entry, so the group switches never see an
    // out-of-range id.
    if (!entry || entry->id < 0 || entry->id > COrvoController::kMaxPropertyId)
        return nullptr;
    return entry;
}

// State of a dry-contact input as the event source counts it: 2 closed
// ("1" from the camera), 1 open.
constexpr int kContactOpen = 1;
// These must stay equal to the values createEventStream gives the source's "drycontact-state", or
// a state read from a running stream would be misread.
constexpr int kContactClosed = 2;
// The GObject property name read from a live event source; it must match the name CEventPipeline
// sets.
const char kContactStateProperty[] = "drycontact-state";

} // namespace

// ---------------------------------------------------------------------------
// Batches and single requests

void COrvoController::getPropertiesSync(PropReq, const CVector<CProperty>& properties,
                                        CVector<CPropertyResponse>& responses, const CCallback& cb,
                                        CAuthentication auth) {
    // One response is appended per property, in input order; responses is not cleared first. The
    // lambda captures by reference, but guarded calls it before the iteration ends.
    for (const CProperty& property : properties) {
        const CAuthentication copy = auth;
        responses.push_back(guarded(property, EAccess::Read, [&] { return getProperty(property, copy); }));
    }
    // The callback always reports success: a failure of one property lives only in that property's
    // response.
    Call(cb, CError::Success());
}

void COrvoController::setPropertiesSync(const CVector<CValueProperty>& properties,
                                        CVector<CPropertyResponse>& responses, const CCallback& cb,
                                        CAuthentication auth) {
    // Same loop for writes; EAccess::Write changes how an access error and the catch-all are
    // reported.
    for (const CValueProperty& property : properties) {
        const CAuthentication copy = auth;
        responses.push_back(guarded(property, EAccess::Write, [&] { return setProperty(property, copy); }));
    }
    Call(cb, CError::Success());
}

const SEpPropertyEntry* COrvoController::entryForAccess(const CProperty& property, const char* function,
                                                       CError& failure) {
    // The camera's capabilities must be known before any lookup. On failure the cause is logged
    // under the caller's name and failure is set to code 7.
    if (!initializeCameraCapabilitySync()) {
        logNoCamera(function);
        failure = noCamera();
        return nullptr;
    }
    const SEpPropertyEntry* entry = lookUp(property);
    // failure is written only when null is returned, so callers read it only after a null entry.
    if (!entry)
        failure = notSupported();
    return entry;
}

CPropertyResponse COrvoController::getProperty(const CProperty& property, CAuthentication auth) {
    CError failure;
    const SEpPropertyEntry* entry = entryForAccess(property, "getProperty", failure);
    if (!entry)
        return errorResponse(property, failure);
    const EP_PROPERTY_ID id = entry->id;
    // The group in the property table entry picks the handler, and the id is passed on for the
    // handler's own switch.
    switch (entry->group) {
    case EP_GROUP_UNIT: return getUnitProperty(property, auth, id);
    case EP_GROUP_INTERFACE: return getInterfaceProperty(property, auth, id);
    case EP_GROUP_CAMERA: return getCameraProperty(property, auth, id);
    case EP_GROUP_LENS: return getLensProperty(property, auth, id);
    case EP_GROUP_VPA: return getVpaProperty(property, auth, id);
    case EP_GROUP_VIDEO_CODEC: return getVideoCodecProperty(property, auth, id);
    case EP_GROUP_AUDIO_INPUT: return getAudioInputProperty(property, auth, id);
    case EP_GROUP_PTZ_PROPERTIES:
    case EP_GROUP_PTZ_METHODS: return getPtzProperty(property, auth, id);
    case EP_GROUP_DRY_CONTACT_INPUT: return getDryProperty(property, auth, id);
    // Any group not listed, including unknown ones, answers "property not supported".
    default: return errorResponse(property, notSupported());
    }
}

CPropertyResponse COrvoController::setProperty(const CValueProperty& property, CAuthentication auth) {
    CError failure;
    const SEpPropertyEntry* entry = entryForAccess(property, "setProperty", failure);
    if (!entry)
        return errorResponse(property, failure);
    const EP_PROPERTY_ID id = entry->id;
    // The unit and network interface groups have no setter, so writes to them get the default
    // "Unsupported operation".
    switch (entry->group) {
    case EP_GROUP_CAMERA: return setCameraProperty(property, auth, id);
    case EP_GROUP_LENS: return setLensProperty(property, auth, id);
    case EP_GROUP_VPA: return setVpaProperty(property, auth, id);
    case EP_GROUP_VIDEO_CODEC: return setVideoCodecProperty(property, auth, id);
    case EP_GROUP_AUDIO_INPUT: return setAudioInputProperty(property, auth, id);
    case EP_GROUP_PTZ_PROPERTIES: return setPtzProperty(property, auth, id);
    case EP_GROUP_DRY_CONTACT_INPUT: return setDryProperty(property, auth, id);
    default: return errorResponse(property, unsupportedOperation());
    }
}

// ---------------------------------------------------------------------------
// Unit group

CPropertyResponse COrvoController::getUnitProperty(const CProperty& property, CAuthentication, EP_PROPERTY_ID id) {
    COrvoCamera& cam = *camera();
    CStringList list;
    CString value;
    switch (id) {
    case EP_UnitProperties: return namesResponse(property, cam.getUnitProperties(list), list);
    case EP_UnitOemName:
        // One profile may serve models several OEMs sell: the model list
        // says whose this one is.
        if (!listedOemName().empty())
            return valueResponse(property, CString(listedOemName()));
        // Without a name from the model list, the camera's answer is used, and its error and value
        // both go into the response.
        return singleResponse(property, cam.getUnitOemName(value), value);
    case EP_UnitFirmwareVersion: return singleResponse(property, cam.getUnitFirmwareVersion(value), value);
    case EP_UnitModelName:
    case EP_UnitSerial: break;
    // This text ("property is not supported") differs from notSupported(); callers that match on
    // text see both forms.
    default: return errorResponse(property, CError(3, 3, "property is not supported"));
    }

    // Model and serial: the camera's answer, else what capability
    // initialisation stored.
    const bool model = id == EP_UnitModelName;
    const CError asked = model ? cam.getUnitModelName(value) : cam.getUnitSerial(value);
    // If the camera fails or returns an empty value, the device DB is read with an empty default.
    // A DB error is returned as is, and a value that is still empty gives code 7 with severity 0.
    if (asked || value.empty()) {
        const CError stored = readFromDeviceDb(model ? kModelKey : kSerialKey, value, CString());
        if (stored)
            return errorResponse(property, stored);
        if (value.empty())
            return errorResponse(property, CError(7, 0, "Invalid data from device DB"));
    }
    // On a generic profile the model gets a suffix with no space: "X100" becomes "X100(Generic)".
    // This also applies to a value that came from the DB.
    if (model && isGenericProfile())
        value = CString(value.str() + "(Generic)");
    return valueResponse(property, value);
}

// ---------------------------------------------------------------------------
// Network interface group

CPropertyResponse COrvoController::getInterfaceProperty(const CProperty& property, CAuthentication,
                                                        EP_PROPERTY_ID id) {
    COrvoCamera& cam = *camera();
    CStringList list;
    CString value;
    if (id == EP_InterfaceProperties)
        return namesResponse(property, cam.getInterfaceProperties(list), list);
    if (id == EP_InterfaceCount)
        return singleResponse(property, cam.getInterfaceCount(value), value);
    // Ids that are not supported are refused before the "interface" parameter is read, so they
    // fail with "not supported" rather than a parameter error.
    if (id != EP_InterfaceMac && id != EP_InterfaceConnection && id != EP_InterfaceBandwidthCap)
        return errorResponse(property, CError(3, 3, "property is not supported"));
    const int interface = GetIndexParam(property, "interface");
    switch (id) {
    case EP_InterfaceMac: return singleResponse(property, cam.getInterfaceMac(interface, value), value);
    case EP_InterfaceConnection: return singleResponse(property, cam.getInterfaceConnection(interface, value), value);
    // Only EP_InterfaceBandwidthCap can reach this default, because of the check above.
    default: return choicesResponse(property, cam.getInterfaceBandwidthCap(interface, list), list);
    }
}

// ---------------------------------------------------------------------------
// Camera group

CPropertyResponse COrvoController::getCameraProperty(const CProperty& property, CAuthentication,
                                                     EP_PROPERTY_ID id) {
    COrvoCamera& cam = *camera();
    CStringList list;
    CString value;
    switch (id) {
    case EP_CameraProperties: return namesResponse(property, cam.getCameraProperties(list), list);
    case EP_CameraCount: return singleResponse(property, cam.getCameraCount(value), value);
    case EP_CameraName: {
        const int index = GetIndexParam(property, "camera");
        const CError asked = cam.getCameraName(index, list);
        if (asked)
            return errorResponse(property, asked);
        // The list must hold the current name, the default and the longest name allowed; with
        // fewer than three entries the answer is code 15 with severity 0.
        if (list.size() < 3)
            return errorResponse(property, CError(15, 0, "invalid response from camera"));
        CPropertyResponse response = valueResponse(property, list[0]);
        response.setDefaultValue(list[1]);
        // Entry 2 is the longest name the camera takes.
        response.setRange(CSteppedRange("1", list[2], "1"));
        return response;
    }
    case EP_CameraMaxStreams: {
        const int index = GetIndexParam(property, "camera");
        return singleResponse(property, cam.getCameraMaxStreams(index, value), value);
    }
    // This text differs from the other groups' "property not supported".
    default: return errorResponse(property, CError(3, 3, "property not support"));
    }
}

CPropertyResponse COrvoController::setCameraProperty(const CValueProperty& property, CAuthentication,
                                                     EP_PROPERTY_ID id) {
    // The index is checked but not passed on: the camera names itself.
    GetIndexParam(property, "camera");
    // The index and the value are read before the id is checked, so a request missing either one
    // throws from here even for an id that would be refused.
    const CString value = FirstValue(property);
    if (id != EP_CameraName)
        return errorResponse(property, unsupportedOperation());
    return writeResponse(property, camera()->setCameraName(value));
}

// ---------------------------------------------------------------------------
// Dry-contact group

CPropertyResponse COrvoController::getDryProperty(const CProperty& property, CAuthentication, EP_PROPERTY_ID id) {
    COrvoCamera& cam = *camera();
    CStringList list;
    CString value;
    switch (id) {
    case EP_DryContactInputProperties: return namesResponse(property, cam.getDryContactInputProperties(list), list);
    case EP_DryContactInputCount: return singleResponse(property, cam.getDryContactInputCount(value), value);
    case EP_DryContactInputDeBounce: {
        const int input = GetIndexParam(property, "input");
        return choicesResponse(property, cam.getDryContactInputDeBounce(input, list), list);
    }
    case EP_DryContactInputActiveState: {
        const int input = GetIndexParam(property, "input");
        return twoChoiceResponse(property, cam.getDryContactInputActiveState(input, list), list);
    }
    // The state needs a count check and a stream lookup, so it is handled after the switch.
    case EP_DryContactInputState: break;
    default: return errorResponse(property, notSupported());
    }

    const int input = GetIndexParam(property, "input");
    CString count;
    const CError counted = cam.getDryContactInputCount(count);
    if (counted)
        return errorResponse(property, counted);
    // DecimalOr falls back to 0, so an unreadable count rejects every input. With a count of "2",
    // inputs 0 and 1 pass and 2 throws a range error, which guarded reports.
    if (input >= DecimalOr(count, 0))
        throw device_handler::CParamRangeError(property.getName(), CString("input"));

    // A running event stream knows the state without asking the camera.
    int state = 0;
    bool fromStream = false;
    if (gst::ref_gptr<GstElement> element = m_eventStreams.live(input)) {
        // The property is looked up on the class first, because g_object_get on a property that
        // does not exist only warns and leaves state unset.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(element.get()), kContactStateProperty)) {
            g_object_get(element.get(), kContactStateProperty, &state, nullptr);
            fromStream = true;
        }
    }
    if (!fromStream) {
        const CError asked = cam.getDryContactInputState(input, value);
        if (asked)
            return errorResponse(property, asked);
        // Only "1" from the camera counts as closed; any other text is open.
        state = value == "1" ? kContactClosed : kContactOpen;
    }
    // Only kContactOpen gives "0". A closed state (2), or any other value a stream source holds,
    // gives "1".
    return valueResponse(property, state == kContactOpen ? "0" : "1");
}

CPropertyResponse COrvoController::setDryProperty(const CValueProperty& property, CAuthentication,
                                                  EP_PROPERTY_ID id) {
    // Only the active state is writable, and other ids are refused before any parameter is read.
    if (id != EP_DryContactInputActiveState)
        return errorResponse(property, unsupportedOperation());
    const int input = GetIndexParam(property, "input");
    const CString value = FirstValue(property);
    // Held across the write and the invalidation, so no event stream is
    // created in between with the old active state.
    std::lock_guard<std::mutex> creation(m_eventCreationMutex);
    // The mutex is already held here; it is the same one createEventStream takes for its whole
    // build.
    const CError written = camera()->setDryContactInputActiveState(input, value);
    if (written)
        return writeResponse(property, written);
    // The host rebuilds the stream with the new active state.
    invalidateEventStream(input);
    // written is success here, so the response reports the write as done after the stream has been
    // invalidated.
    return writeResponse(property, written);
}

} // namespace orvo_controller
} // namespace kestrel
