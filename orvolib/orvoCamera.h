// The handler's model of one camera, answered from the model's capability
// profile.
//
// The device controller owns one COrvoCamera per camera (shared with its PTZ
// controller); the device query creates short-lived ones to send the model
// list's queries. Almost every operation first loads the capability record
// once (initCaps, the capability gate) and answers from it; the generic
// class talks to the camera only through getCamMultiValues and
// getCamSingleValue. Its setters and PTZ commands send nothing. A camera
// family derives from it and overrides what needs the camera's own commands.
//
// Value lists answered by the reads: entry 0 the current value, entry 1 the
// default, then the allowed values (or minimum, maximum and step). The
// generic class has no current values: entry 0 repeats the default.
//
// The object has no lock. The capability record is written only by the
// first successful initCaps (run by the controller under its camera mutex
// before any PTZ controller exists) and only read afterwards, so the worker
// threads of the controller and the PTZ controller may share the object.
// The virtual slot order below is fixed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "handlerkit/dhiCodecs.h"
#include "hostapi/handlerapi.h"
#include "orvolib/epPropertyId.h"
#include "orvolib/orvoCamCapabilities.h"
#include "orvolib/orvoUrl.h"

namespace kestrel {
namespace orvo_camera_base {

using device_handler::CAuthentication;
using device_handler::CError;
using device_handler::CString;
using device_handler::IDeviceContext;
using handler_impl::AudioCodec;
using handler_impl::SAudioStreamId;
using handler_impl::SVideoStreamId;
using handler_impl::VideoCodec;
using orvo_handler_base::EP_PROPERTY_ID;

using DeviceContextPtr = std::shared_ptr<IDeviceContext>;
using CStringList = std::vector<CString>;
using StringList = std::vector<std::string>;

// How to read the tail of a value list: the type of the profile value the
// list came from.
enum KRAPI_VALUE_TYPE : std::int32_t {
    KRAPI_VALUE_NONE = ORVO_VALUES_NONE,
    KRAPI_VALUE_LIST = ORVO_VALUES_LIST,
    KRAPI_VALUE_BOOL = ORVO_VALUES_BOOL,
    KRAPI_VALUE_MAP = ORVO_VALUES_MAP,
};

// The stored settings of one video stream.
struct SOrvoVidValsInDb {
    CString frameRate;
    CString resolution;  // "%dx%d"
    CString quality;
    CString keyFrameInterval;
    CString bitRate;
};

// The stored settings of one audio stream.
struct SOrvoAudValsInDb {
    CString quality;
    CString bitRate;
};

// The Motion JPEG default resolution to offer: the profile's default when
// both sides are below kMaxJpegSide, otherwise the largest listed size below
// it in both directions (by width, then height), or the default when none
// fits.
std::string pickDefaultResolution(std::string defaultValue, std::vector<std::string> validValues);
constexpr int kMaxJpegSide = 2040;

// The codec's stream token ("MJPEG", "MP4V", "H264"; "G711alaw", ...), the
// condition under which the profile's codec tables are keyed. Empty for a
// value outside the enumeration.
std::string streamToken(VideoCodec codec);
std::string streamToken(AudioCodec codec);

class COrvoCamera {
public:
    // No I/O. profilePath empty: a probing camera, which only sends queries.
    // deviceContext may be empty (the device query's cameras): nothing is
    // logged and stream URLs lack credentials.
    COrvoCamera(const DeviceContextPtr& deviceContext, const char* address, const char* profilePath, bool reserved);
    virtual ~COrvoCamera();

    COrvoCamera(const COrvoCamera&) = delete;
    COrvoCamera& operator=(const COrvoCamera&) = delete;

    // 1. Capability gate: loads the capability record once. False for an
    // empty address (nothing logged) or an unreadable profile (logged at
    // level 2 on every attempt; the next call tries again).
    virtual bool initCaps();
    // 2, 3. One CGI query to this camera's address with a time-out of
    // kCgiTimeoutSeconds: all results appended, or the first one into value
    // (value untouched unless a result came back). No capability gate.
    virtual CError getCamMultiValues(orvo_utility::SOrvoUrl url, std::string user, std::string password,
                                     StringList& values);
    virtual CError getCamSingleValue(orvo_utility::SOrvoUrl url, std::string user, std::string password,
                                     std::string& value);

    // 4 to 9. Device features (no capability gate).
    virtual bool isAudioSupported();
    virtual bool isPtzSupported();
    virtual bool isDryContactSupported();
    virtual bool isFactoryDefaultsSupported();
    virtual bool isRebootSupported();
    virtual bool isPowerOffSupported();
    // 10 to 16. Input initialisation and device operations (no gate).
    virtual CError initializeVideoInput(int input);
    virtual CError initializeAudioInput(int input);
    virtual CError initializeEventInput(int input);
    virtual CError rebootDevice();
    virtual CError resetToFactoryDefaults();
    virtual CError powerOffDevice();
    virtual CError getLog();
    // 17, 18. Profile numbering of the property's items (no gate).
    virtual int reIndex(int index, EP_PROPERTY_ID id);
    virtual int inputBase(EP_PROPERTY_ID id);

    // 19 to 23. Camera group.
    virtual CError getCameraProperties(CStringList& list);
    virtual CError getCameraCount(CString& value);
    virtual CError getCameraName(int camera, CStringList& list);
    virtual CError getCameraName(CStringList& list);
    virtual CError getCameraMaxStreams(int camera, CString& value);
    // 24 to 30. Unit group.
    virtual CError getUnitProperties(CStringList& list);
    virtual CError getUnitOemName(CString& value);
    virtual CError getUnitModelName(CString& value);
    virtual CError getUnitSerial(CString& value);
    virtual CError getUnitFirmwareVersion(CString& value);
    virtual CError isUnitFirmwareSupported(CString& value);
    virtual CError isUnitModelSupported(CString& value);
    // 31 to 35. Interface group.
    virtual CError getInterfaceProperties(CStringList& list);
    virtual CError getInterfaceCount(CString& value);
    virtual CError getInterfaceMac(int interface, CString& value);
    virtual CError getInterfaceConnection(int interface, CString& value);
    virtual CError getInterfaceBandwidthCap(int interface, CStringList& list);
    // 36 to 42. Lens group.
    virtual CError getLensProperties(int camera, CStringList& list);
    virtual CError getLensFocus(int camera, CStringList& list);
    virtual CError getLensAutoFocus(int camera, CStringList& list);
    virtual CError getLensIris(int camera, CStringList& list);
    virtual CError getLensAutoIris(int camera, CStringList& list);
    virtual CError getLensDayNightMode(int camera, CStringList& list);
    virtual CError getLensWdr(int camera, CStringList& list);
    // 43 to 52. Image adjustment group.
    virtual CError getVpaProperties(int camera, CStringList& list);
    virtual CError getVpaVideoStandard(int camera, CStringList& list);
    virtual CError getVpaRotateImage(int camera, CStringList& list);
    virtual CError getVpaBrightness(int camera, CStringList& list);
    virtual CError getVpaContrast(int camera, CStringList& list);
    virtual CError getVpaHue(int camera, CStringList& list);
    virtual CError getVpaSharpness(int camera, CStringList& list);
    virtual CError getVpaWhiteBalance(int camera, CStringList& list);
    virtual CError getVpaBackLightComp(int camera, CStringList& list);
    virtual CError getVpaInterlaced(int camera, CStringList& list);
    // 53 to 62. Video codec group. The stream argument is not used here.
    virtual CError getVideoCodecProperties(int camera, CStringList& list);
    virtual CError getVideoCodecCount(int camera, CString& value);
    virtual CError getVideoCodecId(int camera, int codecIndex, CString& value);
    virtual CError getVideoCodecResolutionList(int camera, VideoCodec codec, CStringList& list,
                                               KRAPI_VALUE_TYPE& type);
    virtual CError getVideoCodecMaxStreams(int camera, VideoCodec codec, CString& value);
    virtual CError getVideoCodecResolution(int camera, int stream, VideoCodec codec, CStringList& list,
                                           KRAPI_VALUE_TYPE& type);
    virtual CError getVideoCodecBitRate(int camera, int stream, VideoCodec codec, CStringList& list,
                                        KRAPI_VALUE_TYPE& type);
    virtual CError getVideoCodecQuality(int camera, int stream, VideoCodec codec, CStringList& list,
                                        KRAPI_VALUE_TYPE& type);
    virtual CError getVideoCodecFrameRate(int camera, int stream, VideoCodec codec, CStringList& list,
                                          KRAPI_VALUE_TYPE& type);
    virtual CError getVideoCodecKeyFrameInterval(int camera, int stream, VideoCodec codec, CStringList& list,
                                                 KRAPI_VALUE_TYPE& type);
    // 63 to 69. Audio input group.
    virtual CError getAudioInputProperties(CStringList& list);
    virtual CError getAudioInputCount(CString& value);
    virtual CError getAudioInputVolume(int input, CStringList& list);
    virtual CError getAudioInputCodecCount(int input, CString& value);
    virtual CError getAudioInputCodecId(int input, int codecIndex, CStringList& list);
    virtual CError getAudioInputCodecBitRate(int input, SAudioStreamId stream, CStringList& list);
    virtual CError getAudioInputCodecQuality(int input, SAudioStreamId stream, CStringList& list);
    // 70 to 76. PTZ capabilities (false when the gate fails).
    virtual bool isPtzCamera();
    virtual bool isAbsolutePtzSupported();
    virtual bool isRelativePtzSupported();
    virtual bool isContinuousPtzSupported();
    virtual bool isPtzFlipSupported();
    virtual bool isPtzPatternSupported();
    virtual bool isPtzPresetSupported();
    // 77 to 86. PTZ properties.
    virtual CError getPtzProperties(int input, CStringList& list);
    virtual CError getPtzMethods(int input, CStringList& list);
    virtual CError getPtzPosition(int input, std::string& pan, std::string& tilt, std::string& zoom,
                                  std::string& iris, std::string& focus);
    virtual CError getPtzNorthPos(int input, CStringList& list);
    virtual CError getPtzInvert(int input, CStringList& list);
    virtual CError getPtzPanPos(int input, CStringList& list);
    virtual CError getPtzTiltPos(int input, CStringList& list);
    virtual CError getPtzZoomPos(int input, CStringList& list);
    virtual CError getPtzPresetCount(int input, CString& value);
    virtual CError getPtzPatternCount(int input, CString& value);
    // 87 to 91. Dry-contact inputs.
    virtual CError getDryContactInputProperties(CStringList& list);
    virtual CError getDryContactInputCount(CString& value);
    virtual CError getDryContactInputState(int input, CString& value);
    virtual CError getDryContactInputDeBounce(int input, CStringList& list);
    virtual CError getDryContactInputActiveState(int input, CStringList& list);
    // 92 to 96. Streams. The URLs carry no credentials: the stream source
    // gets them from the device context as properties, so a password never
    // breaks a URL or shows in a log line that prints one. They still need
    // credentials to be set. The URL's authority is the address's host with
    // the profile's port, or the whole address when the profile gives none.
    // The defaults need no gate.
    virtual CError getVideoStreamUrl(SOrvoVidValsInDb& values, SVideoStreamId stream, int cameraStream,
                                     std::string& url);
    virtual CError getAudioStreamUrl(SOrvoAudValsInDb& values, SAudioStreamId stream, std::string& url);
    virtual CError getEventStreamUrl(int input, std::string& url);
    virtual CError getVideoStreamDefaults(SVideoStreamId stream, SOrvoVidValsInDb& values);
    virtual CError getAudioStreamDefaults(SAudioStreamId stream, SOrvoAudValsInDb& values);
    // 97 to 129. Setters: succeed without sending anything.
    virtual CError setInterfaceBandwidthCap(CString value);
    virtual CError setCameraName(CString value);
    virtual CError setLensFocus(int camera, CString value);
    virtual CError setLensAutoFocus(int camera, CString value);
    virtual CError setLensIris(int camera, CString value);
    virtual CError setLensAutoIris(int camera, CString value);
    virtual CError setLensDayNightMode(int camera, CString value);
    virtual CError setLensWdr(int camera, CString value);
    virtual CError setVpaVideoStandard(int camera, CString value);
    virtual CError setVpaRotateImage(int camera, CString value);
    virtual CError setVpaBrightness(int camera, CString value);
    virtual CError setVpaContrast(int camera, CString value);
    virtual CError setVpaHue(int camera, CString value);
    virtual CError setVpaSharpness(int camera, CString value);
    virtual CError setVpaWhiteBalance(int camera, CString value);
    virtual CError setVpaBackLightComp(int camera, CString value);
    virtual CError setVpaInterlaced(int camera, CString value);
    virtual CError setVideoCodecResolution(int camera, int stream, VideoCodec codec, CString& value);
    virtual CError setVideoCodecBitRate(int camera, int stream, VideoCodec codec, CString& value);
    virtual CError setVideoCodecQuality(int camera, int stream, VideoCodec codec, CString& value);
    virtual CError setVideoCodecFrameRate(int camera, int stream, VideoCodec codec, CString& value);
    virtual CError setVideoCodecKeyFrameInterval(int camera, int stream, VideoCodec codec, CString& value);
    virtual CError setAudioInputVolume(int input, CString value);
    virtual CError setAudioInputCodecBitRate(int input, AudioCodec codec, CString value);
    virtual CError setAudioInputCodecQuality(int input, AudioCodec codec, CString value);
    virtual CError setDryContactInputDeBounce(int input, CString value);
    virtual CError setDryContactInputActiveState(int input, CString value);
    virtual CError setPtzPosition(int input, CString value);
    virtual CError setPtzNorthPos(int input, CString value);
    virtual CError setPtzInvert(int input, CString value);
    virtual CError setPtzPanPos(int input, CString value);
    virtual CError setPtzTiltPos(int input, CString value);
    virtual CError setPtzZoomPos(int input, CString value);
    // 130 to 142. PTZ motion, presets and patterns.
    virtual CError setAbsolutePtz(int input, int pan, int tilt, int zoom);
    virtual CError setRelativePtz(int input, int pan, int tilt, int zoom, int focus, int iris);
    virtual CError setContinuousPtz(int input, int pan, int tilt, int zoom);
    virtual CError setPtzFlipped(int input);
    virtual CError addPtzPresetPos(int input, int preset);
    virtual CError setPtzPresetPos(int input, int preset);
    virtual CError callPtzPresetPos(int input, int preset);
    virtual CError clearPtzPresetPos(int input, int preset);
    virtual CError selectPtzPattern(int input, int pattern);
    virtual CError startPtzPatternRecord(int input, int pattern);
    virtual CError stopPtzPatternRecord(int input);
    virtual CError cancelPtzPatternRecord(int input);
    virtual CError clearPtzPatternRecord(int input, int pattern);
    // 143 to 149. Conditional defaults (no gate): the entry found under the
    // condition, else under "none"; entry receives the record used.
    virtual CError getDefaultVideoCodecRes(VideoCodec codec, std::string condition, std::string& value,
                                           SOrvoString& entry);
    virtual CError getDefaultVideoCodecBitRate(VideoCodec codec, std::string condition, std::string& value,
                                               SOrvoString& entry);
    virtual CError getDefaultVideoCodecQuality(VideoCodec codec, std::string condition, std::string& value,
                                               SOrvoString& entry);
    virtual CError getDefaultVideoCodecFrameRate(VideoCodec codec, std::string condition, std::string& value,
                                                 SOrvoString& entry);
    virtual CError getDefaultVideoCodecKeyFrameInterval(VideoCodec codec, std::string condition,
                                                        std::string& value, SOrvoString& entry);
    virtual CError getDefaultAudioInputCodecBitRate(SAudioStreamId stream, std::string condition,
                                                    std::string& value, SOrvoEnumPair& entry);
    virtual CError getDefaultAudioInputCodecQuality(SAudioStreamId stream, std::string condition,
                                                    std::string& value, SOrvoEnumPair& entry);
    // 150 to 161. PTZ speed and position conversions between the camera's
    // numbers and the host's: identity here.
    virtual int ToCameraPanSpeed(int value);
    virtual int ToCameraTiltSpeed(int value);
    virtual int ToCameraZoomSpeed(int value);
    virtual int ToNvrPanSpeed(int value);
    virtual int ToNvrTiltSpeed(int value);
    virtual int ToNvrZoomSpeed(int value);
    virtual int ToCameraPanPos(int value);
    virtual int ToCameraTiltPos(int value);
    virtual int ToCameraZoomPos(int value);
    virtual int ToNvrPanPos(int value);
    virtual int ToNvrTiltPos(int value);
    virtual int ToNvrZoomPos(int value);
    // 162, 163. What the head does, for the PTZ controller: the kinds of
    // move (the host's PtzMovement bits) it makes on one axis (0 pan, 1
    // tilt, 2 zoom), read from the profile's position ranges, step and
    // speed tables and flip; and whether the camera can tell its position.
    // The generic class has no position command. A family narrows both to
    // the commands it has. Nothing when the gate fails.
    virtual int getPtzAxisMovements(int axis);
    virtual bool isPtzPositionSupported();
    // The lowest and highest value the profile advertises for a relative
    // (PtzMovement_Relative) or continuous (PtzMovement_Continuous) move
    // on `axis`; false when it advertises none.
    virtual bool getPtzMoveRange(int axis, int movement, int& low, int& high);

    // The PTZ position as one text ("pan=..&tilt=..&zoom=..&iris=..&focus=.."),
    // its default from the profile, then "1", "999", "1". Non-virtual: the
    // property layer calls it through a COrvoCamera reference.
    CError getPtzPosition(int input, CStringList& list);

    // Where a camera without a device context (the handler's probing
    // cameras) logs why a request failed; the handler outlives its probes.
    void setHandlerLog(device_handler::IHandlerContext* log) { m_handlerLog = log; }

    const std::string& address() const { return m_address; }
    const std::string& profilePath() const { return m_profilePath; }
    const DeviceContextPtr& deviceContext() const { return m_deviceContext; }

protected:
    // Results shared with derived camera families.
    static CError notSupported();   // (3, 3, "Property Not Supported")
    static CError gateFailed();     // (7, 3, "camera capability initialization failed")
    static CError rangeError(const char* what);  // (15, 3, "invalid <what> range")
    static CError noFeature();      // (3, 0, "Not supported feature")
    static CError noAuthentication();  // (10, 3, "Unable to get Authentication data")

    // Index tests: the index must be below the profile's count (negative
    // indices pass; callers reject them first).
    CError checkCamera(int camera) const;
    CError checkInterface(int interface) const;
    // The gate followed by the camera check.
    CError gateAndCheckCamera(int camera);

    // The current video standard: entry 0 of getVpaVideoStandard, else "NTSC".
    std::string currentVideoStandard(int camera);
    // The device context's credentials; not set without a context.
    CAuthentication currentAuthentication() const;
    // Logs through the device context when there is one, else through the
    // handler's log when one was set.
    void logf(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    DeviceContextPtr m_deviceContext;
    device_handler::IHandlerContext* m_handlerLog = nullptr;
    std::string m_address;
    std::string m_profilePath;
    bool m_reserved;
    bool m_capsInitialized = false;
    std::string m_reservedText;
    OrvoCamCapabilities m_caps;

private:
    // [default, default, valid values...] of the codec's entry under condition.
    CError videoCodecValues(VideoCodec codec, const std::string& condition, CStringList& list,
                            KRAPI_VALUE_TYPE& type,
                            CError (COrvoCamera::*lookup)(VideoCodec, std::string, std::string&, SOrvoString&));
    CError streamUrl(const OrvoStreamUrls& table, int streamNumber, const std::string& codecToken, int condition,
                     std::string& url);
};

// "host:port" of a stream URL: the address's host (an IPv6 address in
// brackets stays bracketed) with `profilePort`, or the address as it is when
// the profile names no port.
std::string StreamAuthority(const std::string& address, const std::string& profilePort);

// Value-list helpers for camera families: each appends to list.
// [default, default, valid values...], or "Property Not Supported" when the
// record has no valid values.
CError appendTextList(const SOrvoString& value, CStringList& list);
// [default's host value twice, every host value in key order], or "Property
// Not Supported" when the map is empty.
CError appendEnumList(const SOrvoEnumPair& value, CStringList& list);
// [default, default, valid values...] in decimal.
void appendIntegerList(const SOrvoInteger& value, CStringList& list);

// The entry under condition, else under "none", else null.
template <class Table>
const typename Table::mapped_type* conditionalLookup(const Table& table, const std::string& condition) {
    auto it = table.find(condition);
    if (it == table.end())
        it = table.find("none");
    return it == table.end() ? nullptr : &it->second;
}

} // namespace orvo_camera_base
} // namespace kestrel
