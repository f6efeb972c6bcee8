/*
 * Shares one device event stream among many readers. subscribe() locks, frees spent pipelines that
 * nobody reads, and gets the current shared pipeline from current(). current() requests a new
 * event stream from the device, waits for the answer, links a tee after the stream's pad and wraps
 * it in a tee stream manager. Each reader is a stream that the manager creates, and its result
 * reaches the callback before subscribe() returns. A failed pipeline moves to m_spent and stays
 * there until its last reader lets go of the manager.
 */
#include "tools/nvrhost/sharedEventInput.h"

#include <gst/gst.h>

#include <chrono>
#include <optional>

#include "handlerkit/dhiTeeStreamManager.h"
#include "tools/nvrhost/callbackWaiter.h"

namespace kestrel {
namespace nvrhost {

using device_handler::Call;
using device_handler::CAsyncOp;
using device_handler::CCallback;
using device_handler::CError;
using device_handler::IDeviceController;
using device_handler::IStreamController;
using handler_impl::CTeeStreamManager;

namespace {

// The device answers an event stream request before it returns; this bounds
// a device that does not.
constexpr std::chrono::seconds kRequestBound{20};

// Reports synchronously, so the returned operation has nothing left to cancel.
CAsyncOp answerNow(const CCallback& cb, const CError& result) {
    Call(cb, result);
    return CAsyncOp::Noncancelable();
}

// Links the stream's pad to a new tee in its pipeline; null when it cannot.
GstElement* addTee(IStreamController& stream) {
    GstElement* tee = gst_element_factory_make("tee", "readers");
    if (!tee)
        return nullptr;
    // The bin did not take the element, so it is released here.
    if (!gst_bin_add(GST_BIN(stream.getPipeline()), tee)) {
        gst_object_unref(tee);
        return nullptr;
    }
    GstPad* sink = gst_element_get_static_pad(tee, "sink");
    const GstPadLinkReturn linked = gst_pad_link(stream.getPad(), sink);
    gst_object_unref(sink);
    return linked == GST_PAD_LINK_OK ? tee : nullptr;
}

} // namespace

// The plug-in's stream (which owns the pipeline) and the manager sharing
// it. The manager goes first: it takes the pipeline down before the
// plug-in's controller releases it.
struct CSharedEventInput::SShared {
    std::unique_ptr<IStreamController> source;
    std::shared_ptr<CTeeStreamManager> manager;

    ~SShared() { manager.reset(); }
    // Only this object holds the manager: every reader has gone.
    bool unread() const { return manager.use_count() <= 1; }
};

CSharedEventInput::CSharedEventInput(int input) : m_input(input) {}

CSharedEventInput::~CSharedEventInput() = default;

int CSharedEventInput::built() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_built;
}

CAsyncOp CSharedEventInput::subscribe(IDeviceController& controller, IStreamController*& stream,
                                      const CCallback& cb) {
    std::lock_guard<std::mutex> guard(m_mutex);
    releaseSpent();
    CError error;
    SShared* shared = current(controller, error);
    if (!shared)
        return answerNow(cb, error);
    // A null reader refuses only this reader; the shared pipeline stays current.
    IStreamController* reader = shared->manager->createStream();
    if (!reader)
        return answerNow(cb, CError(2, 1, "the shared event stream takes no more readers"));
    stream = reader;
    return answerNow(cb, CError::Success());
}

CSharedEventInput::SShared* CSharedEventInput::current(IDeviceController& controller, CError& error) {
    // Reused until its manager reports failure. Its readers may still hold the manager, so the
    // pipeline is parked in m_spent rather than destroyed.
    if (m_current && !m_current->manager->failed())
        return m_current.get();
    if (m_current)
        m_spent.push_back(std::move(m_current));

    auto made = std::make_shared<IStreamController*>(nullptr);
    CCallbackWaiter waiter;
    const CCallback report = waiter.callback();
    // The callback holds `made`, so the slot the handler writes into stays alive even if the wait
    // below gives up first.
    controller.createEventStream(*made, m_input, CCallback([made, report](const CError& e) { report(e); }));
    const std::optional<CError> result = waiter.wait(kRequestBound);
    // On timeout the error code is 5, and no pipeline is kept.
    if (!result) {
        error = CError(5, 1, "no answer from the handler within " + std::to_string(kRequestBound.count()) + " s");
        return nullptr;
    }
    auto shared = std::make_unique<SShared>();
    // Taken into ownership before the result is checked, so a stream handed over together with an
    // error is still deleted.
    shared->source.reset(*made);
    if (*result) {
        error = *result;
        return nullptr;
    }
    if (!shared->source) {
        error = CError(2, 1, "the handler reported an event stream but gave none");
        return nullptr;
    }
    GstElement* tee = addTee(*shared->source);
    if (!tee) {
        error = CError(2, 1, "the event stream could not be shared (no tee after its pad)");
        return nullptr;
    }
    shared->manager = CTeeStreamManager::Create(GST_PIPELINE(shared->source->getPipeline()), tee);
    m_current = std::move(shared);
    ++m_built;
    return m_current.get();
}

void CSharedEventInput::releaseSpent() {
    // erase returns the following element, so the iterator advances by hand only when nothing is
    // erased.
    for (auto it = m_spent.begin(); it != m_spent.end();)
        it = (*it)->unread() ? m_spent.erase(it) : it + 1;
}

} // namespace nvrhost
} // namespace kestrel
