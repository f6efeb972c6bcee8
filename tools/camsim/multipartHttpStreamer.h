// Media over HTTP as the family's cameras serve it: a
// multipart/x-mixed-replace answer whose parts each carry a Content-Type
// and a Content-Length.
// - "cgi-bin/mjpeg" answers Motion JPEG of camera stream N ("?stream=N",
//   else the first Motion JPEG stream of the encoder), an image/jpeg part
//   per frame. A client arriving after an encoder write gets the new
//   settings.
// - "cgi-bin/audio" answers the audio input ("?codec=pcmu", the default, or
//   "?codec=g726"), a part per buffer of its encoder (40 ms of µ-law, 256 ms
//   of G.726), typed as audioPartType() says ("audio/pcmu",
//   "audio/32kadpcm").
// Clients of one feed (camera stream and encoder generation, or audio
// codec) share one encoder. A client that does not keep up loses parts
// rather than piling them up in the server: at most three parts wait for
// it in the simulator and its connection's send buffer is kept small, as a
// camera's is; the parts it loses count in CMediaCounters'
// httpFramesDropped. Each part sent counts as a frame of its stream's
// counter ("/cgi-bin/mjpeg?stream=N", "/cgi-bin/audio?codec=NAME").
//
// Threads: serve() and closeAll() run on the camera's HTTP server thread,
// which owns every answer; encoders hand their parts over to that thread.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tools/camsim/mediaCounters.h"
#include "tools/camsim/mediumSettings.h"

typedef struct _SoupServerMessage SoupServerMessage;

namespace kestrel {
namespace camsim {

class CMultipartHttpStreamer {
public:
    static constexpr const char* kMjpegPath = "/cgi-bin/mjpeg";
    static constexpr const char* kAudioPath = "/cgi-bin/audio";
    static constexpr const char* kBoundary = "brisaframe";

    // `lookup` and `counters` must outlive the streamer.
    CMultipartHttpStreamer(MediumLookup lookup, CMediaCounters& counters);
    ~CMultipartHttpStreamer();
    CMultipartHttpStreamer(const CMultipartHttpStreamer&) = delete;
    CMultipartHttpStreamer& operator=(const CMultipartHttpStreamer&) = delete;

    // Whether `path` is one of the streams above.
    static bool serves(const std::string& path);
    // Answers `msg` for `path` with the stream `query` names: 404 when the
    // camera has no such stream (a Motion JPEG stream the encoder does not
    // carry, an audio codec not served over HTTP), 400 for a query value
    // that is not one.
    void serve(SoupServerMessage* msg, const std::string& path, const std::string& query);
    // Ends every stream and stops their encoders (the simulator stops).
    void closeAll();

private:
    struct SFeed;
    struct SProducer;
    struct SSubscriber;
    struct SCallbacks;
    friend struct SCallbacks;

    void serveMjpeg(SoupServerMessage* msg, const std::string& query);
    void serveAudio(SoupServerMessage* msg, const std::string& query);
    void subscribe(SoupServerMessage* msg, const SFeed& feed);
    std::shared_ptr<SProducer> producerFor(const SFeed& feed);
    void removeSubscriber(SSubscriber* subscriber);

    MediumLookup m_lookup;
    CMediaCounters& m_counters;
    // By feed key; a producer goes with its last client.
    std::map<std::string, std::shared_ptr<SProducer>> m_producers;
};

} // namespace camsim
} // namespace kestrel
