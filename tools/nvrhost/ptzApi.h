// The web API's PTZ calls on one camera input (`camera`, 0 unless the body
// or the query gives another): features, continuous move and stop, a
// relative move, the position, and the presets (list, add, go, remove).
// They run on the camera's PTZ lane, in the order they came.
#pragma once

#include <chrono>
#include <optional>

#include "tools/nvrhost/apiRouter.h"

namespace kestrel {
namespace nvrhost {

class CPtzApi {
public:
    // Longest wait for one operation of the handler.
    static constexpr std::chrono::seconds kOperationBound{20};

    // Adds this object's routes to the router; it must outlive the router.
    void addRoutes(CApiRouter& router);

private:
    std::optional<SHttpReply> features(SApiCall& call);
    std::optional<SHttpReply> moveAt(SApiCall& call);
    std::optional<SHttpReply> stop(SApiCall& call);
    std::optional<SHttpReply> moveBy(SApiCall& call);
    std::optional<SHttpReply> position(SApiCall& call);
    std::optional<SHttpReply> presets(SApiCall& call);
    std::optional<SHttpReply> addPreset(SApiCall& call);
    std::optional<SHttpReply> goPreset(SApiCall& call);
    std::optional<SHttpReply> removePreset(SApiCall& call);
};

} // namespace nvrhost
} // namespace kestrel
