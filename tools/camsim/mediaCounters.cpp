/*
 * Counts the simulator's media for threads that may outlive the counters: every count, the frame
 * counter map and the encoder observer sit in one SShared that a shared pointer owns. Each tracked
 * encoder's weak reference holds its own heap copy of that pointer, so the finalise callback still
 * has live counts after the CMediaCounters object is gone. Each change goes through
 * SShared::change, which notifies the condition variable that waitFor sleeps on. Frame counters
 * are atomics handed out once per stream; the mutex guards only the map that holds them.
 */
#include "tools/camsim/mediaCounters.h"

#include <glib-object.h>

#include <nlohmann/json.hpp>

namespace kestrel {
namespace camsim {

// Notifies under the lock: a waiter that sees the change (the simulator's
// stop waiting for its RTSP clients to close) may destroy the counters as
// soon as it has the lock back, so nothing here may touch them after the
// unlock.
void CMediaCounters::SShared::change(const std::function<void(SMediaStats&)>& update) {
    std::lock_guard<std::mutex> lock(mutex);
    update(stats);
    changed.notify_all();
}

void CMediaCounters::trackEncoder(GObject* encoder) {
    change([](SMediaStats& s) {
        ++s.encodersCreated;
        ++s.encodersRunning;
    });
    // The weak reference gets its own heap copy of the shared pointer, which onEncoderFinalized
    // deletes, so SShared stays alive until the last tracked encoder is finalised.
    g_object_weak_ref(encoder, &CMediaCounters::onEncoderFinalized, new std::shared_ptr<SShared>(m_shared));
    // The observer is copied under the lock and called after it is released, so an observer that
    // reads these counters does not block on the mutex held here.
    std::function<void(GObject*)> observer;
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        observer = m_shared->observer;
    }
    if (observer) {
        observer(encoder);
    }
}

void CMediaCounters::setEncoderObserver(std::function<void(GObject* encoder)> observer) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->observer = std::move(observer);
}

void CMediaCounters::onEncoderFinalized(void* shared, GObject*) {
    // Owning the heap copy here deletes it when the call ends, dropping this encoder's share of
    // SShared.
    std::unique_ptr<std::shared_ptr<SShared>> owner(static_cast<std::shared_ptr<SShared>*>(shared));
    (*owner)->change([](SMediaStats& s) { --s.encodersRunning; });
}

FrameCounter CMediaCounters::frameCounter(const std::string& stream) {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // operator[] inserts an empty pointer for a new stream, so the counter is made on first use;
    // later calls for the same stream return that same counter.
    FrameCounter& counter = m_shared->frames[stream];
    if (!counter) {
        counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    }
    return counter;
}

std::map<std::string, std::uint64_t> CMediaCounters::framesSent() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    std::map<std::string, std::uint64_t> sent;
    for (const auto& [stream, counter] : m_shared->frames) {
        // The lock only keeps the map steady; each value is an independent atomic count, so a
        // relaxed load is enough.
        sent[stream] = counter->load(std::memory_order_relaxed);
    }
    return sent;
}

std::uint64_t CMediaCounters::framesSent(const std::string& stream) const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    auto found = m_shared->frames.find(stream);
    return found != m_shared->frames.end() ? found->second->load(std::memory_order_relaxed) : 0;
}

SMediaStats CMediaCounters::stats() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->stats;
}

bool CMediaCounters::waitFor(const std::function<bool(const SMediaStats&)>& condition,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    // The condition is tested under the lock before waiting and again after each notification from
    // change.
    return m_shared->changed.wait_for(lock, timeout, [&] { return condition(m_shared->stats); });
}

std::string mediaCountsJsonLine(const CMediaCounters& counters) {
    const SMediaStats stats = counters.stats();
    const nlohmann::ordered_json line{{"framesSent", counters.framesSent()},
                                      {"httpFramesDropped", stats.httpFramesDropped},
                                      {"rtspSessionsFrozen", stats.rtspSessionsFrozen},
                                      {"rtspSessionsCut", stats.rtspSessionsCut}};
    // Indent -1 gives a single line, and the replace handler puts a substitute in place of invalid
    // UTF-8 in a stream name instead of throwing; ordered_json keeps the keys in the order listed.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace camsim
} // namespace kestrel
