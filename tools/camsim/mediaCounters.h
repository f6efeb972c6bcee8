// What the simulator's media cost and who watches them: RTSP clients
// connected now, HTTP stream clients served now, encoders created so far and
// encoders still alive, the faults the RTSP server gave, the Motion JPEG
// frames slow HTTP clients lost, and the frames each stream sent. Tests read
// them to see that clients of one encoder generation share one encoder; a
// soak compares the frames a host received with the frames sent. Written
// from the RTSP, HTTP and streaming threads, read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

typedef struct _GObject GObject;

namespace kestrel {
namespace camsim {

struct SMediaStats {
    unsigned rtspClients = 0;        // RTSP connections open now
    unsigned httpStreamClients = 0;  // multipart answers being streamed now
    unsigned encodersCreated = 0;    // encoders built since the simulator was made
    unsigned encodersRunning = 0;    // encoders built and not yet destroyed
    unsigned rtspSessionsFrozen = 0;  // RTSP sessions whose data a freeze fault stopped
    unsigned rtspSessionsCut = 0;     // RTSP connections a close fault cut
    std::uint64_t httpFramesDropped = 0;  // Motion JPEG frames not queued for a client that was behind
};

// A count of frames that streaming threads add to with one atomic add.
using FrameCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

class CMediaCounters {
public:
    CMediaCounters() = default;
    CMediaCounters(const CMediaCounters&) = delete;
    CMediaCounters& operator=(const CMediaCounters&) = delete;

    void rtspClientConnected() { change([](SMediaStats& s) { ++s.rtspClients; }); }
    void rtspClientClosed() { change([](SMediaStats& s) { --s.rtspClients; }); }
    void httpStreamStarted() { change([](SMediaStats& s) { ++s.httpStreamClients; }); }
    void httpStreamEnded() { change([](SMediaStats& s) { --s.httpStreamClients; }); }
    void rtspSessionFrozen() { change([](SMediaStats& s) { ++s.rtspSessionsFrozen; }); }
    void rtspSessionCut() { change([](SMediaStats& s) { ++s.rtspSessionsCut; }); }
    void httpFramesDropped(unsigned frames) { change([frames](SMediaStats& s) { s.httpFramesDropped += frames; }); }

    // The frame count of `stream` (made at its first use), for a streaming
    // thread to add to; it may outlive these counters. Streams are named by
    // their path: "/stream1", "/stream2", "/mpeg4" over RTSP,
    // "/cgi-bin/mjpeg?stream=N" over HTTP.
    FrameCounter frameCounter(const std::string& stream);
    // Frames sent so far, by stream. A frame of an RTSP medium counts once
    // whatever the number of clients sharing it (and from the medium's
    // start, so a frame or two of its preroll may count); a Motion JPEG
    // frame over HTTP counts once when it was queued for at least one
    // client.
    std::map<std::string, std::uint64_t> framesSent() const;
    // Frames `stream` sent so far; 0 for a stream that never sent one.
    std::uint64_t framesSent(const std::string& stream) const;

    // Counts `encoder` (the bin or pipeline holding an encoder) as created
    // and running until it is finalised, which may happen after these
    // counters are gone (a medium is torn down on its own thread).
    // Then hands it to the observer, if one is set.
    void trackEncoder(GObject* encoder);

    // Called with each encoder bin as it is built, on the thread preparing
    // its medium, before the medium prerolls: tests hold or watch a medium
    // through it. An empty function removes the observer.
    void setEncoderObserver(std::function<void(GObject* encoder)> observer);

    SMediaStats stats() const;
    // Waits until `condition` holds for the counters; false when `timeout`
    // passed first.
    bool waitFor(const std::function<bool(const SMediaStats&)>& condition, std::chrono::milliseconds timeout) const;

private:
    struct SShared {
        std::mutex mutex;
        std::condition_variable changed;
        SMediaStats stats;
        std::function<void(GObject*)> observer;
        std::map<std::string, FrameCounter> frames;

        void change(const std::function<void(SMediaStats&)>& update);
    };

    void change(const std::function<void(SMediaStats&)>& update) { m_shared->change(update); }
    // GWeakNotify of a tracked encoder; `shared` is a heap copy of the
    // shared pointer, released here.
    static void onEncoderFinalized(void* shared, GObject* encoder);

    // Shared with the weak references of tracked encoders.
    std::shared_ptr<SShared> m_shared = std::make_shared<SShared>();
};

// The frames sent by stream, the Motion JPEG frames dropped and the RTSP
// sessions frozen and cut, as one JSON line (without its newline):
// {"framesSent": {"/stream1": 1234}, "httpFramesDropped": 0,
// "rtspSessionsFrozen": 0, "rtspSessionsCut": 0}.
std::string mediaCountsJsonLine(const CMediaCounters& counters);

} // namespace camsim
} // namespace kestrel
