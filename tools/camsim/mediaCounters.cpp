#include "tools/camsim/mediaCounters.h"

#include <glib-object.h>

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
    g_object_weak_ref(encoder, &CMediaCounters::onEncoderFinalized, new std::shared_ptr<SShared>(m_shared));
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
    std::unique_ptr<std::shared_ptr<SShared>> owner(static_cast<std::shared_ptr<SShared>*>(shared));
    (*owner)->change([](SMediaStats& s) { --s.encodersRunning; });
}

SMediaStats CMediaCounters::stats() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->stats;
}

bool CMediaCounters::waitFor(const std::function<bool(const SMediaStats&)>& condition,
                             std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, timeout, [&] { return condition(m_shared->stats); });
}

} // namespace camsim
} // namespace kestrel
