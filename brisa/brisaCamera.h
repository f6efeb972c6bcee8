// The camera object of the Brisa family.
//
// CBrisaCamera keeps the generic camera's capability record, index tests and
// value-list layout, but reads and writes identity, lens, image and PTZ
// settings through the family's own CGI commands: "cgi-bin/get?NAME" reads a
// setting, "cgi-bin/set?NAME=VALUE" writes one and "cgi-bin/sdk-set?..."
// moves the PTZ head or clears a preset. The camera answers each with a short
// text in which "ok", precedes the value, itself wrapped as "VALUE",.
//
// Its video codec operations (brisaStreamConfig.cpp) make the host the
// authority for stream settings: every stream start brings the camera's
// encoder profile 1 into line with the settings stored in the host's input
// database before the stream URL is handed out.
//
// Created by the Brisa device controller once the camera's model is known and
// shared with its PTZ controller. No lock of its own: the controller's worker
// runs property access and stream starts, the PTZ controller's worker the PTZ
// commands; each command is an independent HTTP request. The encoder
// comparison is called only from the controller's worker.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "orvolib/orvoCamera.h"

namespace kestrel {
namespace brisa_camera {

using orvo_camera_base::COrvoCamera;
using orvo_camera_base::CStringList;
using orvo_camera_base::DeviceContextPtr;
using orvo_camera_base::KRAPI_VALUE_TYPE;
using orvo_camera_base::SOrvoEnumPair;
using orvo_camera_base::SOrvoString;
using orvo_camera_base::SOrvoVidValsInDb;
using orvo_camera_base::SVideoStreamId;
using orvo_camera_base::VideoCodec;
using device_handler::CError;
using device_handler::CString;

// The family's Motion JPEG default resolution rule is the generic one.
using orvo_camera_base::pickDefaultResolution;

// One entry of the encoder configuration text "RES/codec,RES/codec".
struct SCodecProperty {
    std::string codec;       // "h264", "mjpeg"
    std::string resolution;  // "1920x1080"
};

// A condition key of the resolution list, "name=value" ("stream_id=1").
struct Condition {
    std::string name;
    std::string value;
};

class CBrisaCamera : public COrvoCamera {
public:
    // No I/O.
    CBrisaCamera(const DeviceContextPtr& deviceContext, const char* address, const char* profilePath);
    ~CBrisaCamera() override;

    // Identity reads, asked of the camera. The name is the camera's network
    // host name: [name, "OrvoCamera", "63"].
    CError getCameraName(CStringList& list) override;
    // Writes the host name: 1 to 63 letters, digits and hyphens (refused
    // before any request otherwise: 15 for the length, 12 for the rest).
    CError setCameraName(CString value) override;
    CError getUnitFirmwareVersion(CString& value) override;
    // The interface index is not used: the camera has one interface.
    CError getInterfaceMac(int interface, CString& value) override;

    // Lens and image reads: the camera's value translated to the host's.
    CError getLensAutoFocus(int camera, CStringList& list) override;
    CError getLensAutoIris(int camera, CStringList& list) override;
    CError getLensDayNightMode(int camera, CStringList& list) override;
    // Answered from the profile: current "1".
    CError getLensWdr(int camera, CStringList& list) override;
    // [host standard]: one entry, the current standard only.
    CError getVpaVideoStandard(int camera, CStringList& list) override;
    // [current, default, "0", "100", "1"] on the host's 0 to 100 scale.
    CError getVpaBrightness(int camera, CStringList& list) override;
    CError getVpaContrast(int camera, CStringList& list) override;
    CError getVpaHue(int camera, CStringList& list) override;
    CError getVpaWhiteBalance(int camera, CStringList& list) override;

    // Video codec reads (brisaStreamConfig.cpp): current values come from the
    // host's input database for a running camera stream.
    CError getVideoCodecResolutionList(int camera, VideoCodec codec, CStringList& list,
                                       KRAPI_VALUE_TYPE& type) override;
    CError getVideoCodecResolution(int camera, int stream, VideoCodec codec, CStringList& list,
                                   KRAPI_VALUE_TYPE& type) override;
    CError getVideoCodecBitRate(int camera, int stream, VideoCodec codec, CStringList& list,
                                KRAPI_VALUE_TYPE& type) override;
    CError getVideoCodecQuality(int camera, int stream, VideoCodec codec, CStringList& list,
                                KRAPI_VALUE_TYPE& type) override;

    // The stream URL, once the camera's encoder matches `values` (which may
    // come back holding the camera's actual settings).
    CError getVideoStreamUrl(SOrvoVidValsInDb& values, SVideoStreamId stream, int cameraStream,
                             std::string& url) override;
    // The generic defaults, with the resolution looked up under the camera
    // stream's "stream_id" condition.
    CError getVideoStreamDefaults(SVideoStreamId stream, SOrvoVidValsInDb& values) override;

    // Lens and image writes.
    CError setLensAutoFocus(int camera, CString value) override;
    CError setLensAutoIris(int camera, CString value) override;
    CError setLensDayNightMode(int camera, CString value) override;
    // The family has no WDR command: "Property Not Supported", nothing sent.
    CError setLensWdr(int camera, CString value) override;
    // Levels on the host's scale: a whole number from 0 to 100, refused
    // before any request otherwise (12 not a whole number, 15 outside).
    CError setVpaBrightness(int camera, CString value) override;
    CError setVpaContrast(int camera, CString value) override;
    CError setVpaHue(int camera, CString value) override;
    // Manual mode, then the same gain for red, green and blue.
    CError setVpaWhiteBalance(int camera, CString value) override;

    // PTZ motion and presets (one head: the input is not used). Host preset p
    // is camera preset p + 1.
    CError setRelativePtz(int input, int pan, int tilt, int zoom, int focus, int iris) override;
    CError setContinuousPtz(int input, int pan, int tilt, int zoom) override;
    CError setPtzPresetPos(int input, int preset) override;
    CError callPtzPresetPos(int input, int preset) override;
    CError clearPtzPresetPos(int input, int preset) override;
    // What the head does through the family's commands: continuous moves
    // as the profile lists them, steps of zoom only, no absolute positions.
    // A head tells its position (pt.position), so it also goes to a coded
    // position it reported: see setPtzPosition.
    bool isAbsolutePtzSupported() override;
    bool isRelativePtzSupported() override;
    int getPtzAxisMovements(int axis) override;
    bool isPtzPositionSupported() override;
    // The head's position in the camera's units (pan and tilt in degrees,
    // zoom in motor steps); iris and focus stay empty (no command reads
    // them). "Property Not Supported" for a camera without a head.
    CError getPtzPosition(int input, std::string& pan, std::string& tilt, std::string& zoom, std::string& iris,
                          std::string& focus) override;
    // Goes to a coded position as getCodedPosition wrote it
    // ("pan=P&tilt=T&zoom=Z", iris and focus ignored): the family has no
    // command for an absolute position, so the head is stopped, its
    // position read and the difference sent as steps (pt.action.nudge, at
    // most 200 units an axis each, pan the shorter way round).
    CError setPtzPosition(int input, CString value) override;

    // Added slot: succeeds without touching the list once the gate passes.
    // Calls through a COrvoCamera reference reach the generic non-virtual
    // operation of the same name instead.
    using COrvoCamera::getPtzPosition;
    virtual CError getPtzPosition(int input, CStringList& list);

    // The stored setting `propertyName` ("VideoCodecBitRate", ...) of the
    // codec stream from the input database of video input `input`; (2, 0,
    // "failed to read input db") when there is no database, no such key or
    // no such property.
    CError readVideoCodecValueFromDb(int input, int codecStream, VideoCodec codec, std::string propertyName,
                                     CString& value);

    // Brings the camera's encoder in line with `values` for the stream's
    // codec: extends a single-stream profile 1 with a Motion JPEG stream once
    // per camera, then reads resolution, bit rate, frame rate, GOP and JPEG
    // quality and writes what differs. A refused write is followed by a
    // re-read; the last refused write's failure is returned and `values`
    // holds the camera's actual value of each refused setting. Stored values
    // not of their setting's form end it with code 15 before any request.
    CError CompareVideoCodecProperty(SOrvoVidValsInDb& values, SVideoStreamId stream);

    // The quality map: camera level name to host quality ("low" "1", "mid"
    // "50", "high" "100").
    const std::map<std::string, std::string>& qualityMap() const { return m_qualityMap; }

private:
    // One CGI exchange: the command sent with the current credentials, the
    // value after "ok", with its wrapping cut off.
    CError exchange(const std::string& command, std::string& value);
    CError exchange(const std::string& command);

    CError readMode(int camera, const SOrvoEnumPair& pair, const char* command, const char* rangeWord,
                    bool distinctSorted, CStringList& list);
    CError writeMode(const SOrvoEnumPair& pair, const char* commandFormat, const char* rangeWord,
                     const CString& value);
    CError readLevel(int camera, const SOrvoString& setting, const char* command,
                     long long (*toHost)(long long), long long (*defaultToHost)(long long), CStringList& list);
    // `name` names the setting in the refusal of a value not on the scale.
    CError writeLevel(const SOrvoString& setting, const char* name, const char* commandFormat,
                      long long (*toCamera)(long long), const CString& value);
    CError presetCommand(const char* commandFormat, int preset);
    // The head's position as three numbers.
    CError readHeadPosition(int values[3]);

    // Codec reads that report the stored value of a running camera stream.
    using DefaultLookup = CError (COrvoCamera::*)(VideoCodec, std::string, std::string&, SOrvoString&);
    CError storedCodecValues(int camera, int stream, VideoCodec codec, const char* property, DefaultLookup lookup,
                             CStringList& list, KRAPI_VALUE_TYPE& type);

    // Encoder comparison steps (brisaStreamConfig.cpp).
    CError extendSingleStreamProfile();
    CError readEncoderEntries(std::vector<SCodecProperty>& entries, const char* readFailure);
    // The camera stream's JPEG level; a level outside the quality map is a
    // range error.
    CError readQualityLevel(const std::string& cameraStream, std::string& level, const char* readFailure);
    // Writes value; when the camera refuses, notes the failure in refused and
    // reads the camera's value back into value. Fails only when that re-read
    // fails. lastAnswer: the text of the last exchange.
    CError correctSetting(const char* writeFormat, const char* readFormat, const std::string& cameraStream,
                          CString& value, const char* rereadFailure, CError& refused, std::string& lastAnswer);

    std::map<std::string, std::string> m_qualityMap;
    // Set until this camera's profile 1 was found with a single entry and
    // extended by a Motion JPEG stream; never set again.
    std::atomic<bool> m_firstConfiguration{true};
};

// Encoder configuration text to entries; false when an entry lacks a codec
// or resolution. Runs of "," and "/" count as one separator.
bool parseEncoderConfig(const std::string& text, std::vector<SCodecProperty>& entries);
// "name=value" (runs of "=" merged); false without both parts.
bool parseCondition(const std::string& text, Condition& condition);

} // namespace brisa_camera
} // namespace kestrel
