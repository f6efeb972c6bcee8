/*
 * Serves a camera's pan-tilt-zoom routes. A request first finds the head of the chosen camera
 * input. It then hands the start of one controller operation to RunAsync with the bound
 * kOperationBound. It answers JSON, or a CApiError whose status comes from the handler's error.
 * Values the controller writes back, the position or the new preset index, are held in shared_ptr
 * objects passed to RunAsync. Every operation run through runOn is logged to the camera log,
 * whether it succeeds or fails.
 */
#include "tools/nvrhost/ptzApi.h"

#include <memory>
#include <vector>

#include "tools/nvrhost/callbackWaiter.h"
#include "tools/nvrhost/ptzQueries.h"

namespace kestrel {
namespace nvrhost {

using device_handler::CAsyncOp;
using device_handler::CCallback;
using device_handler::CError;
using device_handler::IPtzController;

namespace {

// The handler's code for a feature the camera does not have.
constexpr int kCodeNotSupported = 3;

// The status of a failed operation: not supported, no answer in time, or
// refused.
unsigned statusOf(const CError& error) {
    // A feature the camera lacks answers 501.
    if (error.getCode() == kCodeNotSupported)
        return 501;
    // Only code 5 together with origin 1 maps to 504. Code 5 from any other origin falls through
    // to 400.
    if (error.getCode() == 5 && error.getOrigin() == 1)
        return 504;
    return 400;
}

using Start = std::function<CAsyncOp(IPtzController&, const CCallback&)>;

// The head of the call's camera input; CApiError when the handler has none.
IPtzController& head(SApiCall& call) {
    // "camera" defaults to 0 when absent. A negative value is refused before the camera is asked.
    const int camera = call.integer("camera", 0);
    if (camera < 0)
        throw CApiError(400, "\"camera\" must be 0 or more");
    CError error;
    IPtzController* ptz = call.camera->ptz(camera, error);
    // When the camera has no head, its reason in error is answered as 400.
    if (!ptz)
        throw CApiError(400, error);
    return *ptz;
}

// Runs one operation; CApiError with the handler's error when it fails.
void runOn(SApiCall& call, const std::string& what, const std::shared_ptr<void>& outputs, const Start& start) {
    // The head is resolved first, so a camera without one answers 400 before anything is logged.
    IPtzController& ptz = head(call);
    const CError result =
        RunAsync(CPtzApi::kOperationBound, outputs, [&](const CCallback& cb) { return start(ptz, cb); });
    // A CError that holds an error tests true, the same test used by the if-with-initialiser forms
    // elsewhere in this file.
    if (result) {
        call.camera->log().add(CCameraLog::kHostLevel, "ptz " + what + " failed: " + result.getDetails().str());
        throw CApiError(statusOf(result), result);
    }
    call.camera->log().add(CCameraLog::kHostLevel, "ptz " + what);
}

SHttpReply done() { return JsonReply(ApiJson{{"ok", true}}); }

// PAN TILT ZOOM of a move, from the body.
std::vector<int> triple(SApiCall& call) {
    return {call.integer("pan", 0), call.integer("tilt", 0), call.integer("zoom", 0)};
}

std::string tripleText(const std::vector<int>& v) {
    return std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]);
}

// Segment 4 is the "{}" after "presets". A non-number fails in ParseInteger, and a negative number
// answers 400.
int presetNumber(SApiCall& call) {
    const int preset = ParseInteger(call.segment(4), "the preset number");
    if (preset < 0)
        throw CApiError(400, "the preset number must be 0 or more");
    return preset;
}

} // namespace

void CPtzApi::addRoutes(CApiRouter& router) {
    // Turns a member function pointer into a router callback that captures this, so this object
    // has to outlive the router.
    auto bind = [this](std::optional<SHttpReply> (CPtzApi::*member)(SApiCall&)) {
        return [this, member](SApiCall& call) { return (this->*member)(call); };
    };
    const auto lane = CApiRouter::ELane::Ptz;
    router.add({"GET", {"cameras", "{}", "ptz", "features"}, bind(&CPtzApi::features), lane});
    router.add({"POST", {"cameras", "{}", "ptz", "move-at"}, bind(&CPtzApi::moveAt), lane});
    router.add({"POST", {"cameras", "{}", "ptz", "stop"}, bind(&CPtzApi::stop), lane});
    router.add({"POST", {"cameras", "{}", "ptz", "move-by"}, bind(&CPtzApi::moveBy), lane});
    router.add({"GET", {"cameras", "{}", "ptz", "position"}, bind(&CPtzApi::position), lane});
    router.add({"GET", {"cameras", "{}", "ptz", "presets"}, bind(&CPtzApi::presets), lane});
    router.add({"POST", {"cameras", "{}", "ptz", "presets"}, bind(&CPtzApi::addPreset), lane});
    router.add({"POST", {"cameras", "{}", "ptz", "presets", "{}", "go"}, bind(&CPtzApi::goPreset), lane});
    router.add({"POST", {"cameras", "{}", "ptz", "presets", "{}", "remove"}, bind(&CPtzApi::removePreset), lane});
}

std::optional<SHttpReply> CPtzApi::features(SApiCall& call) {
    const int camera = call.integer("camera", 0);
    CError refused;
    // A camera without a head: one that moves no axis.
    if (camera >= 0 && !call.camera->ptz(camera, refused))
        return JsonReply(ApiJson{{"axes", {{"pan", ApiJson::array()}, {"tilt", ApiJson::array()},
                                           {"zoom", ApiJson::array()}}},
                                 {"presets", false},
                                 {"patterns", false},
                                 {"refused", refused.getDetails().str()}});
    ApiJson features;
    // Errors from reading features always answer 400 here, unlike runOn's statusOf mapping.
    if (CError e = ReadPtzFeatures(head(call), kOperationBound, features))
        throw CApiError(400, e);
    return JsonReply(features);
}

std::optional<SHttpReply> CPtzApi::moveAt(SApiCall& call) {
    const std::vector<int> v = triple(call);
    runOn(call, "move-at " + tripleText(v), nullptr,
          [&](IPtzController& ptz, const CCallback& cb) { return ptz.moveAt(v[0], v[1], v[2], cb); });
    return done();
}

std::optional<SHttpReply> CPtzApi::stop(SApiCall& call) {
    // Logged as "stop" although it sends moveAt with 0 for pan, tilt and zoom.
    runOn(call, "stop", nullptr, [](IPtzController& ptz, const CCallback& cb) { return ptz.moveAt(0, 0, 0, cb); });
    return done();
}

std::optional<SHttpReply> CPtzApi::moveBy(SApiCall& call) {
    const std::vector<int> v = triple(call);
    runOn(call, "move-by " + tripleText(v), nullptr, [&](IPtzController& ptz, const CCallback& cb) {
        return ptz.moveBy(v[0], v[1], v[2], 0, 0, 0, 0, cb);
    });
    return done();
}

std::optional<SHttpReply> CPtzApi::position(SApiCall& call) {
    // Three zeroed ints shared with RunAsync. getPosition fills them by reference, and they are
    // read once RunAsync returns. This path does not use runOn, so a position query is not logged.
    auto position = std::make_shared<std::vector<int>>(3, 0);
    IPtzController& ptz = head(call);
    if (CError e = RunAsync(kOperationBound, position, [&](const CCallback& cb) {
            return ptz.getPosition((*position)[0], (*position)[1], (*position)[2], cb);
        }))
        throw CApiError(statusOf(e), e);
    return JsonReply(ApiJson{{"pan", (*position)[0]}, {"tilt", (*position)[1]}, {"zoom", (*position)[2]}});
}

std::optional<SHttpReply> CPtzApi::presets(SApiCall& call) {
    ApiJson list;
    // Presets are read through the session rather than the controller. "camera" is passed on
    // without the negative check that head makes.
    if (CError e = ReadPtzPresets(call.camera->session(), call.integer("camera", 0), list))
        throw CApiError(400, e);
    return JsonReply(ApiJson{{"presets", list}});
}

std::optional<SHttpReply> CPtzApi::addPreset(SApiCall& call) {
    // Starts at -1. addPreset writes the new preset's index through *index, which is answered with
    // status 201 once runOn returns.
    auto index = std::make_shared<int>(-1);
    runOn(call, "preset add", index,
          [&](IPtzController& ptz, const CCallback& cb) { return ptz.addPreset(*index, cb); });
    return JsonReply(ApiJson{{"preset", *index}}, 201);
}

std::optional<SHttpReply> CPtzApi::goPreset(SApiCall& call) {
    const int preset = presetNumber(call);
    runOn(call, "preset go " + std::to_string(preset), nullptr,
          [&](IPtzController& ptz, const CCallback& cb) { return ptz.selectPreset(preset, cb); });
    return done();
}

std::optional<SHttpReply> CPtzApi::removePreset(SApiCall& call) {
    const int preset = presetNumber(call);
    runOn(call, "preset remove " + std::to_string(preset), nullptr,
          [&](IPtzController& ptz, const CCallback& cb) { return ptz.clearPreset(preset, cb); });
    return done();
}

} // namespace nvrhost
} // namespace kestrel
