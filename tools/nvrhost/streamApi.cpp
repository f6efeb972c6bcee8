/*
 * Answers the web API's stream calls on one camera and the WebSocket live view. Routes are
 * registered on the shared router, and each handler resolves the stream id from path segments
 * before acting on `call.camera`. Live viewing attaches a viewer with callbacks to a CLiveStream.
 * When the client leaves, a task posted to the router removes that viewer, holding the stream only
 * weakly so a stream already gone is skipped. StateJson is the one JSON shape every handler
 * replies with.
 */
#include "tools/nvrhost/streamApi.h"

#include "tools/nvrhost/streamOptions.h"
#include "tools/nvrhost/webServer.h"

namespace kestrel {
namespace nvrhost {

namespace {

// Named in the multipart Content-Type and repeated before each image part, so it must not occur in
// the part headers.
const char kBoundary[] = "nvrhostframe";

// INPUT/CODEC/STREAM from three segments from `first`; CApiError 400 when
// it is no stream identifier.
std::string streamIdAt(const std::vector<std::string>& segments, std::size_t first) {
    // at() throws std::out_of_range when fewer than three segments follow `first`; the route
    // patterns supply all three. Segments "a", "b", "c" give "a/b/c".
    const std::string id = segments.at(first) + "/" + segments.at(first + 1) + "/" + segments.at(first + 2);
    const std::string problem = StreamIdProblem(id);
    if (!problem.empty())
        throw CApiError(400, problem);
    return id;
}

ApiJson errorJson(const SStreamError& error) {
    return ApiJson{{"code", error.code}, {"origin", error.origin}, {"text", error.text}};
}

template <typename T>
ApiJson orNull(const std::optional<T>& value) {
    // An empty optional becomes JSON null, so the key is present in every state.
    return value ? ApiJson(*value) : ApiJson(nullptr);
}

} // namespace

// Identity and viewer fields come first, from the stream itself. Without driver figures the state
// stops at running false and phase "stopped", with none of the figures below.
ApiJson CStreamApi::StateJson(const CLiveStream& stream) {
    ApiJson state{{"stream", stream.streamId()},
                  {"held", stream.held()},
                  {"viewers", stream.viewers()},
                  {"live", stream.fragmented() ? "websocket" : "multipart"}};
    const std::optional<SStreamStats> stats = stream.stats();
    state["running"] = stats.has_value();
    if (!stats) {
        state["phase"] = "stopped";
        return state;
    }
    state["phase"] = CLiveStream::PhaseName(stats->phase);
    state["caps"] = stats->caps;
    state["width"] = stats->width;
    state["height"] = stats->height;
    state["frames"] = stats->frames;
    state["bytes"] = stats->bytes;
    state["firstBufferMs"] = orNull(stats->firstBufferMs);
    state["stalls"] = stats->stalls;
    state["restarts"] = stats->restarts;
    state["maxGapMs"] = stats->maxGapMs;
    state["downMs"] = stats->downMs;
    state["delivering"] = stats->delivering;
    state["lastError"] = stats->lastError ? errorJson(*stats->lastError) : ApiJson(nullptr);
    state["cause"] = orNull(stats->cause);
    return state;
}

void CStreamApi::addRoutes() {
    // Wraps a member pointer into a route handler that captures `this`, which is why this object
    // must outlive the router.
    auto bind = [this](std::optional<SHttpReply> (CStreamApi::*member)(SApiCall&)) {
        return [this, member](SApiCall& call) { return (this->*member)(call); };
    };
    // The pattern of one stream; with() appends an action, e.g. with("start") gives
    // cameras/{}/streams/{}/{}/{}/start.
    const std::vector<std::string> one{"cameras", "{}", "streams", "{}", "{}", "{}"};
    auto with = [&one](const char* last) {
        std::vector<std::string> pattern = one;
        pattern.push_back(last);
        return pattern;
    };
    m_router.add({"GET", {"cameras", "{}", "streams"}, bind(&CStreamApi::list)});
    m_router.add({"GET", one, bind(&CStreamApi::state)});
    m_router.add({"POST", with("start"), bind(&CStreamApi::start)});
    m_router.add({"POST", with("stop"), bind(&CStreamApi::stop)});
    m_router.add({"GET", with("live"), bind(&CStreamApi::multipart)});
}

std::optional<SHttpReply> CStreamApi::list(SApiCall& call) {
    ApiJson streams = ApiJson::array();
    for (const auto& stream : call.camera->streams())
        streams.push_back(StateJson(*stream));
    return JsonReply(ApiJson{{"streams", streams}});
}

std::optional<SHttpReply> CStreamApi::state(SApiCall& call) {
    return JsonReply(StateJson(*call.camera->stream(streamIdAt(call.segments, 3))));
}

std::optional<SHttpReply> CStreamApi::start(SApiCall& call) {
    std::shared_ptr<CLiveStream> stream = call.camera->stream(streamIdAt(call.segments, 3));
    // Replies with the state after the change, so the caller sees the new held flag.
    stream->setHeld(true);
    call.camera->log().add(CCameraLog::kHostLevel, "stream " + stream->streamId() + " started");
    return JsonReply(StateJson(*stream));
}

std::optional<SHttpReply> CStreamApi::stop(SApiCall& call) {
    std::shared_ptr<CLiveStream> stream = call.camera->stream(streamIdAt(call.segments, 3));
    stream->setHeld(false);
    call.camera->log().add(CCameraLog::kHostLevel, "stream " + stream->streamId() + " stopped");
    return JsonReply(StateJson(*stream));
}

std::optional<SHttpReply> CStreamApi::multipart(SApiCall& call) {
    const std::string id = streamIdAt(call.segments, 3);
    std::shared_ptr<CLiveStream> stream = call.camera->stream(id);
    // Fragmented streams have no JPEG parts to send, so the call is refused with 400 and the
    // WebSocket path to use instead.
    if (stream->fragmented())
        throw CApiError(400, id + " is H.264: its live view is the WebSocket " +
                                 std::string(CWebServer::kWebSocketPrefix) + "/cameras/" + call.camera->address() +
                                 "/streams/" + id);
    std::shared_ptr<CHttpExchange> exchange = call.exchange;
    // Opened before the viewer is added, so the header precedes any image part the stream
    // delivers.
    exchange->beginStream(std::string("multipart/x-mixed-replace; boundary=") + kBoundary);
    SLiveViewer viewer;
    // Non-image chunks send nothing and only report whether the client is still there. An image
    // becomes one part: boundary, headers with the exact byte count, the JPEG, and CRLF.
    viewer.chunk = [exchange](const SLiveChunk& chunk) {
        if (chunk.kind != SLiveChunk::EKind::Image)
            return !exchange->finished();
        std::string part = std::string("--") + kBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                           std::to_string(chunk.data->size()) + "\r\n\r\n";
        part += *chunk.data;
        part += "\r\n";
        return exchange->append(std::move(part));
    };
    forgetOnEnd(exchange, stream, stream->addViewer(viewer));
    // No reply: the exchange was already opened as a stream and the viewer writes to it.
    return std::nullopt;
}

void CStreamApi::forgetOnEnd(const std::shared_ptr<CHttpExchange>& exchange,
                             const std::shared_ptr<CLiveStream>& stream, int viewerId) {
    CApiRouter& router = m_router;
    std::weak_ptr<CLiveStream> weak = stream;
    // Removal is posted to the router rather than done in the finished callback; the router is
    // captured by reference and must outlive the exchange.
    exchange->onFinished([&router, weak, viewerId] {
        router.post([weak, viewerId] {
            if (auto gone = weak.lock())
                gone->removeViewer(viewerId);
        });
    });
}

void CStreamApi::viewOverSocket(const SHttpRequest& request, std::shared_ptr<CWebSocketPeer> peer) {
    const std::vector<std::string> segments = PathSegments(request.path);
    // ws cameras ADDRESS streams INPUT CODEC STREAM
    std::shared_ptr<CServeCamera> camera;
    std::string id;
    // Any other shape, or an address the registry does not know, leaves `camera` null and yields
    // "no such live view".
    if (segments.size() == 7 && segments[1] == "cameras" && segments[3] == "streams") {
        camera = m_registry.find(segments[2]);
        id = segments[4] + "/" + segments[5] + "/" + segments[6];
    }
    const std::string problem = camera ? StreamIdProblem(id) : "no such live view: " + request.path;
    if (!problem.empty()) {
        peer->sendText(ApiJson{{"error", problem}}.dump());
        // The error text is sent before the close so the client can read why it was refused.
        peer->close(SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "no such live view");
        return;
    }
    CApiRouter& router = m_router;
    // The stream lookup and viewer registration run as a task on the router; the lambda keeps the
    // camera and peer alive until it runs.
    router.post([&router, camera, id, peer] {
        std::shared_ptr<CLiveStream> stream = camera->stream(id);
        SLiveViewer viewer;
        viewer.chunk = [peer](const SLiveChunk& chunk) {
            // The flag tells the peer whether the chunk is the stream's init chunk rather than a
            // media chunk.
            return peer->sendBinary(chunk.data, chunk.kind == SLiveChunk::EKind::Init);
        };
        viewer.phase = [peer](const std::string& phase, const std::string& failure) {
            // The replace handler substitutes invalid UTF-8 in the failure text instead of
            // throwing while dumping.
            peer->sendText(ApiJson{{"phase", phase}, {"failure", failure}}.dump(-1, ' ', false,
                                                                                 ApiJson::error_handler_t::replace));
        };
        // Held weakly: a viewer never keeps a removed camera's stream.
        std::weak_ptr<CLiveStream> weak = stream;
        const int viewerId = stream->addViewer(viewer);
        peer->onClosed([&router, weak, viewerId] {
            router.post([weak, viewerId] {
                if (auto gone = weak.lock())
                    gone->removeViewer(viewerId);
            });
        });
    });
}

} // namespace nvrhost
} // namespace kestrel
