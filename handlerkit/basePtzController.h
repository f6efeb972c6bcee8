// Default base for PTZ controllers: every operation but queryFeature answers
// "not supported" synchronously through its callback.
#pragma once

#include "hostapi/handlerapi.h"

namespace kestrel {
namespace device_handler {
inline namespace v1_0 {

// Derive from this class and override only the axes, presets, patterns or menus a device supports;
// every other operation keeps the default error. queryFeature is not declared here, so it keeps
// whatever form IPtzController gives it.
class CBasePtzController : public IPtzController {
public:
    // Because the base destructor is virtual, deleting a controller through an IPtzController
    // pointer runs the derived destructors.
    ~CBasePtzController() override = default;
    CAsyncOp queryMovement(PtzAxis axis, PtzMovement movement, bool& supported, const CCallback& cb) override;
    CAsyncOp queryAxisMovement(PtzAxis axis, PtzMovement& movements, const CCallback& cb) override;
    // pan, tilt and zoom are written only by an override; the default leaves all three as they
    // were passed.
    CAsyncOp getPosition(int& pan, int& tilt, int& zoom, const CCallback& cb) override;
    CAsyncOp getCodedPosition(CString& position, const CCallback& cb) override;
    CAsyncOp getAxisPosition(PtzAxis axis, int& value, const CCallback& cb) override;
    CAsyncOp moveTo(int pan, int tilt, int zoom, const CCallback& cb) override;
    CAsyncOp moveToCodedPosition(const CString& position, const CCallback& cb) override;
    CAsyncOp moveAxisTo(PtzAxis axis, int value, const CCallback& cb) override;
    CAsyncOp moveToFlipped(const CCallback& cb) override;
    // The override keyword makes a derived signature that differs in any of the seven ints a
    // compile error, rather than a new overload that silently hides this one.
    CAsyncOp moveBy(int pan, int tilt, int zoom, int panSpeed, int tiltSpeed, int zoomSpeed, int flags,
                    const CCallback& cb) override;
    CAsyncOp moveAt(int pan, int tilt, int zoom, const CCallback& cb) override;
    CAsyncOp moveFocusAt(int speed, const CCallback& cb) override;
    CAsyncOp moveIrisAt(int speed, const CCallback& cb) override;
    // Here preset is an out parameter, while setPreset, selectPreset and clearPreset take it by
    // value.
    CAsyncOp addPreset(int& preset, const CCallback& cb) override;
    CAsyncOp setPreset(int preset, const CCallback& cb) override;
    CAsyncOp selectPreset(int preset, const CCallback& cb) override;
    CAsyncOp clearPreset(int preset, const CCallback& cb) override;
    CAsyncOp selectPattern(int pattern, const CCallback& cb) override;
    CAsyncOp beginPatternRecord(int pattern, const CCallback& cb) override;
    CAsyncOp endPatternRecord(const CCallback& cb) override;
    CAsyncOp cancelPatternRecord(const CCallback& cb) override;
    CAsyncOp clearPattern(int pattern, const CCallback& cb) override;
    // The menu methods start with a capital letter, unlike the others. An override must use the
    // same spelling, and the override keyword checks that it does.
    CAsyncOp EnterMenu(const CCallback& cb) override;
    CAsyncOp ExitMenu(const CCallback& cb) override;
    CAsyncOp MenuSelect(const CCallback& cb) override;
    CAsyncOp MenuUp(const CCallback& cb) override;
    CAsyncOp MenuDown(const CCallback& cb) override;
    CAsyncOp MenuLeft(const CCallback& cb) override;
    CAsyncOp MenuRight(const CCallback& cb) override;
    CAsyncOp LensRefocus(const CCallback& cb) override;
};

} // namespace v1_0
} // namespace device_handler
} // namespace kestrel
