// The web API's calls on the camera list and on one camera as a whole:
// list, add, remove, identify, the request log, the alarm inputs and a
// snapshot. Each is a CApiRouter handler, run on a worker thread.
#pragma once

#include <optional>

#include "tools/nvrhost/apiRouter.h"
#include "tools/nvrhost/cameraRegistry.h"

namespace kestrel {
namespace nvrhost {

class CCameraApi {
public:
    // How long a snapshot waits for a decoded frame.
    static constexpr std::chrono::seconds kSnapshotBound{15};

    CCameraApi(CCommandEnv& env, CCameraRegistry& registry) : m_env(env), m_registry(registry) {}

    // Adds this object's routes to the router; it must outlive the router.
    void addRoutes(CApiRouter& router);

    // What the API says of a camera: never its password.
    static ApiJson CameraJson(CServeCamera& camera);

private:
    std::optional<SHttpReply> list(SApiCall& call);
    std::optional<SHttpReply> add(SApiCall& call);
    std::optional<SHttpReply> remove(SApiCall& call);
    std::optional<SHttpReply> identify(SApiCall& call);
    std::optional<SHttpReply> log(SApiCall& call);
    std::optional<SHttpReply> alarms(SApiCall& call);
    std::optional<SHttpReply> snapshot(SApiCall& call);

    CCommandEnv& m_env;
    CCameraRegistry& m_registry;
};

} // namespace nvrhost
} // namespace kestrel
