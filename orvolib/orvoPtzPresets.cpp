// Presets and patterns of the PTZ controller, on its worker. The camera
// keeps positions and patterns by slot number; the input database records
// which slots are in use (orvoCommon.h). Every operation first asks the
// camera how many slots it has, so a slot number is checked against the
// camera as it is now.
#include <boost/format.hpp>

#include <cstdlib>
#include <memory>

#include "orvolib/orvoCommon.h"
#include "orvolib/orvoPtzController.h"

namespace kestrel {
namespace orvo_ptz_controller {

using device_handler::Call;
using device_handler::IConfigDbProxy;
using device_handler::InputClass_Video;
using orvo_utility::COrvoCommon;

namespace {

// Slots are numbered from 0, as the host numbers them; the range names the
// last slot there is.
const char kPresetRange[] = "preset position %1% is out of range [0 ~ %2%]";
const char kPatternRange[] = "pattern position %1% is out of range [0 ~ %2%]";
const char kNoPresets[] = "preset position %1% is out of range: the camera has no presets";
const char kNoPatterns[] = "pattern position %1% is out of range: the camera has no patterns";
const char kPatternKeyPrefix[] = "pattern_valid_";
constexpr char kPatternRecorded = 1;

CError outOfRange(const char* format, const char* none, int index, int count) {
    if (count <= 0)
        return CError(15, 3, (boost::format(none) % index).str());
    return CError(15, 3, (boost::format(format) % index % (count - 1)).str());
}

CError notRecording() { return CError(7, 3, "Invalid state of access"); }

// The camera's count as a decimal number (0 when it is not one).
int decimalCount(const CString& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

// Fails with the range text unless 0 <= index < count.
CError checkSlot(const char* format, const char* none, int index, int count) {
    if (index < 0 || index >= count)
        return outOfRange(format, none, index, count);
    return CError::Success();
}

struct SProxyDeleter {
    void operator()(IConfigDbProxy* proxy) const { delete proxy; }
};

} // namespace

CError CPtzController::askPresetCount(int& count) {
    CString text;
    const CError asked = camera().getPtzPresetCount(input(), text);
    count = decimalCount(text);
    return asked;
}

CError CPtzController::askPatternCount(int& count) {
    CString text;
    const CError asked = camera().getPtzPatternCount(input(), text);
    count = decimalCount(text);
    return asked;
}

CError CPtzController::presetSlot(int preset, int& count) {
    if (CError asked = askPresetCount(count))
        return asked;
    return checkSlot(kPresetRange, kNoPresets, preset, count);
}

CError CPtzController::patternSlot(int pattern, int& count) {
    if (CError asked = askPatternCount(count))
        return asked;
    return checkSlot(kPatternRange, kNoPatterns, pattern, count);
}

void CPtzController::addPresetSync(int& preset, const CCallback& cb, CAuthentication&) {
    int count = 0;
    if (CError asked = askPresetCount(count))
        return Call(cb, asked);
    // The caller's variable holds the slot from here on, whatever follows.
    CError result = COrvoCommon::DBAddPreset(&context(), input(), count, preset);
    if (!result) {
        const CError stored = camera().addPtzPresetPos(input(), preset);
        if (stored.isSuccess()) {
            result = COrvoCommon::DBSetPreset(&context(), input(), count, preset);
        } else {
            // The camera refused: give the slot back and report why.
            COrvoCommon::DBClearPTZPreDefine(&context(), COrvoCommon::kKindPreset, preset, input());
            result = stored;
        }
    }
    Call(cb, result);
}

void CPtzController::setPresetSync(int preset, const CCallback& cb, CAuthentication&) {
    int count = 0;
    if (CError start = presetSlot(preset, count))
        return Call(cb, start);
    // The record is marked first: a camera failure leaves the slot set.
    if (CError marked = COrvoCommon::DBSetPreset(&context(), input(), count, preset))
        return Call(cb, marked);
    Call(cb, camera().setPtzPresetPos(input(), preset));
}

void CPtzController::selectPresetSync(int preset, const CCallback& cb, CAuthentication&) {
    int count = 0;
    if (CError start = presetSlot(preset, count))
        return Call(cb, start);
    // Only a preset the camera confirmed is recalled.
    const CError valid = COrvoCommon::DBValidatePTZPreset(&context(), preset, input());
    if (!valid.isSuccess())
        return Call(cb, valid);
    Call(cb, camera().callPtzPresetPos(input(), preset));
}

void CPtzController::clearPresetSync(int preset, const CCallback& cb, CAuthentication&) {
    int count = 0;
    if (CError start = presetSlot(preset, count))
        return Call(cb, start);
    const CError cleared = COrvoCommon::DBClearPTZPreDefine(&context(), COrvoCommon::kKindPreset, preset, input());
    if (!cleared.isSuccess())
        return Call(cb, cleared);
    Call(cb, camera().clearPtzPresetPos(input(), preset));
}

void CPtzController::selectPatternSync(int pattern, const CCallback& cb, CAuthentication&) {
    int count = 0;
    if (CError start = patternSlot(pattern, count))
        return Call(cb, start);
    char state = 0;
    if (CError read = readPatternState(pattern, state))
        return Call(cb, read);
    if (state != kPatternRecorded)
        return Call(cb, CError(7, 3, "Pattern in not set properly"));
    Call(cb, camera().selectPtzPattern(input(), pattern));
}

// The records are open only for the read and closed before anyone hears
// of its outcome, on every path.
CError CPtzController::readPatternState(int pattern, char& state) {
    std::unique_ptr<IConfigDbProxy, SProxyDeleter> records(context().createInputDbProxy(InputClass_Video, input()));
    if (!records)
        return CError(7, 3, "cannot access configuration DB proxy.");
    return records->getScalar<char>(CString(kPatternKeyPrefix + std::to_string(pattern)), state);
}

void CPtzController::beginPatternRecordSync(int pattern, const CCallback& cb, CAuthentication&) {
    int count = 0;
    if (CError start = patternSlot(pattern, count))
        return Call(cb, start);
    const CError started = camera().startPtzPatternRecord(input(), pattern);
    if (!started.isSuccess())
        return Call(cb, started);
    // A recording already running is replaced by this one.
    m_recordingPattern = pattern;
    m_recordStart = Clock::now();
    Call(cb, COrvoCommon::DBAddPattern(&context(), input(), count, pattern));
}

void CPtzController::endPatternRecordSync(const CCallback& cb, CAuthentication&) {
    finishPatternRecord(cb, true);
}

void CPtzController::cancelPatternRecordSync(const CCallback& cb, CAuthentication&) {
    finishPatternRecord(cb, false);
}

// End (`keep`) or cancel the recording. A cancelled pattern's slot stays
// marked recorded: the database is not touched.
void CPtzController::finishPatternRecord(const CCallback& cb, bool keep) {
    int count = 0;
    if (CError asked = askPatternCount(count))  // the camera must answer; the count is not needed
        return Call(cb, asked);
    if (m_recordingPattern == -1)
        return Call(cb, notRecording());
    // A camera needs a pattern to run for a while: wait out the rest of the
    // shortest recording (measured on the monotonic clock, so a change of
    // the time of day neither stretches nor skips it).
    waitUnlessStopping(m_recordStart + kMinPatternRecording);
    const CError result = keep ? camera().stopPtzPatternRecord(input()) : camera().cancelPtzPatternRecord(input());
    m_recordingPattern = -1;
    Call(cb, result);
}

void CPtzController::clearPatternSync(int pattern, const CCallback& cb, CAuthentication&) {
    int count = 0;
    if (CError start = patternSlot(pattern, count))
        return Call(cb, start);
    // The camera's answer is not reported: the record decides.
    camera().clearPtzPatternRecord(input(), pattern);
    Call(cb, COrvoCommon::DBClearPTZPreDefine(&context(), COrvoCommon::kKindPattern, pattern, input()));
}

} // namespace orvo_ptz_controller
} // namespace kestrel
