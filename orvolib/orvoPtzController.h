// The PTZ controller the host receives from createPtzController for one
// camera input with a PTZ head: moves, position reads, capability queries,
// presets and patterns, through the IPtzController interface.
//
// Ownership: the host owns the controller and deletes it through the
// interface. The controller shares the device context and the camera object
// with the device controller (either may go first) and owns one command
// queue with one worker thread of its own.
//
// Threads: host threads call every IPtzController operation. Operations
// that talk to the camera are queued and run on the worker, one at a time
// and in arrival order, as the member whose name ends in Sync; each reports
// once through the host's callback. The capability queries, the flip and the
// menu operations answer on the calling thread before returning. Each queued
// operation carries its own copy of the credentials the device context held
// when it was called; the controller keeps no shared copy, so host threads
// may call it at once. The pattern bookkeeping is the worker's alone.
//
// Slot order: the interface's operations, then ThreadRun, getPTZPos and the
// Sync members in the order below.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "handlerkit/basePtzController.h"
#include "hostapi/handlerapi.h"
#include "orvolib/orvoCamera.h"
#include "orvolib/orvoCmdLoop.h"

namespace kestrel {
namespace orvo_ptz_controller {

using device_handler::CAsyncOp;
using device_handler::CAuthentication;
using device_handler::CCallback;
using device_handler::CError;
using device_handler::CString;
using device_handler::IDeviceContext;
using device_handler::PtzAxis;
using device_handler::PtzFeature;
using device_handler::PtzMovement;
using orvo_camera_base::COrvoCamera;
using orvo_camera_base::DeviceContextPtr;

class CPtzController : public device_handler::CBasePtzController {
public:
    // Shortest pattern recording: ending or cancelling one sooner waits
    // until it has run this long.
    static constexpr std::chrono::milliseconds kMinPatternRecording{3000};

    // Called by the device controller once the input passed its checks,
    // with the pattern count the camera reported (kept for reference: every
    // operation asks the camera again). Starts the worker; no camera
    // traffic.
    CPtzController(const DeviceContextPtr& context, int input, const char* address,
                   const std::shared_ptr<COrvoCamera>& camera, unsigned int patternCount);
    // Stops and joins the worker (a pattern's minimum recording wait is cut
    // short), then answers every still-pending command with "Operation
    // Canceled due to object destroy", oldest first.
    ~CPtzController() override;

    CPtzController(const CPtzController&) = delete;
    CPtzController& operator=(const CPtzController&) = delete;

    // Immediate: answered from the camera's capability record on the
    // calling thread. A kind of move is supported on an axis when the
    // camera has a command for it; queryAxisMovement answers all of them
    // (none for an axis the head does not have).
    CAsyncOp queryMovement(PtzAxis axis, PtzMovement movement, bool& supported, const CCallback& cb) override;
    CAsyncOp queryAxisMovement(PtzAxis axis, PtzMovement& movements, const CCallback& cb) override;
    CAsyncOp queryFeature(PtzFeature feature, bool& supported, const CCallback& cb) override;

    // Queued. Output arguments are written on the worker and must live
    // until the callback.
    CAsyncOp getPosition(int& pan, int& tilt, int& zoom, const CCallback& cb) override;
    CAsyncOp getCodedPosition(CString& position, const CCallback& cb) override;
    CAsyncOp getAxisPosition(PtzAxis axis, int& value, const CCallback& cb) override;
    CAsyncOp moveTo(int pan, int tilt, int zoom, const CCallback& cb) override;
    CAsyncOp moveToCodedPosition(const CString& position, const CCallback& cb) override;
    CAsyncOp moveAxisTo(PtzAxis axis, int value, const CCallback& cb) override;
    // Immediate: the camera's flip command on the calling thread.
    CAsyncOp moveToFlipped(const CCallback& cb) override;
    // Queued. The camera receives the pan, tilt and zoom steps, then the
    // seventh and sixth values (its focus and iris steps).
    CAsyncOp moveBy(int pan, int tilt, int zoom, int panSpeed, int tiltSpeed, int zoomSpeed, int flags,
                    const CCallback& cb) override;
    // Queued; speeds 0, 0, 0 stop the head.
    CAsyncOp moveAt(int pan, int tilt, int zoom, const CCallback& cb) override;
    // moveFocusAt, moveIrisAt: not supported (base class).
    CAsyncOp addPreset(int& preset, const CCallback& cb) override;
    CAsyncOp setPreset(int preset, const CCallback& cb) override;
    CAsyncOp selectPreset(int preset, const CCallback& cb) override;
    CAsyncOp clearPreset(int preset, const CCallback& cb) override;
    CAsyncOp selectPattern(int pattern, const CCallback& cb) override;
    CAsyncOp beginPatternRecord(int pattern, const CCallback& cb) override;
    CAsyncOp endPatternRecord(const CCallback& cb) override;
    CAsyncOp cancelPatternRecord(const CCallback& cb) override;
    CAsyncOp clearPattern(int pattern, const CCallback& cb) override;
    // Immediate: (7, 3, "\"<name>\" is not implemented").
    CAsyncOp EnterMenu(const CCallback& cb) override;
    CAsyncOp ExitMenu(const CCallback& cb) override;
    CAsyncOp MenuSelect(const CCallback& cb) override;
    CAsyncOp MenuUp(const CCallback& cb) override;
    CAsyncOp MenuDown(const CCallback& cb) override;
    CAsyncOp MenuLeft(const CCallback& cb) override;
    CAsyncOp MenuRight(const CCallback& cb) override;
    // LensRefocus: not supported (base class).

    // The worker thread's body.
    virtual void ThreadRun();
    // The camera's position texts: 0 when it answered, -1 otherwise.
    virtual int getPTZPos(std::string& pan, std::string& tilt, std::string& zoom, std::string& iris,
                          std::string& focus);

    // Worker side of the queued operations (orvoPtzController.cpp). A move
    // or read the camera has no command for answers not supported without
    // a request.
    virtual void getPositionSync(int& pan, int& tilt, int& zoom, const CCallback& cb, CAuthentication& auth);
    virtual void getCodedPositionSync(CString& position, const CCallback& cb, CAuthentication& auth);
    virtual void getAxisPositionSync(PtzAxis axis, int& value, const CCallback& cb, CAuthentication& auth);
    virtual void moveToSync(int pan, int tilt, int zoom, const CCallback& cb, CAuthentication& auth);
    virtual void moveToCodedPositionSync(const CString& position, const CCallback& cb, CAuthentication& auth);
    virtual void moveAxisToSync(PtzAxis axis, int value, const CCallback& cb, CAuthentication& auth);
    virtual void moveBySync(int pan, int tilt, int zoom, int iris, int focus, const CCallback& cb,
                            CAuthentication& auth);
    virtual void moveAtSync(int pan, int tilt, int zoom, const CCallback& cb, CAuthentication& auth);

    // Presets and patterns (orvoPtzPresets.cpp): the camera keeps the
    // positions and patterns by slot, the input database which slots are in
    // use and their names.
    virtual void addPresetSync(int& preset, const CCallback& cb, CAuthentication& auth);
    virtual void setPresetSync(int preset, const CCallback& cb, CAuthentication& auth);
    virtual void selectPresetSync(int preset, const CCallback& cb, CAuthentication& auth);
    virtual void clearPresetSync(int preset, const CCallback& cb, CAuthentication& auth);
    virtual void selectPatternSync(int pattern, const CCallback& cb, CAuthentication& auth);
    virtual void beginPatternRecordSync(int pattern, const CCallback& cb, CAuthentication& auth);
    virtual void endPatternRecordSync(const CCallback& cb, CAuthentication& auth);
    virtual void cancelPatternRecordSync(const CCallback& cb, CAuthentication& auth);
    virtual void clearPatternSync(int pattern, const CCallback& cb, CAuthentication& auth);

protected:
    // Stops and joins the worker. Runs once; a derived class whose Sync
    // members are overridden calls it first in its own destructor, so no
    // command runs while the derived part is being destroyed.
    void shutDown();

    COrvoCamera& camera() const { return *m_camera; }
    IDeviceContext& context() const { return *m_context; }
    int input() const { return m_input; }
    // The pattern count the device controller passed at construction.
    unsigned int reportedPatternCount() const { return m_patternCount; }

private:
    using Clock = std::chrono::steady_clock;
    // A queued operation's body: the Sync member with its arguments bound,
    // called with the credentials bound to this one operation.
    using SyncCall = std::function<void(CAuthentication&)>;

    // Host thread: binds a copy of the current credentials to `call` and
    // appends it.
    CAsyncOp enqueue(SyncCall call, const CCallback& cb);
    // The kinds of move the camera makes on `axis` (PtzMovement bits; none
    // for an axis the head does not have).
    int axisMovements(int axis) const;
    // Whether the camera makes `movement` on at least one axis.
    bool anyAxisMoves(int movement) const;
    // Whether it does so on every axis a non-zero value asks to move.
    bool axesMove(int movement, int pan, int tilt, int zoom) const;
    // Refuses (15, 3) a non-zero speed or step outside the range the camera
    // advertises for `movement` on its axis, before anything is sent, as a
    // property write outside its range is refused; `unit` names the value
    // ("speed", "step").
    CError checkMoveRange(int movement, const char* unit, int pan, int tilt, int zoom) const;
    // The worker's pattern operations' shared steps (orvoPtzPresets.cpp).
    // The camera's slot count (a failure is the camera's answer).
    CError askPresetCount(int& count);
    CError askPatternCount(int& count);
    // The start of an operation on one slot: the count, then the slot
    // number checked against it.
    CError presetSlot(int preset, int& count);
    CError patternSlot(int pattern, int& count);
    // The recorded mark of a pattern slot, read without checking that the
    // slot was ever written.
    CError readPatternState(int pattern, char& state);
    void finishPatternRecord(const CCallback& cb, bool keep);
    // Waits until `deadline` unless the controller is being destroyed.
    void waitUnlessStopping(Clock::time_point deadline);

    int m_input;
    std::string m_address;
    DeviceContextPtr m_context;
    std::shared_ptr<COrvoCamera> m_camera;
    std::unique_ptr<std::thread> m_thread;
    std::atomic<bool> m_running{true};
    std::shared_ptr<orvo_utility::CCmdQueue> m_queue;
    // Worker only: the pattern being recorded (-1 when none) and when its
    // recording began.
    std::int32_t m_recordingPattern = -1;
    unsigned int m_patternCount;
    Clock::time_point m_recordStart{};

    std::mutex m_stopMutex;
    std::condition_variable m_stopChanged;
    bool m_stopping = false;  // guarded by m_stopMutex
    bool m_shutDown = false;
};

} // namespace orvo_ptz_controller
} // namespace kestrel
