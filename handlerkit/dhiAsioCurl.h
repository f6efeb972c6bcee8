// Drives a libcurl multi handle from the worker service without a polling
// thread: the multi's epoll set is watched by the I/O service, libcurl's
// timeout requests are served by a CAsioTimer, and every call into the
// multi runs on one strand.
//
// CAsioCurl is the owner's handle; CAsioCurlState is shared by the owner,
// the pending readiness wait and work posted to the strand, and is destroyed
// when the last of them lets go. The HTTP clients of one worker service
// share one driver (CAsioCurl::Shared): one multi handle, so that one
// wake-up of the service drives the ready sockets of all of them, and one
// connection cache.
#pragma once

#include <boost/asio/io_context_strand.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <functional>
#include <memory>

#include "handlerkit/dhiAsioService.h"
#include "handlerkit/dhiAsioTimer.h"
#include "handlerkit/dhiCurl.h"

namespace kestrel {
namespace handler_impl {

class CAsioCurlState : public std::enable_shared_from_this<CAsioCurlState> {
public:
    static std::shared_ptr<CAsioCurlState> Create(std::shared_ptr<CAsioService> service);
    ~CAsioCurlState();

    CAsioCurlState(const CAsioCurlState&) = delete;
    CAsioCurlState& operator=(const CAsioCurlState&) = delete;

    // Runs `f` on the strand; the state lives until it has run. `f` is
    // moved in, so whatever it holds is released on the strand.
    void post(std::function<void()> f);
    std::shared_ptr<CCurlMulti> getMulti() const { return m_multi; }
    // True on a thread that runs a handler of the strand right now.
    bool runningInThisThread() const { return m_strand.running_in_this_thread(); }

    // On the strand only; idempotent. Stops serving libcurl's timer
    // requests and ends the readiness cycle.
    void shutdown();

    // CURLMOPT_TIMERFUNCTION
    static int SetTimer(CURLM* multi, long timeoutMs, void* user);

private:
    explicit CAsioCurlState(const std::shared_ptr<CAsioService>& service);

    void initTimer(const std::shared_ptr<CAsioService>& service);
    void startWait();
    void setTimer(CURLM* multi, long timeoutMs);
    void handleTimeout();
    void handleRead(const boost::system::error_code& error);
    void processIo();
    void stopWatching();

    std::shared_ptr<CCurlMulti> m_multi;
    IoService::strand m_strand;
    // Watches the multi's epoll descriptor, which stays owned by CEpoll:
    // the watcher is released, never closed.
    boost::asio::posix::stream_descriptor m_descriptor;
    std::shared_ptr<CAsioTimer> m_timer;
    bool m_shutDown = false;
};

class CAsioCurl {
public:
    explicit CAsioCurl(std::shared_ptr<CAsioService> service);
    // Posts the state's shutdown; pending strand work still runs.
    ~CAsioCurl();

    CAsioCurl(const CAsioCurl&) = delete;
    CAsioCurl& operator=(const CAsioCurl&) = delete;

    // The driver shared by every holder on `service`: made by the first
    // call, shut down when the last holder lets go (a later call then makes
    // a new one). Any thread.
    static std::shared_ptr<CAsioCurl> Shared(const std::shared_ptr<CAsioService>& service);

    std::shared_ptr<CCurlMulti> getMulti() const { return m_state->getMulti(); }
    void post(std::function<void()> f) { m_state->post(std::move(f)); }
    bool runningInThisThread() const { return m_state->runningInThisThread(); }
    // Posts the state's shutdown to the strand; may be called repeatedly.
    void shutdown();

private:
    std::shared_ptr<CAsioService> m_service;
    std::shared_ptr<CAsioCurlState> m_state;
};

} // namespace handler_impl
} // namespace kestrel
