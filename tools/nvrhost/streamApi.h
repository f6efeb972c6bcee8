// The web API's stream calls on one camera: the live streams and their
// state with the host stream driver's figures, start and stop (a stream
// started runs until stopped, viewers or not), a Motion JPEG stream as a
// multipart answer, and the live view of an H.264 stream over a WebSocket
// (kWebSocketPath): fragmented MP4 in binary messages, the driver's phase
// in text messages ({"phase": "streaming", "failure": ""}).
#pragma once

#include <optional>
#include <string>

#include "tools/nvrhost/apiRouter.h"
#include "tools/nvrhost/cameraRegistry.h"
#include "tools/nvrhost/webSocketPeer.h"

namespace kestrel {
namespace nvrhost {

class CStreamApi {
public:
    CStreamApi(CCameraRegistry& registry, CApiRouter& router) : m_registry(registry), m_router(router) {}

    // Adds this object's routes to the router; it must outlive the router.
    void addRoutes();
    // A WebSocket request, on the web server's thread: the live view of
    // /ws/cameras/ADDRESS/streams/INPUT/CODEC/STREAM.
    void viewOverSocket(const SHttpRequest& request, std::shared_ptr<CWebSocketPeer> peer);

    // The state of a live stream with the driver's figures.
    static ApiJson StateJson(const CLiveStream& stream);

private:
    std::optional<SHttpReply> list(SApiCall& call);
    std::optional<SHttpReply> state(SApiCall& call);
    std::optional<SHttpReply> start(SApiCall& call);
    std::optional<SHttpReply> stop(SApiCall& call);
    std::optional<SHttpReply> multipart(SApiCall& call);
    // Removes the viewer of a multipart answer when its client leaves.
    void forgetOnEnd(const std::shared_ptr<CHttpExchange>& exchange, const std::shared_ptr<CLiveStream>& stream,
                     int viewerId);

    CCameraRegistry& m_registry;
    CApiRouter& m_router;
};

} // namespace nvrhost
} // namespace kestrel
