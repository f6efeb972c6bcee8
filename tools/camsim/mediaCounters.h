// What the simulator's media cost and who watches them: RTSP clients
// connected now, HTTP stream clients served now, encoders created so far and
// encoders still alive. Tests read them to see that clients of one encoder
// generation share one encoder. Written from the RTSP, HTTP and streaming
// threads, read from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

typedef struct _GObject GObject;

namespace kestrel {
namespace camsim {

struct SMediaStats {
    unsigned rtspClients = 0;        // RTSP connections open now
    unsigned httpStreamClients = 0;  // multipart answers being streamed now
    unsigned encodersCreated = 0;    // encoders built since the simulator was made
    unsigned encodersRunning = 0;    // encoders built and not yet destroyed
};

class CMediaCounters {
public:
    CMediaCounters() = default;
    CMediaCounters(const CMediaCounters&) = delete;
    CMediaCounters& operator=(const CMediaCounters&) = delete;

    void rtspClientConnected() { change([](SMediaStats& s) { ++s.rtspClients; }); }
    void rtspClientClosed() { change([](SMediaStats& s) { --s.rtspClients; }); }
    void httpStreamStarted() { change([](SMediaStats& s) { ++s.httpStreamClients; }); }
    void httpStreamEnded() { change([](SMediaStats& s) { --s.httpStreamClients; }); }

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

        void change(const std::function<void(SMediaStats&)>& update);
    };

    void change(const std::function<void(SMediaStats&)>& update) { m_shared->change(update); }
    // GWeakNotify of a tracked encoder; `shared` is a heap copy of the
    // shared pointer, released here.
    static void onEncoderFinalized(void* shared, GObject* encoder);

    // Shared with the weak references of tracked encoders.
    std::shared_ptr<SShared> m_shared = std::make_shared<SShared>();
};

} // namespace camsim
} // namespace kestrel
