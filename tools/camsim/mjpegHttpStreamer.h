// Motion JPEG over HTTP as the family's encoders serve it: "cgi-bin/mjpeg"
// answers a multipart/x-mixed-replace stream of JPEG parts, each with its
// Content-Type and Content-Length, for camera stream N ("?stream=N", else
// the first Motion JPEG stream of the encoder). Clients of one camera
// stream and encoder generation share one encoder; a client arriving after
// an encoder write gets one with the new settings. A client that does not
// keep up loses frames rather than piling them up in the server: at most
// three parts wait for it in the simulator and its connection's send
// buffer is kept small, as a camera's is; the frames it loses count in
// CMediaCounters' httpFramesDropped.
//
// Threads: serve() and closeAll() run on the camera's HTTP server thread,
// which owns every answer; encoders hand their frames over to that thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "tools/camsim/mediaCounters.h"
#include "tools/camsim/mediumSettings.h"

typedef struct _SoupServerMessage SoupServerMessage;

namespace kestrel {
namespace camsim {

class CMjpegHttpStreamer {
public:
    static constexpr const char* kPath = "/cgi-bin/mjpeg";
    static constexpr const char* kBoundary = "brisaframe";

    // `lookup` and `counters` must outlive the streamer.
    CMjpegHttpStreamer(MediumLookup lookup, CMediaCounters& counters);
    ~CMjpegHttpStreamer();
    CMjpegHttpStreamer(const CMjpegHttpStreamer&) = delete;
    CMjpegHttpStreamer& operator=(const CMjpegHttpStreamer&) = delete;

    // Answers `msg` with the stream `query` names, or with 404 when the
    // encoder carries no such Motion JPEG stream (400 for a stream that is
    // not a number).
    void serve(SoupServerMessage* msg, const std::string& query);
    // Ends every stream and stops their encoders (the simulator stops).
    void closeAll();

private:
    struct SProducer;
    struct SSubscriber;
    struct SCallbacks;
    friend struct SCallbacks;

    using ProducerKey = std::pair<int, unsigned>;  // camera stream, encoder generation

    std::shared_ptr<SProducer> producerFor(const ProducerKey& key, const SMediumSettings& settings);
    void removeSubscriber(SSubscriber* subscriber);
    void stopProducer(const ProducerKey& key);

    MediumLookup m_lookup;
    CMediaCounters& m_counters;
    std::map<ProducerKey, std::shared_ptr<SProducer>> m_producers;
};

} // namespace camsim
} // namespace kestrel
