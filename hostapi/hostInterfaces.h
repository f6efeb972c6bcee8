// Interfaces between the host and a device handler plug-in. Virtual slot
// order is part of the binary contract: do not reorder.
//
// Ownership: the handler owns its IHandlerContext; a device controller owns
// its IDeviceContext; the host owns every controller, stream controller and
// PTZ controller the handler returns and deletes them through these
// interfaces. Configuration database proxies are deleted by whoever asked
// for them.
#pragma once

#include <gst/gst.h>

#include "hostapi/hostContainers.h"
#include "hostapi/hostError.h"
#include "hostapi/hostProperty.h"
#include "hostapi/hostStream.h"
#include "hostapi/hostString.h"
#include "hostapi/hostTypes.h"

namespace kestrel {
namespace device_handler {
inline namespace v1_0 {

// Log levels used by handlers: 1 notice, 2 failure, 3 pipeline failure.
class IHandlerContext {
public:
    virtual ~IHandlerContext() = default;
    virtual void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
    // Runs the function later on a host thread.
    virtual void post(const CFunction& function) = 0;
    virtual CString getDataDirectory() = 0;
};

enum InputClass : int { InputClass_Video = 0, InputClass_Audio = 1 };

// One key space of the host's configuration database. Strings and one-byte
// scalars are kept with their type: reading a key with the other type fails.
class IConfigDbProxy {
public:
    virtual ~IConfigDbProxy() = default;
    virtual bool hasKey(const CString& key) = 0;
    virtual CError getString(const CString& key, CString& value) = 0;
    virtual CError setString(const CString& key, const CString& value) = 0;
    virtual CError getScalarChar(const CString& key, char& value) = 0;
    virtual CError setScalarChar(const CString& key, char value) = 0;

    template <class T> CError getScalar(const CString& key, T& value);
    template <class T> CError setScalar(const CString& key, T value);
};
template <> inline CError IConfigDbProxy::getScalar<char>(const CString& key, char& value) { return getScalarChar(key, value); }
template <> inline CError IConfigDbProxy::setScalar<char>(const CString& key, char value) { return setScalarChar(key, value); }

class IDeviceContext {
public:
    virtual ~IDeviceContext() = default;
    virtual void log(int level, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
    virtual CAuthentication getAuthentication() = 0;
    virtual CFamilyId getFamily() = 0;
    // New proxies, or null when the database cannot be reached.
    virtual IConfigDbProxy* createDeviceDbProxy() = 0;
    virtual IConfigDbProxy* createInputDbProxy(InputClass inputClass, int input) = 0;
};

// What queryFeature asks about (values are part of the contract).
enum CtlFunc : int {
    CtlFunc_Properties = 0,
    CtlFunc_Audio = 1,
    CtlFunc_DryContact = 2,
    CtlFunc_Ptz = 3,
    CtlFunc_FactoryDefaults = 4,
    CtlFunc_Reboot = 5,
    CtlFunc_PowerOff = 6,
};

enum PropReq : int { PropReq_Current = 0, PropReq_Default = 1, PropReq_Range = 2, PropReq_All = 3 };

enum PtzAxis : int { PtzAxis_Pan = 0, PtzAxis_Tilt = 1, PtzAxis_Zoom = 2 };

// A set of bits.
enum PtzMovement : int {
    PtzMovement_None = 0,
    PtzMovement_Absolute = 1,
    PtzMovement_AbsoluteCoded = 2,
    PtzMovement_Relative = 4,
    PtzMovement_Continuous = 8,
    PtzMovement_Flip = 16,
};

enum PtzFeature : int { PtzFeature_Presets = 0, PtzFeature_Patterns = 1 };

// A live stream handed to the host: a pipeline whose source bin ends in the
// pad that delivers the stream. Contract between host and handler:
//
// - Ownership: the host owns the stream controller and deletes it, on a
//   thread of its own (never a streaming thread of the pipeline, never a bus
//   handler), after requesting NULL. The controller owns the pipeline; the
//   accessors add no references (transfer none).
// - Before the first step above READY the host adds its own sink to
//   getPipeline() and links getPad() to it. Nothing else of the pipeline is
//   the host's to change.
// - The bus (getBus()) is the pipeline's own bus and the host's to read:
//   it pops messages or watches it on its own main context. The handler sets
//   no watch and no sync handler on it. The host must not call the locking
//   operations below from a bus sync handler, since the controller changes
//   the pipeline's state with its lock held and a state change posts on the
//   bus from the calling thread.
// - States: requestState(s) sets the target and makes one step toward it.
//   For every state-changed message whose source is the pipeline, the host
//   calls ackStateChange() (or unlockState(), the same), which makes the next
//   step; the host thus sees every intermediate state. The last step down
//   posts a READY-to-NULL message on the pipeline's behalf. lockState()
//   answers the state last applied to the pipeline (it leaves nothing
//   locked).
// - An element message "no-longer-valid" (CNoLongerValidMessage) from inside
//   the pipeline asks the host to drop the stream and ask for it again.
// - getTimestampSource() says which times the host should trust: Default,
//   the buffers' own timestamps on the pipeline clock; Device, the camera's
//   capture times (RTP timestamps mapped by the source); Reception, the
//   wall-clock time each buffer reached the host, carried as a reference
//   timestamp meta of caps "timestamp/x-unix".
class IStreamController {
public:
    virtual ~IStreamController() = default;
    virtual GstElement* getPipeline() = 0;
    virtual GstBus* getBus() = 0;
    virtual GstPad* getPad() = 0;
    virtual void requestState(StreamState state) = 0;
    virtual StreamState lockState() = 0;
    virtual void unlockState() = 0;
    virtual void ackStateChange() = 0;
    virtual CAsyncOp getPingPeriod(COptional<CTimeDiff>& period, const CCallback& cb) = 0;
    virtual CAsyncOp setPingPeriod(const COptional<CTimeDiff>& period, const CCallback& cb) = 0;
    virtual TimestampSource getTimestampSource() const = 0;
    virtual void setTimestampSource(TimestampSource source) = 0;
};

// A stream carrying the events of several inputs.
class IEventStreamController : public virtual IStreamController {};

class IPtzController {
public:
    virtual ~IPtzController() = default;
    virtual CAsyncOp queryMovement(PtzAxis axis, PtzMovement movement, bool& supported, const CCallback& cb) = 0;
    virtual CAsyncOp queryAxisMovement(PtzAxis axis, PtzMovement& movements, const CCallback& cb) = 0;
    virtual CAsyncOp queryFeature(PtzFeature feature, bool& supported, const CCallback& cb) = 0;
    virtual CAsyncOp getPosition(int& pan, int& tilt, int& zoom, const CCallback& cb) = 0;
    virtual CAsyncOp getCodedPosition(CString& position, const CCallback& cb) = 0;
    virtual CAsyncOp getAxisPosition(PtzAxis axis, int& value, const CCallback& cb) = 0;
    virtual CAsyncOp moveTo(int pan, int tilt, int zoom, const CCallback& cb) = 0;
    virtual CAsyncOp moveToCodedPosition(const CString& position, const CCallback& cb) = 0;
    virtual CAsyncOp moveAxisTo(PtzAxis axis, int value, const CCallback& cb) = 0;
    virtual CAsyncOp moveToFlipped(const CCallback& cb) = 0;
    virtual CAsyncOp moveBy(int pan, int tilt, int zoom, int panSpeed, int tiltSpeed, int zoomSpeed, int flags,
                            const CCallback& cb) = 0;
    virtual CAsyncOp moveAt(int pan, int tilt, int zoom, const CCallback& cb) = 0;
    virtual CAsyncOp moveFocusAt(int speed, const CCallback& cb) = 0;
    virtual CAsyncOp moveIrisAt(int speed, const CCallback& cb) = 0;
    virtual CAsyncOp addPreset(int& preset, const CCallback& cb) = 0;
    virtual CAsyncOp setPreset(int preset, const CCallback& cb) = 0;
    virtual CAsyncOp selectPreset(int preset, const CCallback& cb) = 0;
    virtual CAsyncOp clearPreset(int preset, const CCallback& cb) = 0;
    virtual CAsyncOp selectPattern(int pattern, const CCallback& cb) = 0;
    virtual CAsyncOp beginPatternRecord(int pattern, const CCallback& cb) = 0;
    virtual CAsyncOp endPatternRecord(const CCallback& cb) = 0;
    virtual CAsyncOp cancelPatternRecord(const CCallback& cb) = 0;
    virtual CAsyncOp clearPattern(int pattern, const CCallback& cb) = 0;
    virtual CAsyncOp EnterMenu(const CCallback& cb) = 0;
    virtual CAsyncOp ExitMenu(const CCallback& cb) = 0;
    virtual CAsyncOp MenuSelect(const CCallback& cb) = 0;
    virtual CAsyncOp MenuUp(const CCallback& cb) = 0;
    virtual CAsyncOp MenuDown(const CCallback& cb) = 0;
    virtual CAsyncOp MenuLeft(const CCallback& cb) = 0;
    virtual CAsyncOp MenuRight(const CCallback& cb) = 0;
    virtual CAsyncOp LensRefocus(const CCallback& cb) = 0;
};

class IDeviceController {
public:
    virtual ~IDeviceController() = default;
    virtual CAsyncOp queryFeature(CtlFunc func, bool& supported, const CCallback& cb) = 0;
    virtual CAsyncOp getSerialNum(COptional<CSerialId>& serial, const CCallback& cb) = 0;
    virtual CAsyncOp getProperties(PropReq req, const CVector<CProperty>& properties,
                                   CVector<CPropertyResponse>& responses, const CCallback& cb) = 0;
    virtual CAsyncOp setProperties(const CVector<CValueProperty>& properties,
                                   CVector<CPropertyResponse>& responses, const CCallback& cb) = 0;
    virtual IPtzController* createPtzController(int input, COptional<CError>& error) = 0;
    virtual CAsyncOp initializeDevice(const CCallback& cb) = 0;
    virtual CAsyncOp initializeInput(InputClass inputClass, int input, const CCallback& cb) = 0;
    virtual CAsyncOp createVideoStream(IStreamController*& stream, const CString& streamId, const CCallback& cb) = 0;
    virtual CAsyncOp createAudioStream(IStreamController*& stream, const CString& streamId, const CCallback& cb) = 0;
    virtual CAsyncOp createEventStream(IStreamController*& stream, int input, const CCallback& cb) = 0;
    virtual CAsyncOp resetToFactoryDefaults(const CCallback& cb) = 0;
    virtual CAsyncOp rebootDevice(bool hard, const CCallback& cb) = 0;
    virtual CAsyncOp powerOffDevice(const CCallback& cb) = 0;
    virtual CAsyncOp getLog(CString& log, unsigned int maxSize, const CCallback& cb) = 0;
    virtual CAsyncOp setRelayOutputPulse(int output, int durationMs, bool active, int* pulseId, const CCallback& cb) = 0;
    virtual CAsyncOp createMultiEventStream(IEventStreamController*& stream, const CCallback& cb) = 0;
    virtual CAsyncOp createVideoAnalyticsStream(IStreamController*& stream, const CString& streamId,
                                                const CCallback& cb) = 0;
    // The host library's own default: not supported.
    virtual CAsyncOp createTextStream(IStreamController*& stream, const CString& streamId, const CCallback& cb);
};

class IDeviceHandler {
public:
    virtual ~IDeviceHandler() = default;
    virtual CVector<CFamilyId> getSupportedFamilies() const = 0;
    virtual CVector<CString> getSupportedOemIds() const = 0;
    virtual const COemInfo* getOemInfo(const CString& oemId) const = 0;
    virtual CVector<CString> getSupportedModelNums() const = 0;
    virtual const CModelInfo* getModelInfo(const CString& modelNum) const = 0;
    virtual CAuthentication getDefaultAuthentication(const char* modelNum) const = 0;
    virtual CAsyncOp testAuthentication(const char* address, const CAuthentication& auth, const CCallback& cb) = 0;
    virtual CAsyncOp queryDevice(const char* address, const CAuthentication& auth, COptional<CDeviceId>& id,
                                 const CCallback& cb) = 0;
    virtual CAsyncOp findDevices(const CTime& timeout, const CAuthentication& auth, CVector<CDiscovered>& found,
                                 const CCallback& cb) = 0;
    virtual void shutdownHandler() = 0;
    virtual IDeviceController* createDeviceController(IDeviceContext* context, const char* address,
                                                      COptional<CError>& error) = 0;
};

// The plug-in's entry point, as the host looks it up with dlsym.
using CreateDeviceHandlerFn = IDeviceHandler* (*)(IHandlerContext* context, int major, int minor);

} // namespace v1_0
} // namespace device_handler
} // namespace kestrel
