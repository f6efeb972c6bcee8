// The PTZ controller: lifecycle, the worker, the immediate queries, the
// queued moves and position reads. Presets and patterns live in
// orvoPtzPresets.cpp.
#include "orvolib/orvoPtzController.h"

#include <boost/format.hpp>

#include <charconv>

namespace kestrel {
namespace orvo_ptz_controller {

using device_handler::Call;
using device_handler::CFunction;
using device_handler::PtzAxis_Pan;
using device_handler::PtzAxis_Tilt;
using device_handler::PtzAxis_Zoom;
using device_handler::PtzFeature_Patterns;
using device_handler::PtzFeature_Presets;
using device_handler::PtzMovement_Absolute;
using device_handler::PtzMovement_AbsoluteCoded;
using device_handler::PtzMovement_Continuous;
using device_handler::PtzMovement_Flip;
using device_handler::PtzMovement_None;
using device_handler::PtzMovement_Relative;

namespace {

// The five texts are placed exactly as the camera returned them, without being parsed or checked.
const char kCodedPositionFormat[] = "pan=%1%&tilt=%2%&zoom=%3%&iris=%4%&focus=%5%";
constexpr int kAxisCount = 3;  // pan, tilt, zoom
// Only these movement bits are reported; axisMovements drops any other bits the camera returns for
// an axis.
constexpr int kAllMovements =
    PtzMovement_Absolute | PtzMovement_AbsoluteCoded | PtzMovement_Relative | PtzMovement_Continuous | PtzMovement_Flip;

CError noCommand() { return CError(3, 0, "Not supported feature"); }
CError noDevice() { return CError(7, 0, "Could not access device"); }

// Answers on the caller's thread before returning. The operation is already finished, so it cannot
// be cancelled.
CAsyncOp answerNow(const CCallback& cb, const CError& result) {
    Call(cb, result);
    return CAsyncOp::Noncancelable();
}

CAsyncOp notImplemented(const CCallback& cb, const char* operation) {
    return answerNow(cb, CError(7, 3, std::string("\"") + operation + "\" is not implemented"));
}

// A position text as the camera wrote it: a decimal number and nothing else.
bool parsePosition(const std::string& text, int& value) {
    // from_chars skips no blanks and takes no leading '+'. Requiring ptr == end rejects trailing
    // text: "12" parses, while " 12" and "12x" fail.
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    return !text.empty() && parsed.ec == std::errc() && parsed.ptr == end;
}

bool isAxis(int axis) { return axis >= 0 && axis < kAxisCount; }

} // namespace

// A null address is stored as the empty string. The worker starts last, in the body, after every
// member has been initialised.
CPtzController::CPtzController(const DeviceContextPtr& context, int input, const char* address,
                               const std::shared_ptr<COrvoCamera>& camera, unsigned int patternCount)
    : m_input(input),
      m_address(address ? address : ""),
      m_context(context),
      m_camera(camera),
      m_queue(orvo_utility::CCmdQueue::Create()),
      m_patternCount(patternCount) {
    // The qualified call: a derived class may still be under construction
    // while the worker starts.
    m_thread = std::make_unique<std::thread>([this] { CPtzController::ThreadRun(); });
}

CPtzController::~CPtzController() {
    // The worker is stopped and joined first, so no queued command runs while the object is being
    // destroyed.
    shutDown();
    // Pending commands now get "Operation Canceled due to object destroy",
    // while the camera and the device context are still there.
    m_queue.reset();
}

void CPtzController::shutDown() {
    // Repeated calls (for example, shutDown and then the destructor) do nothing after the first.
    if (m_shutDown)
        return;
    m_shutDown = true;
    {
        // m_stopping is set under the same mutex that waitUnlessStopping's predicate reads, so a
        // waiting command cannot miss the wakeup.
        std::lock_guard<std::mutex> guard(m_stopMutex);
        m_stopping = true;
    }
    m_stopChanged.notify_all();
    // Waiters are woken before the loop is stopped, so a command sleeping in waitUnlessStopping
    // returns and the join below can finish.
    orvo_utility::stopCommandLoop(m_running, *m_queue);
    if (m_thread && m_thread->joinable())
        m_thread->join();
}

// Unlike the device controller's, this worker logs nothing for a command
// that threw; the command's callback still hears of it.
void CPtzController::ThreadRun() { orvo_utility::runCommandLoop(m_running, *m_queue, orvo_utility::CCmdFailureLog()); }

CAsyncOp CPtzController::enqueue(SyncCall call, const CCallback& cb) {
    // Each operation gets its own copy: nothing here is shared between host
    // threads calling at once.
    CAuthentication auth = m_context->getAuthentication();
    // The lambda is mutable so that its own copy of the authentication can be handed to `call` by
    // non-const reference. `cb` also goes to pushCommand, which uses it for commands that never
    // run or that throw.
    return orvo_utility::pushCommand(*m_queue, CFunction([call, auth]() mutable { call(auth); }), cb);
}

void CPtzController::waitUnlessStopping(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_stopMutex);
    // Returns at the deadline or as soon as shutDown sets m_stopping, whichever comes first. The
    // predicate makes spurious wakeups harmless.
    m_stopChanged.wait_until(lock, deadline, [this] { return m_stopping; });
}

// ---------------------------------------------------------------------------
// Capabilities

int CPtzController::axisMovements(int axis) const {
    // An axis outside 0 to 2 reports no movements at all, without asking the camera.
    return isAxis(axis) ? m_camera->getPtzAxisMovements(axis) & kAllMovements : PtzMovement_None;
}

bool CPtzController::anyAxisMoves(int movement) const {
    for (int axis = 0; axis < kAxisCount; ++axis)
        if (axisMovements(axis) & movement)
            return true;
    return false;
}

// Each axis with a non-zero value must support the movement; zero values need nothing. At least
// one axis must support it as well. With relative support on pan only, (5, 0, 0) passes, while (0,
// 0, 0) passes only if some axis supports the movement.
bool CPtzController::axesMove(int movement, int pan, int tilt, int zoom) const {
    const int values[kAxisCount] = {pan, tilt, zoom};
    for (int axis = 0; axis < kAxisCount; ++axis)
        if (values[axis] != 0 && !(axisMovements(axis) & movement))
            return false;
    return anyAxisMoves(movement);
}

CError CPtzController::checkMoveRange(int movement, const char* unit, int pan, int tilt, int zoom) const {
    const int values[kAxisCount] = {pan, tilt, zoom};
    const char* const names[kAxisCount] = {"pan", "tilt", "zoom"};
    for (int axis = 0; axis < kAxisCount; ++axis) {
        int low = 0;
        int high = 0;
        // Zero values and axes for which the camera gives no range are not checked. A pan step of
        // 200 against a range of -180 to 180 answers (15, 3) "pan step 200 is out of range [-180 ~
        // 180]".
        if (values[axis] == 0 || !m_camera->getPtzMoveRange(axis, movement, low, high))
            continue;
        if (values[axis] < low || values[axis] > high)
            return CError(15, 3,
                          (boost::format("%1% %2% %3% is out of range [%4% ~ %5%]") % names[axis] % unit %
                           values[axis] % low % high)
                              .str());
    }
    return CError::Success();
}

CAsyncOp CPtzController::queryMovement(PtzAxis axis, PtzMovement movement, bool& supported, const CCallback& cb) {
    // `supported` is reset first, so None, or a value that combines several bits, answers false.
    // The callback always hears success.
    supported = false;
    switch (movement) {
    case PtzMovement_Absolute:
    case PtzMovement_AbsoluteCoded:
    case PtzMovement_Relative:
    case PtzMovement_Continuous:
    case PtzMovement_Flip: supported = (axisMovements(axis) & movement) != 0; break;
    default: break;  // not one kind of move
    }
    return answerNow(cb, CError::Success());
}

CAsyncOp CPtzController::queryAxisMovement(PtzAxis axis, PtzMovement& movements, const CCallback& cb) {
    movements = static_cast<PtzMovement>(axisMovements(axis));
    return answerNow(cb, CError::Success());
}

CAsyncOp CPtzController::queryFeature(PtzFeature feature, bool& supported, const CCallback& cb) {
    switch (feature) {
    // Only presets and patterns are asked of the camera. Every feature, known or not, answers
    // success.
    case PtzFeature_Presets: supported = m_camera->isPtzPresetSupported(); break;
    case PtzFeature_Patterns: supported = m_camera->isPtzPatternSupported(); break;
    default: supported = false; break;
    }
    return answerNow(cb, CError::Success());
}

// ---------------------------------------------------------------------------
// Immediate operations

CAsyncOp CPtzController::moveToFlipped(const CCallback& cb) { return answerNow(cb, m_camera->setPtzFlipped(m_input)); }

// Each menu operation answers (7, 3) at once and never reaches the queue.
CAsyncOp CPtzController::EnterMenu(const CCallback& cb) { return notImplemented(cb, "EnterMenu"); }
CAsyncOp CPtzController::ExitMenu(const CCallback& cb) { return notImplemented(cb, "ExitMenu"); }
CAsyncOp CPtzController::MenuSelect(const CCallback& cb) { return notImplemented(cb, "MenuSelect"); }
CAsyncOp CPtzController::MenuUp(const CCallback& cb) { return notImplemented(cb, "MenuUp"); }
CAsyncOp CPtzController::MenuDown(const CCallback& cb) { return notImplemented(cb, "MenuDown"); }
CAsyncOp CPtzController::MenuLeft(const CCallback& cb) { return notImplemented(cb, "MenuLeft"); }
CAsyncOp CPtzController::MenuRight(const CCallback& cb) { return notImplemented(cb, "MenuRight"); }

// ---------------------------------------------------------------------------
// Queued operations

CAsyncOp CPtzController::getPosition(int& pan, int& tilt, int& zoom, const CCallback& cb) {
    // The worker writes through these pointers later, so the caller's variables must stay alive
    // until the callback runs.
    int* p = &pan;
    int* t = &tilt;
    int* z = &zoom;
    return enqueue([this, p, t, z, cb](CAuthentication& auth) { getPositionSync(*p, *t, *z, cb, auth); }, cb);
}

CAsyncOp CPtzController::getCodedPosition(CString& position, const CCallback& cb) {
    CString* out = &position;
    return enqueue([this, out, cb](CAuthentication& auth) { getCodedPositionSync(*out, cb, auth); }, cb);
}

CAsyncOp CPtzController::getAxisPosition(PtzAxis axis, int& value, const CCallback& cb) {
    int* out = &value;
    return enqueue([this, axis, out, cb](CAuthentication& auth) { getAxisPositionSync(axis, *out, cb, auth); }, cb);
}

CAsyncOp CPtzController::moveTo(int pan, int tilt, int zoom, const CCallback& cb) {
    // [=] copies the arguments and the this pointer; the controller must outlive the queued
    // command.
    return enqueue([=](CAuthentication& auth) { moveToSync(pan, tilt, zoom, cb, auth); }, cb);
}

CAsyncOp CPtzController::moveToCodedPosition(const CString& position, const CCallback& cb) {
    return enqueue([this, position, cb](CAuthentication& auth) { moveToCodedPositionSync(position, cb, auth); },
                   cb);
}

CAsyncOp CPtzController::moveAxisTo(PtzAxis axis, int value, const CCallback& cb) {
    return enqueue([=](CAuthentication& auth) { moveAxisToSync(axis, value, cb, auth); }, cb);
}

// The fifth and sixth arguments are not used.
CAsyncOp CPtzController::moveBy(int pan, int tilt, int zoom, int, int, int zoomSpeed, int flags,
                                const CCallback& cb) {
    return enqueue([=](CAuthentication& auth) { moveBySync(pan, tilt, zoom, zoomSpeed, flags, cb, auth); }, cb);
}

CAsyncOp CPtzController::moveAt(int pan, int tilt, int zoom, const CCallback& cb) {
    return enqueue([=](CAuthentication& auth) { moveAtSync(pan, tilt, zoom, cb, auth); }, cb);
}

CAsyncOp CPtzController::addPreset(int& preset, const CCallback& cb) {
    int* out = &preset;
    return enqueue([this, out, cb](CAuthentication& auth) { addPresetSync(*out, cb, auth); }, cb);
}

CAsyncOp CPtzController::setPreset(int preset, const CCallback& cb) {
    return enqueue([=](CAuthentication& auth) { setPresetSync(preset, cb, auth); }, cb);
}

CAsyncOp CPtzController::selectPreset(int preset, const CCallback& cb) {
    return enqueue([=](CAuthentication& auth) { selectPresetSync(preset, cb, auth); }, cb);
}

CAsyncOp CPtzController::clearPreset(int preset, const CCallback& cb) {
    return enqueue([=](CAuthentication& auth) { clearPresetSync(preset, cb, auth); }, cb);
}

CAsyncOp CPtzController::selectPattern(int pattern, const CCallback& cb) {
    return enqueue([=](CAuthentication& auth) { selectPatternSync(pattern, cb, auth); }, cb);
}

CAsyncOp CPtzController::beginPatternRecord(int pattern, const CCallback& cb) {
    return enqueue([=](CAuthentication& auth) { beginPatternRecordSync(pattern, cb, auth); }, cb);
}

CAsyncOp CPtzController::endPatternRecord(const CCallback& cb) {
    return enqueue([=](CAuthentication& auth) { endPatternRecordSync(cb, auth); }, cb);
}

CAsyncOp CPtzController::cancelPatternRecord(const CCallback& cb) {
    return enqueue([=](CAuthentication& auth) { cancelPatternRecordSync(cb, auth); }, cb);
}

CAsyncOp CPtzController::clearPattern(int pattern, const CCallback& cb) {
    return enqueue([=](CAuthentication& auth) { clearPatternSync(pattern, cb, auth); }, cb);
}

// ---------------------------------------------------------------------------
// Position reads and moves, on the worker

int CPtzController::getPTZPos(std::string& pan, std::string& tilt, std::string& zoom, std::string& iris,
                              std::string& focus) {
    // Every camera failure becomes -1, which callers answer with noDevice regardless of its
    // detail.
    return m_camera->getPtzPosition(m_input, pan, tilt, zoom, iris, focus).isSuccess() ? 0 : -1;
}

void CPtzController::getPositionSync(int& pan, int& tilt, int& zoom, const CCallback& cb, CAuthentication&) {
    // A camera that cannot tell its position would answer empty texts,
    // which are not a position at 0, 0, 0.
    if (!m_camera->isPtzPositionSupported())
        return Call(cb, noCommand());
    // The five texts are pan, tilt, zoom, iris and focus; only the first three are parsed.
    std::string texts[5];
    int values[kAxisCount] = {};
    if (getPTZPos(texts[0], texts[1], texts[2], texts[3], texts[4]) != 0)
        return Call(cb, noDevice());
    // One unparsable axis fails the whole read. The outputs are written only after all three
    // parse, so a failure leaves them untouched.
    for (int axis = 0; axis < kAxisCount; ++axis)
        if (!parsePosition(texts[axis], values[axis]))
            return Call(cb, noDevice());
    pan = values[PtzAxis_Pan];
    tilt = values[PtzAxis_Tilt];
    zoom = values[PtzAxis_Zoom];
    Call(cb, CError::Success());
}

void CPtzController::getAxisPositionSync(PtzAxis axis, int& value, const CCallback& cb, CAuthentication&) {
    if (!m_camera->isPtzPositionSupported())
        return Call(cb, noCommand());
    std::string texts[5];
    if (getPTZPos(texts[0], texts[1], texts[2], texts[3], texts[4]) != 0)
        return Call(cb, noDevice());
    int read = 0;
    // For an axis outside 0 to 2 nothing is parsed; the read stays 0 and the answer is success.
    if (isAxis(axis) && !parsePosition(texts[axis], read))
        return Call(cb, noDevice());
    value = read;  // 0 for an axis the head does not have
    Call(cb, CError::Success());
}

void CPtzController::getCodedPositionSync(CString& position, const CCallback& cb, CAuthentication&) {
    if (!m_camera->isPtzPositionSupported())
        return Call(cb, noCommand());
    std::string pan, tilt, zoom, iris, focus;
    if (getPTZPos(pan, tilt, zoom, iris, focus) != 0)
        return Call(cb, noDevice());
    position = CString((boost::format(kCodedPositionFormat) % pan % tilt % zoom % iris % focus).str());
    Call(cb, CError::Success());
}

void CPtzController::moveToSync(int pan, int tilt, int zoom, const CCallback& cb, CAuthentication&) {
    // Only one axis needs absolute support; all three values are passed to the camera unchecked.
    if (!anyAxisMoves(PtzMovement_Absolute))
        return Call(cb, noCommand());
    Call(cb, m_camera->setAbsolutePtz(m_input, pan, tilt, zoom));
}

void CPtzController::moveToCodedPositionSync(const CString& position, const CCallback& cb, CAuthentication&) {
    if (!anyAxisMoves(PtzMovement_AbsoluteCoded))
        return Call(cb, noCommand());
    Call(cb, m_camera->setPtzPosition(m_input, position));
}

void CPtzController::moveAxisToSync(PtzAxis axis, int value, const CCallback& cb, CAuthentication&) {
    // An axis outside 0 to 2 has no movements, so it is refused here as unsupported.
    if (!(axisMovements(axis) & PtzMovement_Absolute))
        return Call(cb, noCommand());
    const CString text(std::to_string(value));
    switch (axis) {
    case PtzAxis_Pan: return Call(cb, m_camera->setPtzPanPos(m_input, text));
    case PtzAxis_Tilt: return Call(cb, m_camera->setPtzTiltPos(m_input, text));
    case PtzAxis_Zoom: return Call(cb, m_camera->setPtzZoomPos(m_input, text));
    }
    // Reached only when an axis passed the check above but is none of the three enumerators.
    Call(cb, noCommand());
}

void CPtzController::moveBySync(int pan, int tilt, int zoom, int iris, int focus, const CCallback& cb,
                                CAuthentication&) {
    // A step the head cannot make is refused rather than left out of a
    // move reported as done.
    if (!axesMove(PtzMovement_Relative, pan, tilt, zoom))
        return Call(cb, noCommand());
    if (CError refused = checkMoveRange(PtzMovement_Relative, "step", pan, tilt, zoom))
        return Call(cb, refused);
    // The camera call takes focus before iris.
    Call(cb, m_camera->setRelativePtz(m_input, pan, tilt, zoom, focus, iris));
}

// Same rules as moveBySync, with values read as speeds: every non-zero speed needs continuous
// support and must lie inside the camera's range.
void CPtzController::moveAtSync(int pan, int tilt, int zoom, const CCallback& cb, CAuthentication&) {
    if (!axesMove(PtzMovement_Continuous, pan, tilt, zoom))
        return Call(cb, noCommand());
    if (CError refused = checkMoveRange(PtzMovement_Continuous, "speed", pan, tilt, zoom))
        return Call(cb, refused);
    Call(cb, m_camera->setContinuousPtz(m_input, pan, tilt, zoom));
}

} // namespace orvo_ptz_controller
} // namespace kestrel
