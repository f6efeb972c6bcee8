// The media factory behind each RTSP path of the simulator: a
// GstRTSPMediaFactory subclass that encodes what the camera's encoder holds
// when a client asks, and shares one medium among the clients of one
// encoder generation. Each path has its own factory and cache, keyed by the
// generation alone: a client arriving after an encoder write gets a new
// medium with the new settings while earlier clients keep theirs, and the
// URL's host, port and query play no part, so every spelling of one stream
// shares. A medium is live and cannot seek: a client asking for a start
// joins it as it runs. Every frame a medium hands its payloader counts in
// the frames sent of its path. A path of the audio input serves camera
// stream 1's video and the audio beside it in one presentation, as a
// camera does; its frames sent are the audio's (a buffer of 20 ms, or an
// AAC frame).
#pragma once

#include <string>

#include "tools/camsim/mediaCounters.h"
#include "tools/camsim/mediumSettings.h"

typedef struct _GstRTSPMediaFactory GstRTSPMediaFactory;

namespace kestrel {
namespace camsim {

class CRtspMediaFactory {
public:
    // A new factory (transfer full) for the medium `route` names, served at
    // `path`. `lookup` and `counters` must outlive the factory's clients
    // (media torn down later touch only the counters' shared part).
    static GstRTSPMediaFactory* create(const SMediumRoute& route, const std::string& path,
                                       const MediumLookup& lookup, CMediaCounters& counters);
};

} // namespace camsim
} // namespace kestrel
