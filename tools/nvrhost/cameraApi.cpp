/*
 * Serves the camera calls of the web API. addRoutes binds each member to a path, and the router
 * runs them on worker threads after its checks, so per-camera handlers find call.camera set and a
 * write's body already an object. Each handler turns the registry or the camera's log, alarm watch
 * or stream into JSON, or throws CApiError with the status to answer. add, identify and snapshot
 * also write a host line to the camera's log.
 */
#include "tools/nvrhost/cameraApi.h"

#include <condition_variable>
#include <mutex>

#include "tools/nvrhost/deviceIdentity.h"
#include "tools/nvrhost/hostError.h"
#include "tools/nvrhost/snapshotCapture.h"
#include "tools/nvrhost/streamDriver.h"
#include "tools/nvrhost/streamOptions.h"

namespace kestrel {
namespace nvrhost {

using device_handler::CError;

namespace {

const char kDefaultSnapshotStream[] = "0/H264/0";

// An optional text member of the body; CApiError 400 when it is not text.
std::optional<std::string> optionalText(const ApiJson& body, const char* key) {
    // Absent and null read alike as not given, so a body with "user": null adds a camera with no
    // user.
    if (!body.contains(key) || body[key].is_null())
        return std::nullopt;
    if (!body[key].is_string())
        throw CApiError(400, std::string("\"") + key + "\" must be text");
    return body[key].get<std::string>();
}

} // namespace

// A camera's user is answered as null when unset; of the password, only whether one is set.
ApiJson CCameraApi::CameraJson(CServeCamera& camera) {
    const SDeviceOptions& options = camera.options();
    ApiJson streams = ApiJson::array();
    for (const auto& stream : camera.streams())
        streams.push_back(stream->streamId());
    return ApiJson{{"address", camera.address()},
                   {"user", options.user ? ApiJson(*options.user) : ApiJson(nullptr)},
                   {"passwordSet", options.password.has_value()},
                   {"streams", streams}};
}

void CCameraApi::addRoutes(CApiRouter& router) {
    // Turns a member function into a Handler bound to this object, which is why the object must
    // outlive the router.
    auto bind = [this](std::optional<SHttpReply> (CCameraApi::*member)(SApiCall&)) {
        return [this, member](SApiCall& call) { return (this->*member)(call); };
    };
    // None of these routes sets a lane, so every call runs on the worker pool.
    router.add({"GET", {"cameras"}, bind(&CCameraApi::list)});
    router.add({"POST", {"cameras"}, bind(&CCameraApi::add)});
    router.add({"POST", {"cameras", "{}", "remove"}, bind(&CCameraApi::remove)});
    router.add({"GET", {"cameras", "{}", "identify"}, bind(&CCameraApi::identify)});
    router.add({"GET", {"cameras", "{}", "log"}, bind(&CCameraApi::log)});
    router.add({"GET", {"cameras", "{}", "alarms"}, bind(&CCameraApi::alarms)});
    router.add({"GET", {"cameras", "{}", "snapshot"}, bind(&CCameraApi::snapshot)});
}

std::optional<SHttpReply> CCameraApi::list(SApiCall&) {
    ApiJson cameras = ApiJson::array();
    for (const auto& camera : m_registry.list())
        cameras.push_back(CameraJson(*camera));
    return JsonReply(ApiJson{{"cameras", cameras}});
}

std::optional<SHttpReply> CCameraApi::add(SApiCall& call) {
    const std::optional<std::string> address = optionalText(call.body, "address");
    if (!address)
        throw CApiError(400, "\"address\" is missing");
    SDeviceOptions options;
    try {
        // A bad address is a client error, so its usage message is answered as a 400.
        options.address = NormalizeDeviceAddress(*address);
    } catch (const CUsageError& error) {
        throw CApiError(400, error.what());
    }
    options.user = optionalText(call.body, "user");
    options.password = optionalText(call.body, "password");
    CError error;
    std::shared_ptr<CServeCamera> camera = m_registry.add(options, error);
    // No camera means its controller could not be made, answered as 502. A camera with error set
    // was made, but the registry's save failed, so the answer is 500.
    if (!camera)
        throw CApiError(502, error);
    if (error)
        throw CApiError(500, error);
    camera->log().add(CCameraLog::kHostLevel, "camera added");
    return JsonReply(CameraJson(*camera), 201);
}

std::optional<SHttpReply> CCameraApi::remove(SApiCall& call) {
    const std::string address = call.camera->address();
    // Drops this call's reference before removing, so the call no longer holds the camera when the
    // registry lets it go.
    call.camera.reset();
    // False when another call removed the same address after this one was matched.
    if (!m_registry.remove(address))
        throw CApiError(404, "unknown camera '" + address + "'");
    return JsonReply(ApiJson{{"removed", address}});
}

std::optional<SHttpReply> CCameraApi::identify(SApiCall& call) {
    const SIdentifyOutcome outcome = IdentifyDevice(m_env.host().handler(), call.camera->options());
    call.camera->log().add(CCameraLog::kHostLevel, std::string("identify: ") + outcome.summary());
    return JsonReply(IdentifyJson(outcome));
}

std::optional<SHttpReply> CCameraApi::log(SApiCall& call) {
    // A negative "after" reads as 0, so ?after=-5 returns every kept line; "last" lets the page
    // ask next time for what came after it.
    const int after = call.integer("after", 0);
    ApiJson lines = ApiJson::array();
    for (const SLogLine& line : call.camera->log().since(after < 0 ? 0 : static_cast<std::uint64_t>(after)))
        lines.push_back(ApiJson{{"number", line.number},
                                {"time", line.timeMs},
                                {"source", line.level == CCameraLog::kHostLevel ? "host" : "handler"},
                                {"level", line.level},
                                {"text", line.text}});
    return JsonReply(ApiJson{{"lines", lines}, {"last", call.camera->log().last()}});
}

std::optional<SHttpReply> CCameraApi::alarms(SApiCall& call) {
    CError error;
    // A null watch means none could be had for the camera, and its error is answered as 502.
    std::shared_ptr<CAlarmWatch> watch = call.camera->alarms(error);
    if (!watch)
        throw CApiError(502, error);
    ApiJson inputs = ApiJson::array();
    for (const SEventInputStats& input : watch->inputs())
        inputs.push_back(ApiJson{{"input", input.input},
                                 {"state", input.active ? ApiJson(*input.active ? "active" : "inactive")
                                                        : ApiJson(nullptr)},
                                 {"following", input.following},
                                 {"changes", input.changes},
                                 {"trouble", input.trouble ? ApiJson(*input.trouble) : ApiJson(nullptr)}});
    return JsonReply(ApiJson{{"inputs", inputs}});
}

std::optional<SHttpReply> CCameraApi::snapshot(SApiCall& call) {
    // The stream is checked before any device work; a non-empty problem text becomes the 400's
    // message.
    const std::string streamId = call.request.param("stream", kDefaultSnapshotStream);
    const std::string problem = StreamIdProblem(streamId);
    if (!problem.empty())
        throw CApiError(400, problem);
    struct STaken {
        std::mutex mutex;
        std::condition_variable changed;
        bool taken = false;
    };
    // Shared with the capture's callback, which may still fire after this call has returned.
    auto taken = std::make_shared<STaken>();
    auto capture = CSnapshotCapture::Create([taken] {
        {
            std::lock_guard<std::mutex> lock(taken->mutex);
            taken->taken = true;
        }
        taken->changed.notify_all();
    });
    CStreamDriver::SOptions options;
    options.streamId = streamId;
    options.sink = capture->sinkFactory();
    options.stallBound = StallBoundFromEnvironment();
    CStreamDriver driver(*call.camera->controller(), options);
    driver.start();
    {
        std::unique_lock<std::mutex> lock(taken->mutex);
        // Returns on the first frame or after kSnapshotBound (15 s), whichever comes first.
        taken->changed.wait_for(lock, kSnapshotBound, [&] { return taken->taken; });
    }
    // Stats are read while the stream still runs; with no frame, the 502 below gives its cause, or
    // else its last error's text.
    const SStreamStats stats = driver.stats();
    driver.stop();
    if (!capture->taken()) {
        const std::string why = stats.cause ? *stats.cause : stats.lastError ? stats.lastError->text : "";
        // For the default stream, the message reads "no frame decoded from 0/H264/0 within 15 s",
        // followed by the reason when one is known.
        throw CApiError(502, "no frame decoded from " + streamId + " within " +
                                 std::to_string(kSnapshotBound.count()) + " s" + (why.empty() ? "" : ": " + why));
    }
    call.camera->log().add(CCameraLog::kHostLevel, "snapshot of " + streamId);
    // The JPEG is the body itself, not JSON.
    return SHttpReply{200, "image/jpeg", capture->jpeg(), {}};
}

} // namespace nvrhost
} // namespace kestrel
