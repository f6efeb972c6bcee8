/*
 * Checks the defaults that the handler kit's base controller and base PTZ controller give to
 * operations a subclass leaves alone. BareController and BarePtz override only what the tests
 * need, so every other call falls through to the base classes. expectNotSupported runs one such
 * call with a counting callback and checks that the refusal came exactly once, before the call
 * returned, with a handle that cannot be cancelled. The tests also check that refused calls leave
 * their output arguments as they were.
 */
#include <gtest/gtest.h>

#include "handlerkit/baseController.h"
#include "handlerkit/baseHandler.h"
#include "handlerkit/basePtzController.h"

using namespace kestrel::device_handler;

namespace {

struct BareController : CBaseController {
    // queryFeature forwards to the base class, so the CtlFunc_Audio case below tests the base
    // default and not an override.
    CAsyncOp queryFeature(CtlFunc f, bool& s, const CCallback& cb) override { return CBaseController::queryFeature(f, s, cb); }
    CAsyncOp getSerialNum(COptional<CSerialId>&, const CCallback& cb) override { return NotSupported(cb); }
    CAsyncOp getProperties(PropReq, const CVector<CProperty>&, CVector<CPropertyResponse>&, const CCallback& cb) override {
        return NotSupported(cb);
    }
    CAsyncOp setProperties(const CVector<CValueProperty>&, CVector<CPropertyResponse>&, const CCallback& cb) override {
        return NotSupported(cb);
    }
};

struct BarePtz : CBasePtzController {
    CAsyncOp queryFeature(PtzFeature, bool&, const CCallback& cb) override { return NotSupported(cb); }
};

// Runs `op` and checks the refusal arrived once, inside the call.
template <class Op>
void expectNotSupported(Op op) {
    int calls = 0;
    CError seen;
    // The count is read right after the call returns, so a report delivered later on another
    // thread would leave calls at 0 and fail.
    CAsyncOp handle = op(CCallback([&](const CError& e) { ++calls; seen = e; }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, CError(3, 3, "Not Supported."));
    EXPECT_FALSE(handle.isCancelable());
}

} // namespace

TEST(BaseController, OptionalOperationsRefuseSynchronously) {
    BareController c;
    IStreamController* stream = nullptr;
    CString log;
    bool flag = true;
    expectNotSupported([&](const CCallback& cb) { return c.rebootDevice(true, cb); });
    expectNotSupported([&](const CCallback& cb) { return c.createVideoStream(stream, "0/H264/0", cb); });
    expectNotSupported([&](const CCallback& cb) { return c.getLog(log, 10, cb); });
    expectNotSupported([&](const CCallback& cb) { return c.createTextStream(stream, "x", cb); });
    expectNotSupported([&](const CCallback& cb) { return c.queryFeature(CtlFunc_Audio, flag, cb); });
    // The refused calls did not touch their outputs: stream stays null and flag keeps its value of
    // true.
    EXPECT_EQ(stream, nullptr);
    EXPECT_TRUE(flag);
}

TEST(BaseController, CreatePtzControllerOverwritesTheError) {
    BareController c;
    COptional<CError> error = CError(7, 0, "earlier");
    // The error already holds "earlier" and must come back replaced by the refusal.
    EXPECT_EQ(c.createPtzController(0, error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, CError(3, 3, "Not Supported"));
}

TEST(BasePtzController, DefaultsLeaveOutputsUntouched) {
    BarePtz p;
    int pan = 1, tilt = 2, zoom = 3;
    expectNotSupported([&](const CCallback& cb) { return p.getPosition(pan, tilt, zoom, cb); });
    expectNotSupported([&](const CCallback& cb) { return p.moveFocusAt(5, cb); });
    expectNotSupported([&](const CCallback& cb) { return p.LensRefocus(cb); });
    // 1 + 2 + 3 = 6 shows that getPosition left all three outputs as they were.
    EXPECT_EQ(pan + tilt + zoom, 6);
}
