// CMultiStreamManager and CMultiStreamController (see
// dhiMultiStreamController.h).
#include "handlerkit/dhiMultiStreamController.h"

#include <utility>

namespace kestrel {
namespace handler_impl {

using device_handler::StreamState_FromGst;
using device_handler::StreamState_Next;
using device_handler::StreamState_Null;
using device_handler::StreamState_Prev;
using device_handler::StreamState_ToGst;

namespace {

const char kLogSource[] = "dhiMultiStreamController";

// Used when a period is set on the manager itself, and when a subscriber asked for a period but
// the device reports none.
CError notSupported() { return CError(3, 3, "Ping events aren't supported by this stream type"); }
CError removedSubstream() { return CError(8, 0, "Attempted to change ping interval on removed substream"); }

// The shorter of two requests; an empty one asks for nothing.
COptional<CTimeDiff> shorter(const COptional<CTimeDiff>& a, const COptional<CTimeDiff>& b) {
    // Examples: (empty, 3s) gives 3s, (5s, empty) gives 5s, and (5s, 3s) gives 3s.
    if (!a)
        return b;
    if (!b || *a < *b)
        return a;
    return b;
}

bool samePeriod(const COptional<CTimeDiff>& a, const COptional<CTimeDiff>& b) {
    // Equal when both are empty, or both are set to the same value.
    return a.isSet() == b.isSet() && (!a || *a == *b);
}

} // namespace

CMultiStreamManager::CMultiStreamManager(GstPipeline* pipeline, GstBus* bus)
    : m_pipeline(pipeline),
      m_bus(bus),
      m_busTee(gst::IGstBusTee::Create(bus)),
      m_current(StreamState_FromGst(GST_STATE(pipeline))),
      m_stepper(pipeline, bus, kLogSource, "update") {
    // These references are released through ReleasePipeline in the destructor.
    gst_object_ref(m_pipeline);
    gst_object_ref(m_bus);
}

CMultiStreamManager::~CMultiStreamManager() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Runs under m_mutex, like every other use of the stepper.
        m_stepper.forget();
    }
    // The last controller may go on a streaming thread or in a bus sync
    // handler, where setting NULL would wait for the caller itself.
    ReleasePipeline(m_pipeline, m_bus, m_current == StreamState_Null, kTeardownWait);
    // Cleared after ReleasePipeline, which is handed the last known state and the teardown wait.
    m_bus = nullptr;
    m_pipeline = nullptr;
}

// Answers for the device itself: it reports no period, refuses any set period and accepts clearing
// one. The subscriber overloads reach the device through these two-argument forms.
CAsyncOp CMultiStreamManager::getPingPeriod(COptional<CTimeDiff>& period, const CCallback& cb) {
    period.reset();
    Call(cb, CError::Success());
    return CAsyncOp::Noncancelable();
}

CAsyncOp CMultiStreamManager::setPingPeriod(const COptional<CTimeDiff>& period, const CCallback& cb) {
    Call(cb, period ? notSupported() : CError::Success());
    return CAsyncOp::Noncancelable();
}

GstElement* CMultiStreamManager::getPipeline() { return GST_ELEMENT(m_pipeline); }

GstBus* CMultiStreamManager::createBus() { return m_busTee->createBus(); }

CMultiStreamManager::SubscriberId CMultiStreamManager::subscribe() {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Ids count up from 1 under the lock. A new subscriber asks for the current state, so joining
    // leaves the pipeline where it is.
    const SubscriberId id = ++m_lastId;
    m_subscribers.emplace(id, Subscriber(m_current));
    return id;
}

void CMultiStreamManager::unsubscribe(SubscriberId& id) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The id is reset so the caller cannot use it again. update runs while the lock is held,
        // so a departing low request can let the pipeline take a step.
        m_subscribers.erase(id);
        id = kNoSubscriber;
        update();
    }
    // Called after the lock is released, because it may call setPingPeriod, which takes m_mutex
    // again.
    reconcilePing();
}

void CMultiStreamManager::requestState(SubscriberId id, StreamState state) {
    std::lock_guard<std::mutex> guard(m_mutex);
    const auto subscriber = m_subscribers.find(id);
    // Unknown or already removed ids are ignored.
    if (subscriber == m_subscribers.end())
        return;
    subscriber->second.state = state;
    update();
}

StreamState CMultiStreamManager::lockState(SubscriberId) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Only reads the state under the lock; the subscriber id is not used.
    return m_current;
}

void CMultiStreamManager::unrefState(SubscriberId) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Re-runs update, so the pipeline can take its next step once the last one is acknowledged.
    update();
}

void CMultiStreamManager::setStateChangeBound(std::chrono::milliseconds bound) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_stepper.setBound(bound);
}

// Callers hold m_mutex. With no subscribers the pipeline stays as it is. The target is the lowest
// state any subscriber asks for, and m_current moves only one step toward it per call, through
// StreamState_Prev or StreamState_Next. Further steps come from later calls, such as unrefState.
void CMultiStreamManager::update() {
    if (m_subscribers.empty())
        return;
    StreamState target = m_subscribers.begin()->second.state;
    for (const auto& [id, subscriber] : m_subscribers)
        target = subscriber.state < target ? subscriber.state : target;
    if (target == m_current)
        return;
    m_current = target < m_current ? StreamState_Prev(m_current) : StreamState_Next(m_current);
    m_stepper.step(StreamState_ToGst(m_current));
}

COptional<CTimeDiff> CMultiStreamManager::requestedPing(SubscriberId except) const {
    // The shortest period among all subscribers except `except`, and empty when none asks.
    // reconcilePing calls it with no argument.
    COptional<CTimeDiff> shortest;
    for (const auto& [id, subscriber] : m_subscribers)
        if (id != except)
            shortest = shorter(shortest, subscriber.ping);
    return shortest;
}

CAsyncOp CMultiStreamManager::setPingPeriod(SubscriberId id, const COptional<CTimeDiff>& period,
                                            const CCallback& cb) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto subscriber = m_subscribers.find(id);
    if (subscriber == m_subscribers.end()) {
        lock.unlock();
        Call(cb, removedSubstream());
        return CAsyncOp::Noncancelable();
    }
    // What the device must run at once this request holds: the shortest of
    // it and the others' (none when nobody asks).
    const COptional<CTimeDiff> device = shorter(requestedPing(id), period);
    // Device unchanged. Example: A asks 10s, the device already runs 4s and B now asks 4s, so only
    // B's entry is stored. A change already in flight always forces a new device request.
    if (m_pingChanges == 0 && samePeriod(device, m_devicePing)) {
        subscriber->second.ping = period;
        lock.unlock();
        Call(cb, CError::Success());
        return CAsyncOp::Noncancelable();
    }
    ++m_pingChanges;
    // Keeps the manager alive until the device answers. This needs the manager to be owned by a
    // shared_ptr.
    auto self = shared_from_this();
    lock.unlock();
    return setPingPeriod(device, CCallback([self, id, period, device, cb](const CError& result) {
        self->handlePingUpdate(id, period, device, cb, result);
    }));
}

void CMultiStreamManager::handlePingUpdate(SubscriberId id, const COptional<CTimeDiff>& period,
                                           const COptional<CTimeDiff>& device, const CCallback& cb,
                                           const CError& result) {
    bool removed = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        --m_pingChanges;
        // The subscriber's request is recorded only when the device accepted. On failure both
        // m_devicePing and the old request stay as they were.
        if (result.isSuccess()) {
            m_devicePing = device;
            const auto subscriber = m_subscribers.find(id);
            removed = subscriber == m_subscribers.end();
            if (!removed)
                subscriber->second.ping = period;
        }
    }
    // A subscriber removed meanwhile gets removedSubstream, even though the device did change.
    Call(cb, !result.isSuccess() ? result : removed ? removedSubstream() : CError::Success());
    // Requests that came while the device was being asked, or a subscriber
    // that left meanwhile, may want another period.
    reconcilePing();
}

void CMultiStreamManager::reconcilePing() {
    // Empty when nothing owns the manager through a shared_ptr, so shared_from_this would not be
    // usable.
    auto self = weak_from_this().lock();
    if (!self)
        return;  // not shared (yet or any more): nothing can answer
    COptional<CTimeDiff> device;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        device = requestedPing();
        // A change on its way reconciles when it is answered.
        if (m_pingChanges > 0 || samePeriod(device, m_devicePing))
            return;
        // m_pingChanges keeps at most one reconciling request in flight; the answer handler calls
        // reconcilePing again.
        ++m_pingChanges;
    }
    setPingPeriod(device, CCallback([self, device](const CError& result) {
        self->handleInternalPingUpdate(device, result);
    }));
}

void CMultiStreamManager::handleInternalPingUpdate(const COptional<CTimeDiff>& device, const CError& result) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        --m_pingChanges;
        if (result.isSuccess())
            m_devicePing = device;
    }
    if (result.isSuccess()) {
        // Success reconciles again, because requests that changed while waiting may want another
        // period.
        reconcilePing();
        return;
    }
    // Not asked again: a device that refuses would be asked for ever.
    if (gst_debug_get_default_threshold() > GST_LEVEL_ERROR)
        gst_debug_log(GST_CAT_DEFAULT, GST_LEVEL_WARNING, kLogSource, "handleInternalPingUpdate", __LINE__,
                      G_OBJECT(m_pipeline), "Ping time reset error: %s (%d, %d)",
                      result.getDetails().str().c_str(), result.getCode(), result.getOrigin());
}

CAsyncOp CMultiStreamManager::getPingPeriod(SubscriberId id, COptional<CTimeDiff>& period, const CCallback& cb) {
    // An unknown id leaves the request empty, so it reports no period. The caller's `period` must
    // stay valid until cb runs.
    COptional<CTimeDiff> requested;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto subscriber = m_subscribers.find(id);
        if (subscriber != m_subscribers.end())
            requested = subscriber->second.ping;
    }
    // Held in a shared_ptr so the device's answer outlives this call and reaches the callback.
    auto device = std::make_shared<COptional<CTimeDiff>>();
    auto self = shared_from_this();
    return getPingPeriod(*device, CCallback([self, requested, device, target = &period, cb](const CError& result) {
        self->handlePingPeriod(requested, *device, target, cb, result);
    }));
}

void CMultiStreamManager::handlePingPeriod(const COptional<CTimeDiff>& requested, const COptional<CTimeDiff>& device,
                                           COptional<CTimeDiff>* period, const CCallback& cb,
                                           const CError& result) {
    if (!result.isSuccess()) {
        Call(cb, result);
        return;
    }
    if (!requested) {
        period->reset();
        Call(cb, CError::Success());
        return;
    }
    if (!device) {
        Call(cb, notSupported());
        return;
    }
    // The device pings at least as often as asked; a host that asked for
    // more than the device gives learns what it gets.
    *period = *requested < *device ? *device : *requested;
    Call(cb, CError::Success());
}

CMultiStreamController::CMultiStreamController(std::shared_ptr<CMultiStreamManager> manager, GstPad* pad)
    : m_bus(manager->createBus()), m_pad(pad), m_manager(std::move(manager)), m_subscriber(m_manager->subscribe()) {}

CMultiStreamController::~CMultiStreamController() {
    // Drops the bus obtained from createBus.
    gst_object_unref(m_bus);
    m_bus = nullptr;
    m_pad = nullptr;
    // Unsubscribes before dropping the manager, so its departure can still move the pipeline and
    // the ping. The manager may be destroyed on the next line if this was its last owner.
    m_manager->unsubscribe(m_subscriber);
    m_manager.reset();
}

GstElement* CMultiStreamController::getPipeline() { return m_manager->getPipeline(); }
GstBus* CMultiStreamController::getBus() { return m_bus; }
GstPad* CMultiStreamController::getPad() { return m_pad; }

void CMultiStreamController::requestState(StreamState state) { m_manager->requestState(m_subscriber, state); }
StreamState CMultiStreamController::lockState() { return m_manager->lockState(m_subscriber); }
// Both unlockState and ackStateChange only re-run the manager's update.
void CMultiStreamController::unlockState() { m_manager->unrefState(m_subscriber); }
void CMultiStreamController::ackStateChange() { m_manager->unrefState(m_subscriber); }

CAsyncOp CMultiStreamController::getPingPeriod(COptional<CTimeDiff>& period, const CCallback& cb) {
    return m_manager->getPingPeriod(m_subscriber, period, cb);
}

CAsyncOp CMultiStreamController::setPingPeriod(const COptional<CTimeDiff>& period, const CCallback& cb) {
    return m_manager->setPingPeriod(m_subscriber, period, cb);
}

TimestampSource CMultiStreamController::getTimestampSource() const { return m_timestampSource; }
void CMultiStreamController::setTimestampSource(TimestampSource source) { m_timestampSource = source; }

} // namespace handler_impl
} // namespace kestrel
