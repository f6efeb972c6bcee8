// Several host streams on one pipeline. A CMultiStreamManager owns the
// pipeline and its bus; each host stream gets a CMultiStreamController (an
// IStreamController) that subscribes to the manager. Each subscriber asks
// for a state and, optionally, a ping period:
//
// - the manager moves the shared pipeline one GStreamer state at a time
//   toward the lowest state any subscriber asks for (every request and
//   every acknowledgement, from any subscriber, makes at most one step, never
//   past that state); a new subscriber asks for the state the pipeline is
//   in, so joining never moves it; when one leaves, the rest decide;
// - the device pings at the shortest period any subscriber asks for, and
//   not at all when none asks: every change of the requests that changes
//   that shortest period asks the device (the virtual getPingPeriod and
//   setPingPeriod, which a derived manager whose device can ping
//   overrides) for the new one;
// - every step ends on the bus within a bound, as with the simple stream
//   controller (CPipelineStepper);
// - each controller hands the host a bus of its own, a branch of the
//   pipeline's bus made by the media library's bus tee, so every host
//   stream sees every message of the pipeline, the manager's own posts
//   included.
//
// Subscribers are known by a number that is never used again, so an answer
// of the device that comes after its subscriber left finds it gone rather
// than finding another in its place.
//
// Ownership: the manager must be owned by a std::shared_ptr (its creator's
// and one per controller); device answers hold it too, so it lives until
// every one has come. It holds one reference to the pipeline and one to its
// bus. A controller owns its branch bus; the pad is only stored.
//
// Threads: any host thread. The state operations take the manager's
// (non-recursive) mutex and call gst_element_set_state with it held, so
// none of them may be called from a bus sync handler of the pipeline or
// from its streaming threads. The device's ping virtuals are called with no
// lock held; their callbacks may come on any thread. Deleting a controller
// (the last one included) is allowed anywhere, a streaming thread and a bus
// sync handler included.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "handlerkit/dhiPipelineStepper.h"
#include "hostapi/handlerapi.h"
#include "krgst/gstBusTee.h"

namespace kestrel {
namespace handler_impl {

using device_handler::CAsyncOp;
using device_handler::CCallback;
using device_handler::CError;
using device_handler::COptional;
using device_handler::CTimeDiff;
using device_handler::IStreamController;
using device_handler::StreamState;
using device_handler::TimestampSource;

class CMultiStreamManager : public std::enable_shared_from_this<CMultiStreamManager> {
public:
    using SubscriberId = std::uint64_t;

    struct Subscriber {
        explicit Subscriber(StreamState requested) : state(requested) {}
        StreamState state;         // the state it asks for
        COptional<CTimeDiff> ping;  // the ping period it asks for; empty: none
    };

    // How long the destructor waits for the pipeline to reach NULL on a
    // thread of its own (see StopPipelineAside).
    static constexpr std::chrono::milliseconds kTeardownWait{2000};

    // Takes one reference on `pipeline` and one on `bus` (transfer none) and
    // makes the bus tee on `bus`, which must have no sync handler. Starts at
    // the pipeline's present state with no subscribers.
    CMultiStreamManager(GstPipeline* pipeline, GstBus* bus);
    // A pipeline left above NULL is set to NULL (on a thread of its own,
    // waited for up to kTeardownWait); one in NULL gets its bus flushing.
    virtual ~CMultiStreamManager();
    CMultiStreamManager(const CMultiStreamManager&) = delete;
    CMultiStreamManager& operator=(const CMultiStreamManager&) = delete;

    // The device's ping period. The defaults say the stream cannot ping: no
    // period, and a period is refused (3, 3). A derived manager's device may
    // answer on any thread, before or after returning.
    virtual CAsyncOp getPingPeriod(COptional<CTimeDiff>& period, const CCallback& cb);
    virtual CAsyncOp setPingPeriod(const COptional<CTimeDiff>& period, const CCallback& cb);

    // No reference added (transfer none).
    GstElement* getPipeline();
    // A new branch of the pipeline's bus (transfer full).
    GstBus* createBus();

    // A new subscriber asking for the present state; the pipeline does not
    // move.
    SubscriberId subscribe();
    // Removes the subscriber: the rest decide the state (one step now) and
    // the device's ping. `id` is cleared to kNoSubscriber.
    void unsubscribe(SubscriberId& id);
    static constexpr SubscriberId kNoSubscriber = 0;

    // Sets what the subscriber asks for, and makes a step when the lowest
    // request is not reached.
    void requestState(SubscriberId id, StreamState state);
    // The state last applied to the pipeline.
    StreamState lockState(SubscriberId id);
    // One more step toward the lowest request, if it is not reached.
    void unrefState(SubscriberId id);

    // A subscriber's ping request. Completes at once when the shortest
    // request stays what the device runs at; otherwise the device is asked
    // for the new shortest request and its answer is the subscriber's.
    CAsyncOp setPingPeriod(SubscriberId id, const COptional<CTimeDiff>& period, const CCallback& cb);
    // The period the subscriber gets: its own request, or the device's when
    // the device pings less often; empty without a request. The device is
    // asked; `period` is written before `cb` is called and must live until
    // then.
    CAsyncOp getPingPeriod(SubscriberId id, COptional<CTimeDiff>& period, const CCallback& cb);

    // Replaces CPipelineStepper::kStateChangeBound for the steps that follow.
    void setStateChangeBound(std::chrono::milliseconds bound);

private:
    // One step toward the lowest request (mutex held).
    void update();
    // The shortest ping request of the subscribers but `except` (mutex held).
    COptional<CTimeDiff> requestedPing(SubscriberId except = kNoSubscriber) const;
    // Asks the device for the shortest request when it runs at another
    // period and no change is on its way (mutex not held).
    void reconcilePing();
    // The device's answer to a subscriber's request, which asked it for
    // `device`.
    void handlePingUpdate(SubscriberId id, const COptional<CTimeDiff>& period, const COptional<CTimeDiff>& device,
                          const CCallback& cb, const CError& result);
    // The device's answer to a change the manager made on its own.
    void handleInternalPingUpdate(const COptional<CTimeDiff>& device, const CError& result);
    void handlePingPeriod(const COptional<CTimeDiff>& requested, const COptional<CTimeDiff>& device,
                          COptional<CTimeDiff>* period, const CCallback& cb, const CError& result);

    GstPipeline* m_pipeline;
    GstBus* m_bus;
    std::unique_ptr<gst::IGstBusTee> m_busTee;
    std::mutex m_mutex;  // guards the fields below
    StreamState m_current;
    std::map<SubscriberId, Subscriber> m_subscribers;
    SubscriberId m_lastId = kNoSubscriber;
    // The period the device was last set to (empty: no ping), and the
    // changes asked of it that have not been answered yet.
    COptional<CTimeDiff> m_devicePing;
    int m_pingChanges = 0;
    CPipelineStepper m_stepper;
};

class CMultiStreamController : public virtual IStreamController {
public:
    // A new subscriber of `manager` with a branch bus of its own; `pad`
    // delivers its stream (stored only).
    CMultiStreamController(std::shared_ptr<CMultiStreamManager> manager, GstPad* pad);
    // Drops its bus and its subscription (the rest of the subscribers decide
    // the pipeline's state and the ping), then its share of the manager.
    ~CMultiStreamController() override;
    CMultiStreamController(const CMultiStreamController&) = delete;
    CMultiStreamController& operator=(const CMultiStreamController&) = delete;

    // No references added (transfer none).
    GstElement* getPipeline() override;
    GstBus* getBus() override;
    GstPad* getPad() override;
    void requestState(StreamState state) override;
    StreamState lockState() override;
    void unlockState() override;
    void ackStateChange() override;
    CAsyncOp getPingPeriod(COptional<CTimeDiff>& period, const CCallback& cb) override;
    CAsyncOp setPingPeriod(const COptional<CTimeDiff>& period, const CCallback& cb) override;
    TimestampSource getTimestampSource() const override;
    void setTimestampSource(TimestampSource source) override;

protected:
    CMultiStreamManager& manager() { return *m_manager; }

private:
    GstBus* m_bus;
    GstPad* m_pad;
    std::shared_ptr<CMultiStreamManager> m_manager;
    CMultiStreamManager::SubscriberId m_subscriber;
    std::atomic<TimestampSource> m_timestampSource{device_handler::TimestampSource_Default};
};

} // namespace handler_impl
} // namespace kestrel
