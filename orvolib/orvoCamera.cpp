/*
 * Answers a host's questions about one camera from a copied capability profile, and sends the few
 * camera requests it makes through a request latch. initCaps is the gate: it loads the profile
 * once through the profile cache into m_caps, and most queries call it first and return gateFailed
 * when it fails. Value lists are laid out as current value, default value, then the valid values,
 * and the current slot is filled with the profile default. Most setters either refuse or accept
 * without sending anything. Stream URLs come from tables keyed by stream number, then codec token,
 * then condition.
 */
#include "orvolib/orvoCamera.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <set>

#include "orvolib/orvoCgiLib.h"
#include "orvolib/orvoProfileCache.h"
#include "orvolib/orvoRequestLatch.h"

namespace kestrel {
namespace orvo_camera_base {

namespace {

using device_handler::MakePropValue;
using orvo_utility::SOrvoUrl;

// Fallback standard used when the profile offers no video standard. The standard is the condition
// key for the resolution and frame rate lookups.
const char* const kDefaultVideoStandard = "NTSC";
// Fixed default camera name. It is the second entry of the name list, after the profile's own
// name.
const char* const kOrvoCameraName = "OrvoCamera";
// Maximum name length, kept as text. It is the third entry of the name list.
const char* const kMaxCameraNameLength = "256";
// Connection state reported for any interface within range. No camera request is made to check it.
const char* const kInterfaceOnline = "ONLINE";
// Stepped range of the coded PTZ position: minimum, maximum, step.
const char* const kPtzPositionRange[] = {"1", "999", "1"};
// boost::format template filled in the order pan, tilt, zoom, iris, focus. For example, 10, 20,
// 30, 0, 0 gives "pan=10&tilt=20&zoom=30&iris=0&focus=0".
const char* const kPtzPositionFormat = "pan=%1%&tilt=%2%&zoom=%3%&iris=%4%&focus=%5%";

// Start values of the stream defaults, kept when the profile has no entry.
const char* const kDefaultFrameRate = "5";
const char* const kDefaultResolution = "320x240";
const char* const kDefaultQuality = "70";
const char* const kDefaultKeyFrameInterval = "15";
const char* const kDefaultVideoBitRate = "2048";
const char* const kDefaultAudioBitRate = "64";

// Renders an int as decimal text for count properties, so 4 gives "4" and -1 gives "-1".
CString decimal(int value) {
    return CString(std::to_string(value));
}

// Appends the names in profile order without clearing the list first, so they follow whatever the
// caller already put there.
void appendNames(const OrvoNameList& names, CStringList& list) {
    for (const auto& name : names)
        list.emplace_back(name);
}

// [default, default, valid values...] without the emptiness test.
void appendDefaultAndValues(const std::string& defaultValue, const std::vector<std::string>& values,
                            CStringList& list) {
    // The default goes in twice. The first copy fills the current-value slot, because these lists
    // have no value read back from the camera; the second is the default proper.
    list.emplace_back(defaultValue);
    list.emplace_back(defaultValue);
    for (const auto& value : values)
        list.emplace_back(value);
}

// Same layout as above, but the valid values are the map's values in key order. The camera-side
// keys are dropped, and duplicate values are kept.
void appendDefaultAndMapValues(const std::string& defaultValue, const std::map<std::string, std::string>& values,
                               CStringList& list) {
    list.emplace_back(defaultValue);
    list.emplace_back(defaultValue);
    for (const auto& entry : values)
        list.emplace_back(entry.second);
}

// A token's text; empty for a codec outside its enumeration.
std::string tokenText(const char* token) { return token ? token : ""; }

// Parses a "%dx%d" size; false unless both numbers were read.
bool parseSize(const std::string& text, int& width, int& height) {
    // sscanf returns the number of conversions made. "640x480" gives 2 and true, while "640" gives
    // 1 and false. Text after the height is ignored.
    return std::sscanf(text.c_str(), "%dx%d", &width, &height) == 2;
}

// Each side must lie between 1 and kMaxJpegSide minus one, so a side equal to the limit is
// rejected.
bool fitsJpeg(int width, int height) {
    return width >= 1 && width < kMaxJpegSide && height >= 1 && height < kMaxJpegSide;
}

} // namespace

// The codec's token text is the key into the per-codec tables and the condition for the bit rate,
// quality and key frame interval lookups. A codec without a token gives an empty key.
std::string streamToken(VideoCodec codec) {
    return tokenText(handler_impl::VideoCodec_GetToken(codec));
}

std::string streamToken(AudioCodec codec) {
    return tokenText(handler_impl::AudioCodec_GetToken(codec));
}

// Keeps the default when both of its sides are under the JPEG limit. Otherwise it returns the
// largest listed size that fits, compared by width first and then by height.
std::string pickDefaultResolution(std::string defaultValue, std::vector<std::string> validValues) {
    std::vector<std::string> sides;
    // token_compress_on merges runs of 'x', so "640xx480" still splits into two parts.
    boost::split(sides, defaultValue, boost::is_any_of("x"), boost::token_compress_on);
    // A default that is not in width-by-height form is returned unchanged.
    if (sides.size() < 2)
        return defaultValue;
    // atoi reads only the leading digits, so "640" and "480" are compared as numbers. A side with
    // no digits reads as 0 and passes the test.
    if (std::atoi(sides[0].c_str()) < kMaxJpegSide && std::atoi(sides[1].c_str()) < kMaxJpegSide)
        return defaultValue;

    bool found = false;
    int bestWidth = 0;
    int bestHeight = 0;
    // Unparsable candidates and candidates that do not fit are skipped. For example, if "1280x720"
    // and "1280x960" both fit, the second wins on height.
    for (const auto& candidate : validValues) {
        int width = 0;
        int height = 0;
        if (!parseSize(candidate, width, height) || !fitsJpeg(width, height))
            continue;
        // The first fitting candidate is always taken. After that, a wider one replaces it, and at
        // equal width a taller one does.
        if (!found || width > bestWidth || (width == bestWidth && height > bestHeight)) {
            found = true;
            bestWidth = width;
            bestHeight = height;
        }
    }
    // When no listed size fits, the oversized default is returned as it is.
    if (!found)
        return defaultValue;
    return std::to_string(bestWidth) + "x" + std::to_string(bestHeight);
}

// Refuses with Property Not Supported whenever the list of valid values is empty, even if a
// default is set. Otherwise it appends the default twice and then each valid value.
CError appendTextList(const SOrvoString& value, CStringList& list) {
    if (value.validValues.empty())
        return CError(3, 3, "Property Not Supported");
    appendDefaultAndValues(value.defaultValue, value.validValues, list);
    return CError::Success();
}

// Same rule for key-value properties. The host text, the second half of the default pair, is what
// fills the two default slots.
CError appendEnumList(const SOrvoEnumPair& value, CStringList& list) {
    if (value.validValues.empty())
        return CError(3, 3, "Property Not Supported");
    appendDefaultAndMapValues(value.defaultValue.second, value.validValues, list);
    return CError::Success();
}

// There is no emptiness test here. An axis with default 0 and no valid values still yields the
// list "0", "0".
void appendIntegerList(const SOrvoInteger& value, CStringList& list) {
    list.push_back(decimal(value.defaultValue));
    list.push_back(decimal(value.defaultValue));
    for (int valid : value.validValues)
        list.push_back(decimal(valid));
}

// A null address or path becomes an empty string. With an empty address, initCaps fails on every
// call.
COrvoCamera::COrvoCamera(const DeviceContextPtr& deviceContext, const char* address, const char* profilePath,
                         bool reserved)
    : m_deviceContext(deviceContext),
      m_address(address ? address : ""),
      m_profilePath(profilePath ? profilePath : ""),
      m_reserved(reserved) {}

COrvoCamera::~COrvoCamera() = default;

// Code 3 with text Property Not Supported. appendTextList and lookupDefault return the same pair.
CError COrvoCamera::notSupported() {
    return CError(3, 3, "Property Not Supported");
}

// Returned wherever the initCaps gate fails. It is kept apart from the unsupported answer by its
// own code, 7.
CError COrvoCamera::gateFailed() {
    return CError(7, 3, "camera capability initialization failed");
}

// Code 15 with the subject put into the text, so "camera" gives "invalid camera range".
CError COrvoCamera::rangeError(const char* what) {
    return CError(15, 3, (boost::format("invalid %s range") % what).str());
}

// Differs from notSupported in its second number and its text. The PTZ command stubs below return
// it.
CError COrvoCamera::noFeature() {
    return CError(3, 0, "Not supported feature");
}

CError COrvoCamera::noAuthentication() {
    return CError(10, 3, "Unable to get Authentication data");
}

// Drops the message before formatting when neither sink exists, and prefers the device context
// over the handler log. Text beyond the 1024-byte buffer is cut off by vsnprintf. The finished
// line is passed through "%s" so that percent signs inside it are not read as formats.
void COrvoCamera::logf(int level, const char* format, ...) const {
    if (!m_deviceContext && !m_handlerLog)
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (m_deviceContext)
        m_deviceContext->log(level, "%s", line);
    else
        m_handlerLog->log(level, "%s", line);
}

// Without a device context this returns a default-constructed authentication. streamUrl checks
// isSet on whatever this returns.
CAuthentication COrvoCamera::currentAuthentication() const {
    return m_deviceContext ? m_deviceContext->getAuthentication() : CAuthentication();
}

// ---- 1 to 18: gate, queries, features, device operations, numbering ----

bool COrvoCamera::initCaps() {
    // An empty address fails before the cache is consulted, and nothing is recorded, so every
    // later call fails the same way.
    if (m_address.empty())
        return false;
    // Once loaded, the record is never reloaded. A failed load leaves the flag false, so the next
    // call asks the cache again.
    if (m_capsInitialized)
        return true;
    std::string err;
    // The cache is keyed by profile path. It returns a shared read-only record, or null with err
    // filled in for the log line below.
    const std::shared_ptr<const OrvoCamCapabilities> caps =
        orvo_utility::COrvoProfileCache::instance().get(m_profilePath, err);
    m_capsInitialized = caps != nullptr;
    if (m_capsInitialized)
        m_caps = *caps;  // a copy: the camera may amend its own record
    else
        logf(2, "%s: unable to initialize camera capability; err(%s)", "initCaps", err.c_str());
    return m_capsInitialized;
}

// A failed request logs its cause (status, libcurl's text, URL, time
// taken): the host's error texts name only the kind of failure. Within an
// operation that holds a request latch (a stream creation), the first
// request that gets no answer ends the operation's later ones at once.
CError COrvoCamera::getCamMultiValues(SOrvoUrl url, std::string user, std::string password, StringList& values) {
    // The latch of the operation in progress, if there is one. Without one, every request is sent
    // on its own merits.
    orvo_utility::COrvoRequestLatch* latch = orvo_utility::COrvoRequestLatch::current();
    if (latch) {
        // A refusal means an earlier request of this operation went unanswered or the operation
        // was cancelled. Its stored error is returned and the camera is not contacted.
        if (std::optional<CError> refused = latch->refusal()) {
            logf(2, "%s: camera request not sent, an earlier one of this operation failed or it was cancelled: %s",
                 "getCamMultiValues", refused->getDetails().c_str());
            return *refused;
        }
    }
    orvo_utility::SCgiTrace trace;
    const CError result = orvo_utility::COrvoCgiLib::orvoCgiGetQueryResult(
        url, m_address, user, password, values, orvo_utility::kCgiTimeoutSeconds, &trace);
    // Logs only when the trace holds a URL, meaning the request got far enough to have one.
    if (!result.isSuccess() && !trace.url.empty())
        logf(2, "%s: camera request failed: %s", "getCamMultiValues", trace.describe().c_str());
    // Only a request that got no answer trips the latch. A request that got an answer, even a
    // failing one, leaves later requests of the operation free to go.
    if (latch && trace.unanswered())
        latch->noteTransportFailure(result);
    return result;
}

// Keeps only the first returned value. On failure, or on success with no values, value is left
// untouched.
CError COrvoCamera::getCamSingleValue(SOrvoUrl url, std::string user, std::string password, std::string& value) {
    StringList values;
    const CError result = getCamMultiValues(url, user, password, values);
    if (result.isSuccess() && !values.empty())
        value = values.front();
    return result;
}

// Audio inputs are of use to the host only with streams to receive them by.
bool COrvoCamera::isAudioSupported() { return m_caps.audioInputCount.count > 0 && !m_caps.audioStreamUrls.empty(); }
// A profile listing two or fewer PTZ property names counts as having no PTZ.
bool COrvoCamera::isPtzSupported() { return m_caps.ptzPropertyNames.size() > 2; }
bool COrvoCamera::isDryContactSupported() { return m_caps.dryContactInputCount.count > 0; }
// This and the next two features are always off here, so the device operations below always report
// them as unsupported.
bool COrvoCamera::isFactoryDefaultsSupported() { return false; }
bool COrvoCamera::isRebootSupported() { return false; }
bool COrvoCamera::isPowerOffSupported() { return false; }

// The generic camera needs no camera work to initialize an input, so this and the next two always
// succeed, even before initCaps has run.
CError COrvoCamera::initializeVideoInput(int) { return CError::Success(); }
CError COrvoCamera::initializeAudioInput(int) { return CError::Success(); }
CError COrvoCamera::initializeEventInput(int) { return CError::Success(); }

// isRebootSupported returns false here, so this always returns the unsupported error. The other
// two device operations follow the same pattern.
CError COrvoCamera::rebootDevice() {
    return isRebootSupported() ? CError::Success() : CError(3, 3, "rebootDevice is unsupported");
}

CError COrvoCamera::resetToFactoryDefaults() {
    return isFactoryDefaultsSupported() ? CError::Success() : CError(3, 3, "resetToFactoryDefaults is unsupported");
}

CError COrvoCamera::powerOffDevice() {
    return isPowerOffSupported() ? CError::Success() : CError(3, 3, "powerOffDevice is unsupported");
}

CError COrvoCamera::getLog() {
    return CError(3, 3, "getLog is unsupported");
}

// Turns a zero-based host index into the profile's numbering. With base 1, index 0 becomes 1.
int COrvoCamera::reIndex(int index, EP_PROPERTY_ID id) {
    return index + inputBase(id);
}

// Each count property carries its own base. Ids not listed here give base 0, which leaves the
// index unchanged.
int COrvoCamera::inputBase(EP_PROPERTY_ID id) {
    switch (id) {
    case orvo_handler_base::EP_InterfaceCount: return m_caps.interfaceCount.base;
    case orvo_handler_base::EP_CameraCount: return m_caps.cameraCount.base;
    case orvo_handler_base::EP_CameraMaxStreams: return m_caps.cameraMaxStreams.base;
    case orvo_handler_base::EP_VideoCodecCount: return m_caps.videoCodecCount.base;
    case orvo_handler_base::EP_AudioInputCount: return m_caps.audioInputCount.base;
    case orvo_handler_base::EP_PtzPresetCount: return m_caps.ptzPresetCount.base;
    case orvo_handler_base::EP_PtzPatternCount: return m_caps.ptzPatternCount.base;
    case orvo_handler_base::EP_DryContactInputCount: return m_caps.dryContactInputCount.base;
    default: return 0;
    }
}

// ---- index tests ----

CError COrvoCamera::checkCamera(int camera) const {
    // Only the upper bound is checked. A camera count of 0 refuses every index.
    return camera < m_caps.cameraCount.count ? CError::Success() : rangeError("camera");
}

CError COrvoCamera::checkInterface(int interface) const {
    return interface < m_caps.interfaceCount.count ? CError::Success() : rangeError("interface");
}

// The gate runs first, so the range check reads the loaded count rather than the zero of an empty
// record.
CError COrvoCamera::gateAndCheckCamera(int camera) {
    if (!initCaps())
        return gateFailed();
    return checkCamera(camera);
}

// ---- 19 to 35: camera, unit and interface groups ----

CError COrvoCamera::getCameraProperties(CStringList& list) {
    if (!initCaps())
        return gateFailed();
    appendNames(m_caps.cameraPropertyNames, list);
    return CError::Success();
}

CError COrvoCamera::getCameraCount(CString& value) {
    if (!initCaps())
        return gateFailed();
    value = decimal(m_caps.cameraCount.count);
    return CError::Success();
}

CError COrvoCamera::getCameraName(int camera, CStringList& list) {
    if (!initCaps())
        return gateFailed();
    // Same upper bound test as checkCamera, but with its own subject text in the error.
    if (camera >= m_caps.cameraCount.count)
        return rangeError("video input");
    // The list's length is remembered so that only the entries this call adds get renamed.
    const size_t first = list.size();
    const CError named = getCameraName(list);
    if (!named.isSuccess())
        return named;
    // Input 0 keeps the plain names. Input 2 turns "Cam" and "OrvoCamera" into "Cam_2" and
    // "OrvoCamera_2", and the length "256" is left as it is.
    if (camera > 0) {
        // Only the entries this call added are renamed: the current and the
        // default name of this input.
        for (size_t i = first; i < list.size() && i < first + 2; ++i)
            list[i] = CString((boost::format("%1%_%2%") % list[i].str() % camera).str());
    }
    return CError::Success();
}

// Three entries: the profile's name as the current value, the fixed default name, and the maximum
// length.
CError COrvoCamera::getCameraName(CStringList& list) {
    if (!initCaps())
        return gateFailed();
    list.emplace_back(m_caps.cameraName);
    list.emplace_back(kOrvoCameraName);
    list.emplace_back(kMaxCameraNameLength);
    return CError::Success();
}

// Every camera index gets the same count, and the index is not checked.
CError COrvoCamera::getCameraMaxStreams(int, CString& value) {
    if (!initCaps())
        return gateFailed();
    value = decimal(m_caps.cameraMaxStreams.count);
    return CError::Success();
}

CError COrvoCamera::getUnitProperties(CStringList& list) {
    if (!initCaps())
        return gateFailed();
    appendNames(m_caps.unitPropertyNames, list);
    return CError::Success();
}

CError COrvoCamera::getUnitOemName(CString& value) {
    if (!initCaps())
        return gateFailed();
    value = m_caps.unitOemName;
    return CError::Success();
}

CError COrvoCamera::getUnitModelName(CString& value) {
    if (!initCaps())
        return gateFailed();
    value = m_caps.unitModelName;
    return CError::Success();
}

CError COrvoCamera::getUnitSerial(CString& value) {
    if (!initCaps())
        return gateFailed();
    value = m_caps.unitSerial;
    return CError::Success();
}

CError COrvoCamera::getUnitFirmwareVersion(CString&) {
    return initCaps() ? CError::Success() : gateFailed();
}

// Reports false through MakePropValue whatever the firmware is. The model test below does the
// same.
CError COrvoCamera::isUnitFirmwareSupported(CString& value) {
    if (!initCaps())
        return gateFailed();
    value = MakePropValue(false);
    return CError::Success();
}

CError COrvoCamera::isUnitModelSupported(CString& value) {
    if (!initCaps())
        return gateFailed();
    value = MakePropValue(false);
    return CError::Success();
}

CError COrvoCamera::getInterfaceProperties(CStringList& list) {
    if (!initCaps())
        return gateFailed();
    appendNames(m_caps.interfacePropertyNames, list);
    return CError::Success();
}

CError COrvoCamera::getInterfaceCount(CString& value) {
    if (!initCaps())
        return gateFailed();
    value = decimal(m_caps.interfaceCount.count);
    return CError::Success();
}

// Every interface within range reports the single MAC address from the profile.
CError COrvoCamera::getInterfaceMac(int interface, CString& value) {
    if (!initCaps())
        return gateFailed();
    if (CError err = checkInterface(interface))
        return err;
    value = m_caps.interfaceMac;
    return CError::Success();
}

CError COrvoCamera::getInterfaceConnection(int interface, CString& value) {
    if (!initCaps())
        return gateFailed();
    if (CError err = checkInterface(interface))
        return err;
    value = kInterfaceOnline;
    return CError::Success();
}

CError COrvoCamera::getInterfaceBandwidthCap(int interface, CStringList& list) {
    if (!initCaps())
        return gateFailed();
    if (CError err = checkInterface(interface))
        return err;
    // The interface check comes before the list, so an out-of-range interface gets the range error
    // even when the property is unsupported.
    return appendTextList(m_caps.interfaceBandwidthCap, list);
}

// ---- 36 to 52: lens and image adjustment ----

CError COrvoCamera::getLensProperties(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    appendNames(m_caps.lensPropertyNames, list);
    return CError::Success();
}

CError COrvoCamera::getLensFocus(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return appendTextList(m_caps.lensFocus, list);
}

CError COrvoCamera::getLensAutoFocus(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return appendEnumList(m_caps.lensAutoFocus, list);
}

CError COrvoCamera::getLensIris(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return appendTextList(m_caps.lensIris, list);
}

CError COrvoCamera::getLensAutoIris(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return appendEnumList(m_caps.lensAutoIris, list);
}

CError COrvoCamera::getLensDayNightMode(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    const SOrvoEnumPair& mode = m_caps.lensDayNightMode;
    if (mode.validValues.empty())
        return notSupported();
    // Several camera values may map to one host mode: offer each host mode once.
    std::set<std::string> hostModes;
    for (const auto& entry : mode.validValues)
        hostModes.insert(entry.second);
    // The set yields the host modes in sorted text order, not in the map's key order. The default
    // is added twice in front as usual.
    appendDefaultAndValues(mode.defaultValue.second, std::vector<std::string>(hostModes.begin(), hostModes.end()),
                           list);
    return CError::Success();
}

CError COrvoCamera::getLensWdr(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return appendTextList(m_caps.lensWdr, list);
}

CError COrvoCamera::getVpaProperties(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    appendNames(m_caps.vpaPropertyNames, list);
    return CError::Success();
}

CError COrvoCamera::getVpaVideoStandard(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return appendEnumList(m_caps.vpaVideoStandard, list);
}

CError COrvoCamera::getVpaRotateImage(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return appendTextList(m_caps.vpaRotateImage, list);
}

CError COrvoCamera::getVpaBrightness(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return appendTextList(m_caps.vpaBrightness, list);
}

CError COrvoCamera::getVpaContrast(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return appendTextList(m_caps.vpaContrast, list);
}

CError COrvoCamera::getVpaHue(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return appendTextList(m_caps.vpaHue, list);
}

CError COrvoCamera::getVpaSharpness(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return appendTextList(m_caps.vpaSharpness, list);
}

CError COrvoCamera::getVpaWhiteBalance(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return appendTextList(m_caps.vpaWhiteBalance, list);
}

CError COrvoCamera::getVpaBackLightComp(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return appendTextList(m_caps.vpaBackLightComp, list);
}

CError COrvoCamera::getVpaInterlaced(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return appendEnumList(m_caps.vpaInterlaced, list);
}

// ---- 53 to 62: video codec ----

std::string COrvoCamera::currentVideoStandard(int camera) {
    // Takes the first entry, the current-value slot, which holds the profile default. If the
    // property fails or is empty, the answer is NTSC.
    CStringList standard;
    if (getVpaVideoStandard(camera, standard).isSuccess() && !standard.empty())
        return standard.front().str();
    return kDefaultVideoStandard;
}

CError COrvoCamera::getVideoCodecProperties(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    appendNames(m_caps.videoCodecPropertyNames, list);
    return CError::Success();
}

CError COrvoCamera::getVideoCodecCount(int camera, CString& value) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    value = decimal(m_caps.videoCodecCount.count);
    return CError::Success();
}

CError COrvoCamera::getVideoCodecId(int camera, int codecIndex, CString& value) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    // The codec index is looked up as its decimal text with no base added, so index 0 looks for
    // key "0".
    auto it = m_caps.videoCodecId.find(std::to_string(codecIndex));
    if (it == m_caps.videoCodecId.end())
        return notSupported();
    value = it->second;
    return CError::Success();
}

// Shared path for the per-codec video lists. The given default getter is called through the member
// pointer, picks the conditional entry and yields the default. The entry's own number becomes the
// host value type.
CError COrvoCamera::videoCodecValues(VideoCodec codec, const std::string& condition, CStringList& list,
                                     KRAPI_VALUE_TYPE& type,
                                     CError (COrvoCamera::*lookup)(VideoCodec, std::string, std::string&,
                                                                   SOrvoString&)) {
    std::string defaultValue;
    SOrvoString entry;
    // Any failure of the getter is reported as Property Not Supported, whatever error the getter
    // itself returned.
    if (!(this->*lookup)(codec, condition, defaultValue, entry).isSuccess())
        return notSupported();
    type = static_cast<KRAPI_VALUE_TYPE>(entry.type);
    // The default comes from the getter, so for Motion JPEG the resolution default may differ from
    // the entry's own default.
    appendDefaultAndValues(defaultValue, entry.validValues, list);
    return CError::Success();
}

CError COrvoCamera::getVideoCodecResolutionList(int camera, VideoCodec codec, CStringList& list,
                                                KRAPI_VALUE_TYPE& type) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    // Resolutions are conditioned on the camera's video standard, not on the codec. The same holds
    // for frame rates below.
    return videoCodecValues(codec, currentVideoStandard(camera), list, type,
                            &COrvoCamera::getDefaultVideoCodecRes);
}

CError COrvoCamera::getVideoCodecMaxStreams(int camera, VideoCodec codec, CString& value) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    // Keyed by codec token. A codec without a token looks up the empty key.
    auto it = m_caps.videoCodecMaxStreams.find(streamToken(codec));
    if (it == m_caps.videoCodecMaxStreams.end())
        return notSupported();
    value = it->second;
    return CError::Success();
}

// The stream index is ignored. The resolution list is built in a local list and copied only on
// success, so a failure leaves the caller's list as it was.
CError COrvoCamera::getVideoCodecResolution(int camera, int, VideoCodec codec, CStringList& list,
                                            KRAPI_VALUE_TYPE& type) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    CStringList resolutions;
    if (!getVideoCodecResolutionList(camera, codec, resolutions, type).isSuccess())
        return notSupported();
    list.insert(list.end(), resolutions.begin(), resolutions.end());
    return CError::Success();
}

CError COrvoCamera::getVideoCodecBitRate(int camera, int, VideoCodec codec, CStringList& list,
                                         KRAPI_VALUE_TYPE& type) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    // Bit rate, quality and key frame interval use the codec token as their condition key.
    return videoCodecValues(codec, streamToken(codec), list, type, &COrvoCamera::getDefaultVideoCodecBitRate);
}

CError COrvoCamera::getVideoCodecQuality(int camera, int, VideoCodec codec, CStringList& list,
                                         KRAPI_VALUE_TYPE& type) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return videoCodecValues(codec, streamToken(codec), list, type, &COrvoCamera::getDefaultVideoCodecQuality);
}

CError COrvoCamera::getVideoCodecFrameRate(int camera, int, VideoCodec codec, CStringList& list,
                                           KRAPI_VALUE_TYPE& type) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return videoCodecValues(codec, currentVideoStandard(camera), list, type,
                            &COrvoCamera::getDefaultVideoCodecFrameRate);
}

CError COrvoCamera::getVideoCodecKeyFrameInterval(int camera, int, VideoCodec codec, CStringList& list,
                                                  KRAPI_VALUE_TYPE& type) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    return videoCodecValues(codec, streamToken(codec), list, type,
                            &COrvoCamera::getDefaultVideoCodecKeyFrameInterval);
}

// ---- 63 to 69: audio input ----

CError COrvoCamera::getAudioInputProperties(CStringList& list) {
    if (!initCaps())
        return gateFailed();
    appendNames(m_caps.audioInputPropertyNames, list);
    return CError::Success();
}

CError COrvoCamera::getAudioInputCount(CString& value) {
    if (!initCaps())
        return gateFailed();
    value = decimal(m_caps.audioInputCount.count);
    return CError::Success();
}

CError COrvoCamera::getAudioInputVolume(int input, CStringList& list) {
    if (!initCaps())
        return gateFailed();
    // The volume table is keyed by the input's profile number, so input 0 with base 1 looks up
    // "1".
    const SOrvoString* volume =
        conditionalLookup(m_caps.audioInputVolume, std::to_string(input + m_caps.audioInputCount.base));
    if (!volume)
        return notSupported();
    return appendTextList(*volume, list);
}

CError COrvoCamera::getAudioInputCodecCount(int input, CString& value) {
    if (!initCaps())
        return gateFailed();
    // Same numbering as the volume lookup: input plus the audio input base, as text.
    auto it = m_caps.audioInputCodecCount.find(std::to_string(input + m_caps.audioInputCount.base));
    if (it == m_caps.audioInputCodecCount.end())
        return notSupported();
    value = it->second;
    return CError::Success();
}

// The input is ignored. The chosen codec's host text goes first as the current value, then the
// profile default, then every codec's host text in key order.
CError COrvoCamera::getAudioInputCodecId(int, int codecIndex, CStringList& list) {
    if (!initCaps())
        return gateFailed();
    const SOrvoEnumPair& codecId = m_caps.audioInputCodecId;
    auto it = codecId.validValues.find(std::to_string(codecIndex));
    if (it == codecId.validValues.end())
        return notSupported();
    list.emplace_back(it->second);
    list.emplace_back(codecId.defaultValue.second);
    for (const auto& entry : codecId.validValues)
        list.emplace_back(entry.second);
    return CError::Success();
}

CError COrvoCamera::getAudioInputCodecBitRate(int, SAudioStreamId stream, CStringList& list) {
    if (!initCaps())
        return gateFailed();
    std::string defaultValue;
    SOrvoEnumPair entry;
    // The codec token is the condition, so each codec has its own bit rate list.
    if (!getDefaultAudioInputCodecBitRate(stream, streamToken(stream.codec), defaultValue, entry).isSuccess())
        return notSupported();
    appendDefaultAndMapValues(defaultValue, entry.validValues, list);
    return CError::Success();
}

CError COrvoCamera::getAudioInputCodecQuality(int, SAudioStreamId, CStringList&) {
    return initCaps() ? CError::Success() : gateFailed();
}

// ---- 70 to 86: PTZ ----

bool COrvoCamera::isPtzCamera() {
    // False both when the profile fails to load and when it lists too few PTZ properties.
    return initCaps() && isPtzSupported();
}

bool COrvoCamera::isAbsolutePtzSupported() {
    // Absolute PTZ is offered when any of pan, tilt or zoom has position values.
    return initCaps() && (!m_caps.ptzPanPos.validValues.empty() || !m_caps.ptzTiltPos.validValues.empty() ||
                          !m_caps.ptzZoomPos.validValues.empty());
}

bool COrvoCamera::isRelativePtzSupported() {
    const SOrvoPtzNudge& nudge = m_caps.ptzNudge;
    // Relative movement counts all five axes, including focus and iris. Continuous movement below
    // counts only pan, tilt and zoom.
    return initCaps() && (!nudge.pan.empty() || !nudge.tilt.empty() || !nudge.zoom.empty() ||
                          !nudge.focus.empty() || !nudge.iris.empty());
}

bool COrvoCamera::isContinuousPtzSupported() {
    const SOrvoPtzSpeed& speed = m_caps.ptzSpeed;
    return initCaps() && (!speed.pan.empty() || !speed.tilt.empty() || !speed.zoom.empty());
}

bool COrvoCamera::isPtzFlipSupported() {
    // The profile is still loaded, but flip is never offered.
    initCaps();
    return false;
}

bool COrvoCamera::isPtzPatternSupported() {
    return initCaps() && m_caps.ptzPatternCount.count > 0;
}

bool COrvoCamera::isPtzPresetSupported() {
    return initCaps() && m_caps.ptzPresetCount.count > 0;
}

CError COrvoCamera::getPtzProperties(int, CStringList& list) {
    if (!initCaps())
        return gateFailed();
    appendNames(m_caps.ptzPropertyNames, list);
    return CError::Success();
}

CError COrvoCamera::getPtzMethods(int, CStringList& list) {
    if (!initCaps())
        return gateFailed();
    appendNames(m_caps.ptzMethodNames, list);
    return CError::Success();
}

// The generic camera has no command to read the head's position, its north
// position or its inversion: nothing is answered as if it had been read.
CError COrvoCamera::getPtzPosition(int, std::string&, std::string&, std::string&, std::string&, std::string&) {
    // A gate failure is reported ahead of the unsupported answer. The north position and invert
    // queries below do the same.
    return initCaps() ? notSupported() : gateFailed();
}

CError COrvoCamera::getPtzNorthPos(int, CStringList&) {
    return initCaps() ? notSupported() : gateFailed();
}

CError COrvoCamera::getPtzInvert(int, CStringList&) {
    return initCaps() ? notSupported() : gateFailed();
}

CError COrvoCamera::getPtzPanPos(int, CStringList& list) {
    if (!initCaps())
        return gateFailed();
    appendIntegerList(m_caps.ptzPanPos, list);
    return CError::Success();
}

CError COrvoCamera::getPtzTiltPos(int, CStringList& list) {
    if (!initCaps())
        return gateFailed();
    appendIntegerList(m_caps.ptzTiltPos, list);
    return CError::Success();
}

CError COrvoCamera::getPtzZoomPos(int, CStringList& list) {
    if (!initCaps())
        return gateFailed();
    appendIntegerList(m_caps.ptzZoomPos, list);
    return CError::Success();
}

CError COrvoCamera::getPtzPresetCount(int, CString& value) {
    if (!initCaps())
        return gateFailed();
    value = decimal(m_caps.ptzPresetCount.count);
    return CError::Success();
}

CError COrvoCamera::getPtzPatternCount(int, CString& value) {
    if (!initCaps())
        return gateFailed();
    value = decimal(m_caps.ptzPatternCount.count);
    return CError::Success();
}

// Builds the coded position list: current position, default position, then minimum, maximum and
// step. Here the inner query always fails, so its error is returned and the list is left as it
// was.
CError COrvoCamera::getPtzPosition(int input, CStringList& list) {
    std::string pan, tilt, zoom, iris, focus;
    const CError result = getPtzPosition(input, pan, tilt, zoom, iris, focus);
    if (!result.isSuccess())
        return result;
    list.emplace_back((boost::format(kPtzPositionFormat) % pan % tilt % zoom % iris % focus).str());
    // The default position uses the profile's pan, tilt and zoom defaults passed through the host
    // conversions, with 0 for iris and focus.
    list.emplace_back((boost::format(kPtzPositionFormat) % ToNvrPanPos(m_caps.ptzPanPos.defaultValue) %
                       ToNvrTiltPos(m_caps.ptzTiltPos.defaultValue) % ToNvrZoomPos(m_caps.ptzZoomPos.defaultValue) %
                       0 % 0)
                          .str());
    // Appends the minimum, maximum and step "1", "999", "1" in that order.
    for (const char* bound : kPtzPositionRange)
        list.emplace_back(bound);
    return CError::Success();
}

// ---- 87 to 91: dry-contact inputs ----

CError COrvoCamera::getDryContactInputProperties(CStringList& list) {
    if (!initCaps())
        return gateFailed();
    appendNames(m_caps.dryContactPropertyNames, list);
    return CError::Success();
}

CError COrvoCamera::getDryContactInputCount(CString& value) {
    if (!initCaps())
        return gateFailed();
    value = decimal(m_caps.dryContactInputCount.count);
    return CError::Success();
}

// The state is the profile's default host text. The contact is never read, and an empty text is
// refused.
CError COrvoCamera::getDryContactInputState(int, CString& value) {
    if (!initCaps())
        return gateFailed();
    const std::string& state = m_caps.dryContactInputState.defaultValue.second;
    if (state.empty())
        return notSupported();
    value = state;
    return CError::Success();
}

CError COrvoCamera::getDryContactInputDeBounce(int, CStringList&) {
    return initCaps() ? CError::Success() : gateFailed();
}

CError COrvoCamera::getDryContactInputActiveState(int, CStringList& list) {
    if (!initCaps())
        return gateFailed();
    const SOrvoEnumPair& active = m_caps.dryContactInputActiveState;
    if (active.validValues.empty())
        return notSupported();
    // The active state list has the usual layout: the host default twice, then each host value.
    appendDefaultAndMapValues(active.defaultValue.second, active.validValues, list);
    return CError::Success();
}

// ---- 92 to 96: streams ----

std::string StreamAuthority(const std::string& address, const std::string& profilePort) {
    // With no profile port, the address is used as given, brackets and any port included.
    if (profilePort.empty())
        return address;
    // The host part: up to the closing bracket of an IPv6 literal, else up
    // to the one colon of "host:port" (a bare IPv6 address has several).
    std::string host = address;
    // "[fe80::1]:8080" keeps "[fe80::1]". Without a closing bracket, the whole address is kept.
    if (!address.empty() && address[0] == '[') {
        const auto close = address.find(']');
        if (close != std::string::npos)
            host = address.substr(0, close + 1);
    } else if (std::count(address.begin(), address.end(), ':') == 1) {
        host = address.substr(0, address.find(':'));
    } else if (address.find(':') != std::string::npos) {
        host = "[" + address + "]";
    }
    return host + ":" + profilePort;
}

// Walks the table by stream number, then codec token, then condition, and builds the URL text. The
// checks run in that order, with authentication checked between the codec and the condition. The
// first one that fails decides the error.
CError COrvoCamera::streamUrl(const OrvoStreamUrls& table, int streamNumber, const std::string& codecToken,
                              int condition, std::string& url) {
    auto stream = table.find(streamNumber);
    if (stream == table.end())
        return notSupported();
    auto codec = stream->second.find(codecToken);
    // When there is no entry for the exact codec token, the entry stored under "none", for a
    // profile URL that names no codec, is used.
    if (codec == stream->second.end())
        codec = stream->second.find("none");
    if (codec == stream->second.end())
        return notSupported();
    const CAuthentication auth = currentAuthentication();
    // Missing credentials are reported before any missing condition entry or path.
    if (!auth.isSet())
        return noAuthentication();
    auto conditional = codec->second.find(condition);
    if (conditional == codec->second.end())
        return notSupported();
    const SOrvoUrl& form = conditional->second;
    // A profile URL without a path would leave nothing to request.
    if (form.baseUrl.empty())
        return rangeError("stream URL");

    std::string text = form.protocol + "://" + StreamAuthority(m_address, form.port);
    // A slash is added only when the path lacks one, so "live" becomes "/live".
    if (form.baseUrl[0] != '/')
        text += "/";
    text += form.baseUrl;
    bool first = true;
    // Parameters are joined in the order form.params yields them, exactly as they stand. a=1 and
    // b=2 give "?a=1&b=2".
    for (const auto& param : form.params) {
        text += first ? "?" : "&";
        first = false;
        text += param.first + "=" + param.second;
    }
    // url is written only on success, and every failure leaves it unchanged.
    url = text;
    return CError::Success();
}

CError COrvoCamera::getVideoStreamUrl(SOrvoVidValsInDb&, SVideoStreamId stream, int cameraStream,
                                      std::string& url) {
    if (!initCaps())
        return gateFailed();
    // The profile stream number is the camera stream plus the cameraMaxStreams base. The stream's
    // input serves as the condition key.
    return streamUrl(m_caps.videoStreamUrls, cameraStream + m_caps.cameraMaxStreams.base, streamToken(stream.codec),
                     stream.input, url);
}

CError COrvoCamera::getAudioStreamUrl(SOrvoAudValsInDb&, SAudioStreamId stream, std::string& url) {
    if (!initCaps())
        return gateFailed();
    // Audio uses the stream's input plus the same cameraMaxStreams base as its stream number, and
    // its condition is always 0.
    return streamUrl(m_caps.audioStreamUrls, stream.input + m_caps.cameraMaxStreams.base, streamToken(stream.codec),
                     0, url);
}

CError COrvoCamera::getEventStreamUrl(int, std::string&) {
    if (!initCaps())
        return gateFailed();
    return notSupported();
}

// Fills all five values with profile defaults where a lookup succeeds and with the start values
// elsewhere. It always returns success.
CError COrvoCamera::getVideoStreamDefaults(SVideoStreamId stream, SOrvoVidValsInDb& values) {
    std::string frameRate = kDefaultFrameRate;
    std::string resolution = kDefaultResolution;
    std::string quality = kDefaultQuality;
    std::string keyFrameInterval = kDefaultKeyFrameInterval;
    std::string bitRate = kDefaultVideoBitRate;

    const std::string standard = currentVideoStandard(stream.input);
    const std::string token = streamToken(stream.codec);
    SOrvoString entry;
    // A lookup that fails leaves its output untouched: the start value stays.
    getDefaultVideoCodecRes(stream.codec, standard, resolution, entry);
    getDefaultVideoCodecFrameRate(stream.codec, standard, frameRate, entry);
    getDefaultVideoCodecBitRate(stream.codec, token, bitRate, entry);
    getDefaultVideoCodecQuality(stream.codec, token, quality, entry);
    getDefaultVideoCodecKeyFrameInterval(stream.codec, token, keyFrameInterval, entry);

    values.frameRate = frameRate;
    values.resolution = resolution;
    values.quality = quality;
    values.keyFrameInterval = keyFrameInterval;
    values.bitRate = bitRate;
    return CError::Success();
}

// The quality lookup does nothing here, so quality stays at the start value of 70.
CError COrvoCamera::getAudioStreamDefaults(SAudioStreamId stream, SOrvoAudValsInDb& values) {
    std::string quality = kDefaultQuality;
    std::string bitRate = kDefaultAudioBitRate;
    const std::string token = streamToken(stream.codec);
    SOrvoEnumPair entry;
    getDefaultAudioInputCodecBitRate(stream, token, bitRate, entry);
    getDefaultAudioInputCodecQuality(stream, token, quality, entry);
    values.quality = quality;
    values.bitRate = bitRate;
    return CError::Success();
}

// ---- 97 to 142: setters and PTZ commands ----

// Settings the generic camera cannot send: a write would change nothing, so
// none is taken. Families with commands for them override these.
#define ORVO_UNSUPPORTED_SETTER(signature) \
    CError COrvoCamera::signature { return initCaps() ? notSupported() : gateFailed(); }

// Each expansion defines the named setter and ignores its arguments. A gate failure comes first;
// otherwise the answer is Property Not Supported.
ORVO_UNSUPPORTED_SETTER(setInterfaceBandwidthCap(CString))
ORVO_UNSUPPORTED_SETTER(setCameraName(CString))
ORVO_UNSUPPORTED_SETTER(setLensFocus(int, CString))
ORVO_UNSUPPORTED_SETTER(setLensAutoFocus(int, CString))
ORVO_UNSUPPORTED_SETTER(setLensIris(int, CString))
ORVO_UNSUPPORTED_SETTER(setLensAutoIris(int, CString))
ORVO_UNSUPPORTED_SETTER(setLensDayNightMode(int, CString))
ORVO_UNSUPPORTED_SETTER(setLensWdr(int, CString))
ORVO_UNSUPPORTED_SETTER(setVpaVideoStandard(int, CString))
ORVO_UNSUPPORTED_SETTER(setVpaRotateImage(int, CString))
ORVO_UNSUPPORTED_SETTER(setVpaBrightness(int, CString))
ORVO_UNSUPPORTED_SETTER(setVpaContrast(int, CString))
ORVO_UNSUPPORTED_SETTER(setVpaHue(int, CString))
ORVO_UNSUPPORTED_SETTER(setVpaSharpness(int, CString))
ORVO_UNSUPPORTED_SETTER(setVpaWhiteBalance(int, CString))
ORVO_UNSUPPORTED_SETTER(setVpaBackLightComp(int, CString))
ORVO_UNSUPPORTED_SETTER(setVpaInterlaced(int, CString))
ORVO_UNSUPPORTED_SETTER(setAudioInputVolume(int, CString))
ORVO_UNSUPPORTED_SETTER(setDryContactInputDeBounce(int, CString))
ORVO_UNSUPPORTED_SETTER(setDryContactInputActiveState(int, CString))
ORVO_UNSUPPORTED_SETTER(setPtzPosition(int, CString))
ORVO_UNSUPPORTED_SETTER(setPtzNorthPos(int, CString))
ORVO_UNSUPPORTED_SETTER(setPtzInvert(int, CString))
ORVO_UNSUPPORTED_SETTER(setPtzPanPos(int, CString))
ORVO_UNSUPPORTED_SETTER(setPtzTiltPos(int, CString))
ORVO_UNSUPPORTED_SETTER(setPtzZoomPos(int, CString))

#undef ORVO_UNSUPPORTED_SETTER

// The per-stream video settings and the audio quality are the host's: the
// controller stores them and they reach the camera when the stream is built.
#define ORVO_GATED_STUB(signature) \
    CError COrvoCamera::signature { return initCaps() ? CError::Success() : gateFailed(); }

ORVO_GATED_STUB(setVideoCodecResolution(int, int, VideoCodec, CString&))
ORVO_GATED_STUB(setVideoCodecBitRate(int, int, VideoCodec, CString&))
ORVO_GATED_STUB(setVideoCodecQuality(int, int, VideoCodec, CString&))
ORVO_GATED_STUB(setVideoCodecFrameRate(int, int, VideoCodec, CString&))
ORVO_GATED_STUB(setVideoCodecKeyFrameInterval(int, int, VideoCodec, CString&))
ORVO_GATED_STUB(setAudioInputCodecQuality(int, AudioCodec, CString))
ORVO_GATED_STUB(setAbsolutePtz(int, int, int, int))
ORVO_GATED_STUB(setRelativePtz(int, int, int, int, int, int))
ORVO_GATED_STUB(setContinuousPtz(int, int, int, int))

#undef ORVO_GATED_STUB

// The audio bit rate is the host's as well, but only one the profile offers
// for the codec is taken.
CError COrvoCamera::setAudioInputCodecBitRate(int input, AudioCodec codec, CString value) {
    if (!initCaps())
        return gateFailed();
    std::string defaultValue;
    SOrvoEnumPair entry;
    // The input and codec make up the stream id, and the codec token is the condition for the
    // offered list.
    if (!getDefaultAudioInputCodecBitRate(SAudioStreamId(input, codec), streamToken(codec), defaultValue, entry)
             .isSuccess())
        return notSupported();
    // Compares host texts exactly. With "64" and "128" offered, "64" is accepted and "96" gets the
    // range error. Nothing is stored here.
    for (const auto& offered : entry.validValues)
        if (offered.second == value.str())
            return CError::Success();
    return rangeError("audio bit rate");
}

// PTZ commands answer Not supported feature rather than the property error the setters return.
#define ORVO_UNSUPPORTED_PTZ(signature) \
    CError COrvoCamera::signature { return initCaps() ? noFeature() : gateFailed(); }

ORVO_UNSUPPORTED_PTZ(setPtzFlipped(int))
ORVO_UNSUPPORTED_PTZ(setPtzPresetPos(int, int))
ORVO_UNSUPPORTED_PTZ(callPtzPresetPos(int, int))
ORVO_UNSUPPORTED_PTZ(clearPtzPresetPos(int, int))
ORVO_UNSUPPORTED_PTZ(selectPtzPattern(int, int))
ORVO_UNSUPPORTED_PTZ(startPtzPatternRecord(int, int))
ORVO_UNSUPPORTED_PTZ(stopPtzPatternRecord(int))
ORVO_UNSUPPORTED_PTZ(cancelPtzPatternRecord(int))
ORVO_UNSUPPORTED_PTZ(clearPtzPatternRecord(int, int))

#undef ORVO_UNSUPPORTED_PTZ

CError COrvoCamera::addPtzPresetPos(int input, int preset) {
    if (!initCaps())
        return gateFailed();
    // Adding a preset is the same as setting one, so here it yields the Not supported feature
    // error.
    return setPtzPresetPos(input, preset);
}

// ---- 143 to 149: conditional defaults ----

namespace {

// On a hit, copies the record and its default text. On a miss, both outputs are left untouched,
// which is what lets getVideoStreamDefaults keep its start values.
CError lookupDefault(const OrvoStringByCondition& table, const std::string& condition, std::string& value,
                     SOrvoString& entry) {
    const SOrvoString* found = conditionalLookup(table, condition);
    if (!found)
        return CError(3, 3, "Property Not Supported");
    entry = *found;
    value = found->defaultValue;
    return CError::Success();
}

} // namespace

CError COrvoCamera::getDefaultVideoCodecRes(VideoCodec codec, std::string condition, std::string& value,
                                            SOrvoString& entry) {
    std::string defaultValue;
    // A miss returns at once, leaving value as the caller set it.
    if (CError err = lookupDefault(m_caps.videoCodecResolutionList, condition, defaultValue, entry))
        return err;
    // Motion JPEG cannot encode 2048-pixel sides: offer a listed size that fits.
    value = codec == handler_impl::VideoCodec_MJPEG ? pickDefaultResolution(entry.defaultValue, entry.validValues)
                                                     : entry.defaultValue;
    return CError::Success();
}

CError COrvoCamera::getDefaultVideoCodecBitRate(VideoCodec, std::string condition, std::string& value,
                                                SOrvoString& entry) {
    return lookupDefault(m_caps.videoCodecBitRate, condition, value, entry);
}

CError COrvoCamera::getDefaultVideoCodecQuality(VideoCodec, std::string condition, std::string& value,
                                                SOrvoString& entry) {
    return lookupDefault(m_caps.videoCodecQuality, condition, value, entry);
}

CError COrvoCamera::getDefaultVideoCodecFrameRate(VideoCodec, std::string condition, std::string& value,
                                                  SOrvoString& entry) {
    return lookupDefault(m_caps.videoCodecFrameRate, condition, value, entry);
}

CError COrvoCamera::getDefaultVideoCodecKeyFrameInterval(VideoCodec, std::string condition, std::string& value,
                                                         SOrvoString& entry) {
    return lookupDefault(m_caps.videoCodecKeyFrameInterval, condition, value, entry);
}

CError COrvoCamera::getDefaultAudioInputCodecBitRate(SAudioStreamId, std::string condition, std::string& value,
                                                     SOrvoEnumPair& entry) {
    // The condition picks the per-codec entry, and the value given back is the host half of its
    // default pair.
    const SOrvoEnumPair* found = conditionalLookup(m_caps.audioInputCodecBitRate, condition);
    if (!found)
        return notSupported();
    entry = *found;
    value = found->defaultValue.second;
    return CError::Success();
}

// Always succeeds and writes nothing, so callers keep their start values.
CError COrvoCamera::getDefaultAudioInputCodecQuality(SAudioStreamId, std::string, std::string&, SOrvoEnumPair&) {
    return CError::Success();
}

// ---- 150 to 161: conversions ----

int COrvoCamera::ToCameraPanSpeed(int value) { return value; }
// Like every conversion here, this returns its value unchanged, so host and profile use one scale:
// 35 stays 35.
int COrvoCamera::ToCameraTiltSpeed(int value) { return value; }
int COrvoCamera::ToCameraZoomSpeed(int value) { return value; }
int COrvoCamera::ToNvrPanSpeed(int value) { return value; }
int COrvoCamera::ToNvrTiltSpeed(int value) { return value; }
int COrvoCamera::ToNvrZoomSpeed(int value) { return value; }
int COrvoCamera::ToCameraPanPos(int value) { return value; }
int COrvoCamera::ToCameraTiltPos(int value) { return value; }
int COrvoCamera::ToCameraZoomPos(int value) { return value; }
int COrvoCamera::ToNvrPanPos(int value) { return value; }
int COrvoCamera::ToNvrTiltPos(int value) { return value; }
int COrvoCamera::ToNvrZoomPos(int value) { return value; }

// ---- 162, 163: what the head does ----

int COrvoCamera::getPtzAxisMovements(int axis) {
    // Without a profile, no movement is offered.
    if (!initCaps())
        return device_handler::PtzMovement_None;
    // Axis 0, 1 and 2 select pan, tilt and zoom in all three tables. Focus and iris cannot be
    // reached from here.
    const SOrvoInteger* positions[] = {&m_caps.ptzPanPos, &m_caps.ptzTiltPos, &m_caps.ptzZoomPos};
    const SOrvoPtzAxes::List* steps[] = {&m_caps.ptzNudge.pan, &m_caps.ptzNudge.tilt, &m_caps.ptzNudge.zoom};
    const SOrvoPtzAxes::List* speeds[] = {&m_caps.ptzSpeed.pan, &m_caps.ptzSpeed.tilt, &m_caps.ptzSpeed.zoom};
    // Any axis outside 0 to 2 gets no movements.
    if (axis < 0 || axis >= static_cast<int>(std::size(positions)))
        return device_handler::PtzMovement_None;
    int movements = device_handler::PtzMovement_None;
    // A pan axis with position values and speeds but no steps gives Absolute, AbsoluteCoded and
    // Continuous together.
    if (!positions[axis]->validValues.empty())
        movements |= device_handler::PtzMovement_Absolute | device_handler::PtzMovement_AbsoluteCoded;
    if (!steps[axis]->empty())
        movements |= device_handler::PtzMovement_Relative;
    if (!speeds[axis]->empty())
        movements |= device_handler::PtzMovement_Continuous;
    // Flip is never added here, since isPtzFlipSupported returns false.
    if (isPtzFlipSupported())
        movements |= device_handler::PtzMovement_Flip;
    return movements;
}

bool COrvoCamera::isPtzPositionSupported() { return false; }

bool COrvoCamera::getPtzMoveRange(int axis, int movement, int& low, int& high) {
    if (!initCaps() || axis < 0 || axis > device_handler::PtzAxis_Zoom)
        return false;
    const SOrvoPtzAxes* table = nullptr;
    // Only relative steps and continuous speeds have ranges here. Any other movement returns
    // false.
    if (movement == device_handler::PtzMovement_Relative)
        table = &m_caps.ptzNudge;
    else if (movement == device_handler::PtzMovement_Continuous)
        table = &m_caps.ptzSpeed;
    if (!table)
        return false;
    const SOrvoPtzAxes::List* lists[] = {&table->pan, &table->tilt, &table->zoom};
    // MIN,MAX,STEP as the profile writes it.
    const SOrvoPtzAxes::List& range = *lists[axis];
    // Fewer than two entries give no range. A third entry, the step, is not used.
    if (range.size() < 2)
        return false;
    // min and max accept either order, so the list -100, 100, 1 and the list 100, -100, 1 both
    // give low -100 and high 100.
    low = std::min(range[0], range[1]);
    high = std::max(range[0], range[1]);
    return true;
}

} // namespace orvo_camera_base
} // namespace kestrel
