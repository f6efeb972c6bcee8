#include "brisa/brisaCamera.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <set>
#include <thread>

#include "orvolib/orvoUrl.h"

namespace kestrel {
namespace brisa_camera {

namespace {

using device_handler::CAuthentication;
using orvo_utility::SOrvoUrl;

// Every answer of the family carries its value after this key.
const char* const kAnswerKey = "\"ok\",";
// The value is wrapped as "VALUE",: an answer this short holds no value.
constexpr std::size_t kMinAnswerLength = 3;

const char* const kCameraNameDefault = "OrvoCamera";
// The camera's name is its network host name: one DNS label.
constexpr std::size_t kMaxHostNameLength = 63;
const char* const kWdrCurrent = "1";
// The host's scale of every colour level: 0 to 100 in steps of 1.
const char* const kLevelRange[] = {"0", "100", "1"};
constexpr long long kMinLevel = 0;
constexpr long long kMaxLevel = 100;
// A level has at most this many digits before it is surely out of range.
constexpr std::size_t kMaxLevelDigits = 9;

// Continuous pan and tilt speeds the camera takes, each way.
constexpr int kMaxPtzSpeed = 100;
// Zoom steps are limited to this, then doubled into the camera's units.
constexpr int kMaxZoomStep = 100;
constexpr int kZoomStepFactor = 2;
// The largest step the camera takes on one axis, in its own units.
constexpr int kMaxNudge = 200;
constexpr int kPanDegrees = 360;
// Host presets 0 to 127 are the camera's presets 1 to 128.
constexpr int kPresetCount = 128;
// The camera drops a gain write that follows the previous one too closely.
constexpr std::chrono::milliseconds kWhiteBalanceGainPause{10};
// Camera numbers are small; larger texts are clamped so that the level
// arithmetic cannot overflow.
constexpr long long kNumberLimit = 1000000000LL;

// Identity commands.
const char* const kHostNameRead = "cgi-bin/get?network.host_name";
const char* const kHostNameWrite = "cgi-bin/set?network.host_name=%s";
const char* const kFirmwareRead = "cgi-bin/get?system.information.fw_version";
const char* const kMacRead = "cgi-bin/get?system.information.mac_address";
const char* const kVideoStandardRead = "cgi-bin/get?system.configuration.camera_type";
// Mode commands.
const char* const kFocusModeRead = "cgi-bin/get?lens.focus_mode";
const char* const kFocusModeWrite = "cgi-bin/set?lens.focus_mode=%s";
const char* const kExposureModeRead = "cgi-bin/get?image.exposure.mode";
const char* const kExposureModeWrite = "cgi-bin/set?image.exposure.mode=%s";
const char* const kDayNightRead = "cgi-bin/get?image.exposure.day_night";
const char* const kDayNightWrite = "cgi-bin/set?image.exposure.day_night=%s";
// Level commands.
const char* const kBrightnessRead = "cgi-bin/get?image.color.brightness";
const char* const kBrightnessWrite = "cgi-bin/set?image.color.brightness=%s";
const char* const kContrastRead = "cgi-bin/get?image.color.contrast";
const char* const kContrastWrite = "cgi-bin/set?image.color.contrast=%s";
const char* const kHueRead = "cgi-bin/get?image.color.hue";
const char* const kHueWrite = "cgi-bin/set?image.color.hue=%s";
const char* const kRedGainRead = "/cgi-bin/get?image.color.white_balance.r_gain";
const char* const kWhiteBalanceManual = "cgi-bin/set?image.color.white_balance.mode=manual";
const char* const kGainWrites[] = {
    "/cgi-bin/set?image.color.white_balance.r_gain=%s",
    "/cgi-bin/set?image.color.white_balance.g_gain=%s",
    "/cgi-bin/set?image.color.white_balance.b_gain=%s",
};
// PTZ commands.
const char* const kSpeedCommand = "cgi-bin/sdk-set?pt.action.speed=%d,%d,%d";
const char* const kNudgeCommand = "cgi-bin/sdk-set?pt.action.nudge=%d,%d,%d";
const char* const kPresetSet = "cgi-bin/set?pt.preset.set=%d";
const char* const kPresetGoto = "cgi-bin/set?pt.preset.goto=%d";
const char* const kPresetClear = "cgi-bin/sdk-set?pt.preset.clear=%d";
const char* const kPositionRead = "cgi-bin/get?pt.position";

// Range words of the mode reads and writes.
const char* const kGetAutoFocusWord = "Get AutoFocus Mode";
const char* const kGetAutoIrisWord = "Get AutoIrisMode Mode";
const char* const kGetDayNightWord = "Get DayNightMode Mode";
const char* const kGetVideoStandardWord = "Get VideoStander Mode";
const char* const kSetAutoFocusWord = "Set AutoFocus Mode";
const char* const kSetAutoIrisWord = "Set AutoIris Mode";
const char* const kSetDayNightWord = "Set DayNight Mode";

// Decimal value of a camera or host text; text that is not a number counts
// as 0.
long long toNumber(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return std::clamp(value, -kNumberLimit, kNumberLimit);
}

// A host level as the host must give it: a whole decimal number (an optional
// minus sign and digits, nothing else) from 0 to 100. Anything else is
// refused before a request is formed: code 12 for text that is not a whole
// number, 15 for one outside the range.
CError parseLevel(const CString& value, const char* setting, long long& level) {
    const std::string& text = value.str();
    const std::size_t digits = text.size() - (!text.empty() && text[0] == '-' ? 1 : 0);
    const bool whole = digits > 0 && digits <= kMaxLevelDigits &&
                       std::all_of(text.end() - static_cast<std::ptrdiff_t>(digits), text.end(),
                                   [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!whole)
        return CError(12, 3, "Invalid value '" + text + "' for " + setting + ": expected a whole number from 0 to 100");
    level = std::strtoll(text.c_str(), nullptr, 10);
    if (level < kMinLevel || level > kMaxLevel)
        return CError(15, 3, "Value " + text + " for " + setting + " is outside 0 to 100");
    return CError::Success();
}

// A host name the camera takes: letters, digits and hyphens, not starting
// with a hyphen (the text goes into the request as it is).
bool isHostName(const std::string& name) {
    return name[0] != '-' &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) != 0 || c == '-'; });
}

// Camera level to host level, integer arithmetic truncating toward zero.
long long brightnessToHost(long long c) { return (100 * c + 25500) / 510; }
long long contrastToHost(long long c) { return 100 * c / 255; }
long long hueToHost(long long c) { return (100 * c + 1500) / 30; }
// A profile hue default is read on the camera's shifted 0 to 30 scale.
long long hueDefaultToHost(long long d) { return 100 * d / 30; }

// Host level to camera level: the ceiling of the scaled value for 0 to 100.
long long scaledUp(long long product) { return product % 100 == 0 ? product / 100 : product / 100 + 1; }
long long brightnessToCamera(long long v) { return scaledUp(510 * v) - 255; }
long long contrastToCamera(long long v) { return scaledUp(255 * v); }
long long hueToCamera(long long v) { return scaledUp(30 * v) - 15; }

std::string fill(const char* format, const std::string& value) {
    return (boost::format(format) % value).str();
}

std::string fill(const char* format, int a, int b, int c) {
    return (boost::format(format) % a % b % c).str();
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

// A whole decimal number and nothing else.
bool parseWhole(const std::string& text, int& value) {
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    return !text.empty() && parsed.ec == std::errc() && parsed.ptr == end;
}

// "P,T,Z" as the camera answers pt.position.
bool parseHeadPosition(const std::string& text, int values[3]) {
    std::size_t start = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const std::size_t comma = axis < 2 ? text.find(',', start) : text.size();
        if (comma == std::string::npos || !parseWhole(text.substr(start, comma - start), values[axis]))
            return false;
        start = comma + 1;
    }
    return true;
}

// "pan=P&tilt=T&zoom=Z[&...]": the three axes, in any order, each once;
// other fields (iris, focus) are ignored.
bool parseCodedPosition(const std::string& text, int values[3]) {
    const char* const names[] = {"pan", "tilt", "zoom"};
    bool seen[3] = {false, false, false};
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string field = text.substr(start, end - start);
        const std::size_t equals = field.find('=');
        for (int axis = 0; axis < 3 && equals != std::string::npos; ++axis) {
            if (field.compare(0, equals, names[axis]) != 0)
                continue;
            if (seen[axis] || !parseWhole(field.substr(equals + 1), values[axis]))
                return false;
            seen[axis] = true;
        }
        start = end + 1;
    }
    return seen[0] && seen[1] && seen[2];
}

// The pan turn from `from` to `to` the shorter way round, -179 to 180.
int panTurn(int from, int to) {
    int turn = ((to - from) % kPanDegrees + kPanDegrees) % kPanDegrees;
    return turn > kPanDegrees / 2 ? turn - kPanDegrees : turn;
}

// Moves `remaining` toward 0 by at most one step and returns the step.
int takeStep(int& remaining) {
    const int step = std::clamp(remaining, -kMaxNudge, kMaxNudge);
    remaining -= step;
    return step;
}

} // namespace

CBrisaCamera::CBrisaCamera(const DeviceContextPtr& deviceContext, const char* address, const char* profilePath)
    : COrvoCamera(deviceContext, address, profilePath, false) {
    m_qualityMap.emplace("low", "1");
    m_qualityMap.emplace("mid", "50");
    m_qualityMap.emplace("high", "100");
}

CBrisaCamera::~CBrisaCamera() = default;

// ---- the CGI exchange ----

CError CBrisaCamera::exchange(const std::string& command, std::string& value) {
    const CAuthentication auth = currentAuthentication();
    if (!auth.isSet())
        return noAuthentication();
    SOrvoUrl url;
    url.protocol = "http";
    url.baseUrl = command;
    url.searchKeys.push_back(kAnswerKey);
    std::string answer;
    const CError result = getCamSingleValue(url, auth.getUsername().str(), auth.getPassword().str(), answer);
    if (!result.isSuccess())
        return result;
    boost::algorithm::trim(answer);
    if (answer.size() <= kMinAnswerLength)
        return CError(2, 3, "Response content length from the camera is Invalid!");
    // "VALUE", -> VALUE
    value = answer.substr(1, answer.size() - 3);
    return CError::Success();
}

CError CBrisaCamera::exchange(const std::string& command) {
    std::string ignored;
    return exchange(command, ignored);
}

// ---- identity ----

CError CBrisaCamera::getCameraName(CStringList& list) {
    if (!initCaps())
        return gateFailed();
    std::string name;
    if (CError err = exchange(kHostNameRead, name))
        return err;
    list.emplace_back(name);
    list.emplace_back(kCameraNameDefault);
    list.emplace_back(std::to_string(kMaxHostNameLength));
    return CError::Success();
}

CError CBrisaCamera::setCameraName(CString value) {
    if (!initCaps())
        return gateFailed();
    const std::string& name = value.str();
    if (name.empty() || name.size() > kMaxHostNameLength)
        return CError(15, 3, "A camera name of " + std::to_string(name.size()) + " characters is outside 1 to " +
                                 std::to_string(kMaxHostNameLength));
    if (!isHostName(name))
        return CError(12, 3, "Invalid camera name '" + name +
                                 "': expected letters, digits and hyphens, not starting with a hyphen");
    return exchange(fill(kHostNameWrite, name));
}

CError CBrisaCamera::getUnitFirmwareVersion(CString& value) {
    if (!initCaps())
        return gateFailed();
    std::string version;
    if (CError err = exchange(kFirmwareRead, version))
        return err;
    value = version;
    return CError::Success();
}

CError CBrisaCamera::getInterfaceMac(int, CString& value) {
    if (!initCaps())
        return gateFailed();
    std::string mac;
    if (CError err = exchange(kMacRead, mac))
        return err;
    value = mac;
    return CError::Success();
}

// ---- modes ----

CError CBrisaCamera::readMode(int camera, const SOrvoEnumPair& pair, const char* command, const char* rangeWord,
                              bool distinctSorted, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    if (pair.validValues.empty())
        return notSupported();
    std::string mode;
    if (CError err = exchange(command, mode))
        return err;
    auto found = pair.validValues.find(mode);
    if (found == pair.validValues.end())
        return rangeError(rangeWord);

    list.emplace_back(found->second);
    list.emplace_back(pair.defaultValue.second);
    if (distinctSorted) {
        // Several camera modes may show as one host mode: offer each once.
        std::set<std::string> hostModes;
        for (const auto& entry : pair.validValues)
            hostModes.insert(entry.second);
        for (const auto& hostMode : hostModes)
            list.emplace_back(hostMode);
    } else {
        for (const auto& entry : pair.validValues)
            list.emplace_back(entry.second);
    }
    return CError::Success();
}

CError CBrisaCamera::writeMode(const SOrvoEnumPair& pair, const char* commandFormat, const char* rangeWord,
                               const CString& value) {
    if (!initCaps())
        return gateFailed();
    if (pair.validValues.empty())
        return notSupported();
    // The first camera mode in key order that shows as this host mode.
    auto found = std::find_if(pair.validValues.begin(), pair.validValues.end(),
                              [&value](const auto& entry) { return entry.second == value.str(); });
    if (found == pair.validValues.end())
        return rangeError(rangeWord);
    return exchange(fill(commandFormat, found->first));
}

CError CBrisaCamera::getLensAutoFocus(int camera, CStringList& list) {
    return readMode(camera, m_caps.lensAutoFocus, kFocusModeRead, kGetAutoFocusWord, false, list);
}

CError CBrisaCamera::getLensAutoIris(int camera, CStringList& list) {
    return readMode(camera, m_caps.lensAutoIris, kExposureModeRead, kGetAutoIrisWord, false, list);
}

CError CBrisaCamera::getLensDayNightMode(int camera, CStringList& list) {
    return readMode(camera, m_caps.lensDayNightMode, kDayNightRead, kGetDayNightWord, true, list);
}

CError CBrisaCamera::setLensAutoFocus(int, CString value) {
    return writeMode(m_caps.lensAutoFocus, kFocusModeWrite, kSetAutoFocusWord, value);
}

CError CBrisaCamera::setLensAutoIris(int, CString value) {
    return writeMode(m_caps.lensAutoIris, kExposureModeWrite, kSetAutoIrisWord, value);
}

CError CBrisaCamera::setLensDayNightMode(int, CString value) {
    return writeMode(m_caps.lensDayNightMode, kDayNightWrite, kSetDayNightWord, value);
}

CError CBrisaCamera::getLensWdr(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    if (m_caps.lensWdr.validValues.empty())
        return notSupported();
    list.emplace_back(kWdrCurrent);
    list.emplace_back(m_caps.lensWdr.defaultValue);
    for (const auto& valid : m_caps.lensWdr.validValues)
        list.emplace_back(valid);
    return CError::Success();
}

// The family has no command for wide dynamic range: a write would change
// nothing, so none is taken.
CError CBrisaCamera::setLensWdr(int, CString) {
    if (!initCaps())
        return gateFailed();
    return notSupported();
}

CError CBrisaCamera::getVpaVideoStandard(int camera, CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    const SOrvoEnumPair& standard = m_caps.vpaVideoStandard;
    if (standard.validValues.empty())
        return notSupported();
    std::string cameraType;
    if (CError err = exchange(kVideoStandardRead, cameraType))
        return err;
    auto found = standard.validValues.find(cameraType);
    if (found == standard.validValues.end())
        return rangeError(kGetVideoStandardWord);
    // One entry: the stream defaults and frame-rate reads take it as the
    // current standard.
    list.emplace_back(found->second);
    return CError::Success();
}

// ---- levels ----

CError CBrisaCamera::readLevel(int camera, const SOrvoString& setting, const char* command,
                               long long (*toHost)(long long), long long (*defaultToHost)(long long),
                               CStringList& list) {
    if (CError err = gateAndCheckCamera(camera))
        return err;
    if (setting.validValues.empty())
        return notSupported();
    std::string level;
    if (CError err = exchange(command, level))
        return err;
    list.emplace_back(std::to_string(toHost(toNumber(level))));
    list.emplace_back(std::to_string(defaultToHost(toNumber(setting.defaultValue))));
    for (const char* bound : kLevelRange)
        list.emplace_back(bound);
    return CError::Success();
}

CError CBrisaCamera::writeLevel(const SOrvoString& setting, const char* name, const char* commandFormat,
                                long long (*toCamera)(long long), const CString& value) {
    if (!initCaps())
        return gateFailed();
    if (setting.validValues.empty())
        return notSupported();
    long long level = 0;
    if (CError refused = parseLevel(value, name, level))
        return refused;
    return exchange(fill(commandFormat, std::to_string(toCamera(level))));
}

CError CBrisaCamera::getVpaBrightness(int camera, CStringList& list) {
    return readLevel(camera, m_caps.vpaBrightness, kBrightnessRead, brightnessToHost, brightnessToHost, list);
}

CError CBrisaCamera::getVpaContrast(int camera, CStringList& list) {
    return readLevel(camera, m_caps.vpaContrast, kContrastRead, contrastToHost, contrastToHost, list);
}

CError CBrisaCamera::getVpaHue(int camera, CStringList& list) {
    return readLevel(camera, m_caps.vpaHue, kHueRead, hueToHost, hueDefaultToHost, list);
}

CError CBrisaCamera::getVpaWhiteBalance(int camera, CStringList& list) {
    return readLevel(camera, m_caps.vpaWhiteBalance, kRedGainRead, contrastToHost, contrastToHost, list);
}

CError CBrisaCamera::setVpaBrightness(int, CString value) {
    return writeLevel(m_caps.vpaBrightness, "brightness", kBrightnessWrite, brightnessToCamera, value);
}

CError CBrisaCamera::setVpaContrast(int, CString value) {
    return writeLevel(m_caps.vpaContrast, "contrast", kContrastWrite, contrastToCamera, value);
}

CError CBrisaCamera::setVpaHue(int, CString value) {
    return writeLevel(m_caps.vpaHue, "hue", kHueWrite, hueToCamera, value);
}

// The whole sequence is sent even when a step fails, so that the gains the
// camera takes are not held back by one it refused; the first failure is
// the answer. Only missing credentials stop it.
CError CBrisaCamera::setVpaWhiteBalance(int, CString value) {
    if (m_caps.vpaWhiteBalance.validValues.empty())
        return notSupported();
    long long level = 0;
    if (CError refused = parseLevel(value, "white balance", level))
        return refused;
    CError firstFailure;
    auto note = [&firstFailure](const CError& result) {
        if (!result.isSuccess() && firstFailure.isSuccess())
            firstFailure = result;
    };

    CError result = exchange(kWhiteBalanceManual);
    if (result == noAuthentication())
        return result;
    note(result);

    const std::string gain = std::to_string(contrastToCamera(level));
    bool first = true;
    for (const char* gainWrite : kGainWrites) {
        if (!first)
            std::this_thread::sleep_for(kWhiteBalanceGainPause);
        first = false;
        result = exchange(fill(gainWrite, gain));
        if (result == noAuthentication())
            return result;
        note(result);
    }
    return firstFailure;
}

// ---- PTZ ----

CError CBrisaCamera::setContinuousPtz(int, int pan, int tilt, int zoom) {
    if (!initCaps())
        return gateFailed();
    return exchange(fill(kSpeedCommand, std::clamp(pan, -kMaxPtzSpeed, kMaxPtzSpeed),
                         std::clamp(tilt, -kMaxPtzSpeed, kMaxPtzSpeed), sign(zoom)));
}

// Only zoom steps exist on the camera; a zero zoom forms no command, and the
// empty request is refused by the CGI library.
CError CBrisaCamera::setRelativePtz(int, int, int, int zoom, int, int) {
    if (!initCaps())
        return gateFailed();
    std::string command;
    if (zoom != 0)
        command = fill(kNudgeCommand, 0, 0, std::clamp(zoom, -kMaxZoomStep, kMaxZoomStep) * kZoomStepFactor);
    return exchange(command);
}

CError CBrisaCamera::presetCommand(const char* commandFormat, int preset) {
    if (!initCaps())
        return gateFailed();
    // An index outside the camera's presets forms no command: the empty
    // request is refused by the CGI library.
    std::string command;
    if (preset >= 0 && preset < kPresetCount)
        command = (boost::format(commandFormat) % (preset + 1)).str();
    return exchange(command);
}

CError CBrisaCamera::setPtzPresetPos(int, int preset) {
    if (!initCaps())
        return gateFailed();
    if (preset < 0 || preset >= kPresetCount)
        return CError(2, 3, "The Preset num is out of range!");
    return presetCommand(kPresetSet, preset);
}

CError CBrisaCamera::callPtzPresetPos(int, int preset) {
    return presetCommand(kPresetGoto, preset);
}

CError CBrisaCamera::clearPtzPresetPos(int, int preset) {
    return presetCommand(kPresetClear, preset);
}

// The family has no command for an absolute position; steps exist for zoom
// alone (a coded position is reached with steps of every axis, see
// setPtzPosition).
bool CBrisaCamera::isAbsolutePtzSupported() {
    initCaps();
    return false;
}

bool CBrisaCamera::isRelativePtzSupported() {
    return (getPtzAxisMovements(device_handler::PtzAxis_Zoom) & device_handler::PtzMovement_Relative) != 0;
}

int CBrisaCamera::getPtzAxisMovements(int axis) {
    int movements = COrvoCamera::getPtzAxisMovements(axis);
    movements &= ~(device_handler::PtzMovement_Absolute | device_handler::PtzMovement_AbsoluteCoded);
    if (axis != device_handler::PtzAxis_Zoom)
        movements &= ~device_handler::PtzMovement_Relative;
    if (movements != device_handler::PtzMovement_None && isPtzPositionSupported())
        movements |= device_handler::PtzMovement_AbsoluteCoded;
    return movements;
}

bool CBrisaCamera::isPtzPositionSupported() { return isPtzCamera(); }

CError CBrisaCamera::readHeadPosition(int values[3]) {
    std::string answer;
    if (CError err = exchange(kPositionRead, answer))
        return err;
    if (!parseHeadPosition(answer, values))
        return CError(2, 3, "The camera's PTZ position is not readable: " + answer);
    return CError::Success();
}

CError CBrisaCamera::getPtzPosition(int, std::string& pan, std::string& tilt, std::string& zoom, std::string& iris,
                                    std::string& focus) {
    if (!initCaps())
        return gateFailed();
    if (!isPtzCamera())
        return notSupported();
    int values[3] = {};
    if (CError err = readHeadPosition(values))
        return err;
    pan = std::to_string(values[0]);
    tilt = std::to_string(values[1]);
    zoom = std::to_string(values[2]);
    iris.clear();
    focus.clear();
    return CError::Success();
}

CError CBrisaCamera::setPtzPosition(int, CString value) {
    if (!initCaps())
        return gateFailed();
    if (!isPtzCamera())
        return notSupported();
    int target[3] = {};
    if (!parseCodedPosition(value.str(), target))
        return CError(12, 3, "Not a PTZ position: " + value.str());
    // A head still turning would be somewhere else by the time the steps
    // arrive.
    if (CError err = exchange(fill(kSpeedCommand, 0, 0, 0)))
        return err;
    int now[3] = {};
    if (CError err = readHeadPosition(now))
        return err;
    int remaining[3] = {panTurn(now[0], target[0]), target[1] - now[1], target[2] - now[2]};
    while (remaining[0] != 0 || remaining[1] != 0 || remaining[2] != 0) {
        const int pan = takeStep(remaining[0]);
        const int tilt = takeStep(remaining[1]);
        const int zoom = takeStep(remaining[2]);
        if (CError err = exchange(fill(kNudgeCommand, pan, tilt, zoom)))
            return err;
    }
    return CError::Success();
}

CError CBrisaCamera::getPtzPosition(int, CStringList&) {
    return initCaps() ? CError::Success() : gateFailed();
}

} // namespace brisa_camera
} // namespace kestrel
