#include "handlerkit/dhiAsioCurl.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <iterator>
#include <map>
#include <mutex>
#include <syslog.h>

namespace kestrel {
namespace handler_impl {

// ---- CAsioCurlState

std::shared_ptr<CAsioCurlState> CAsioCurlState::Create(std::shared_ptr<CAsioService> service) {
    std::shared_ptr<CAsioCurlState> state(new CAsioCurlState(service));
    state->initTimer(service);
    // The first wait holds a reference like every later one, so its
    // completion never meets a destroyed state.
    state->startWait();
    return state;
}

CAsioCurlState::CAsioCurlState(const std::shared_ptr<CAsioService>& service)
    : m_multi(std::make_shared<CCurlMulti>(GetCurlGlobals())),
      m_strand(service->ioService()),
      m_descriptor(service->ioService(), m_multi->getFd()) {}

CAsioCurlState::~CAsioCurlState() {
    // Nobody else holds the state now, so nothing runs on the strand for it.
    if (!m_shutDown) {
        curl_multi_setopt(m_multi->get(), CURLMOPT_TIMERDATA, nullptr);
        if (m_timer) {
            m_timer->cancel();
        }
    }
    stopWatching();
}

void CAsioCurlState::initTimer(const std::shared_ptr<CAsioService>& service) {
    std::weak_ptr<CAsioCurlState> weak = shared_from_this();
    m_timer = CAsioTimer::Create(service, [weak] {
        if (auto state = weak.lock()) {
            state->handleTimeout();
        }
    });
    CurlMulti_ThrowOnError(curl_multi_setopt(m_multi->get(), CURLMOPT_TIMERFUNCTION, &CAsioCurlState::SetTimer));
    CurlMulti_ThrowOnError(curl_multi_setopt(m_multi->get(), CURLMOPT_TIMERDATA, this));
}

void CAsioCurlState::startWait() {
    auto self = shared_from_this();
    m_descriptor.async_wait(boost::asio::posix::descriptor_base::wait_read,
                            [self](const boost::system::error_code& error) { self->handleRead(error); });
}

void CAsioCurlState::post(std::function<void()> f) {
    auto self = shared_from_this();
    boost::asio::post(m_strand, [self, f = std::move(f)] { f(); });
}

int CAsioCurlState::SetTimer(CURLM* multi, long timeoutMs, void* user) {
    if (!user) {
        return 0;
    }
    auto* state = static_cast<CAsioCurlState*>(user);
    try {
        state->setTimer(multi, timeoutMs);
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "CAsioCurlState::SetTimer -- %s", e.what());
        state->m_multi->noteCallbackFailure();
        return -1;
    }
    return 0;
}

// Inside libcurl, on the strand. A negative time lies in the past, so the
// timeout action runs at once.
void CAsioCurlState::setTimer(CURLM*, long timeoutMs) {
    m_timer->schedule(CAsioTimer::Now() + boost::posix_time::milliseconds(timeoutMs));
}

// The timer may call this synchronously from inside setTimer, that is from
// inside libcurl: the action is posted, never run in place.
void CAsioCurlState::handleTimeout() {
    auto self = shared_from_this();
    boost::asio::post(m_strand, [self] {
        if (!self->m_shutDown) {
            self->m_multi->timedout();
        }
    });
}

void CAsioCurlState::handleRead(const boost::system::error_code& error) {
    if (error) {
        return;  // released at shutdown
    }
    auto self = shared_from_this();
    boost::asio::dispatch(m_strand, [self] { self->processIo(); });
}

void CAsioCurlState::processIo() {
    if (m_shutDown) {
        return;
    }
    try {
        m_multi->perform();
    } catch (...) {
        // The failure goes to the worker; the driver keeps serving.
        startWait();
        throw;
    }
    startWait();
}

void CAsioCurlState::shutdown() {
    if (m_shutDown) {
        return;
    }
    m_shutDown = true;
    curl_multi_setopt(m_multi->get(), CURLMOPT_TIMERDATA, nullptr);
    m_timer->cancel();
    m_timer.reset();
    stopWatching();
}

// Ends the readiness wait (its completion sees operation_aborted) and hands
// the descriptor back to its owner, the epoll set.
void CAsioCurlState::stopWatching() {
    if (m_descriptor.is_open()) {
        m_descriptor.release();
    }
}

// ---- CAsioCurl

namespace {

// The shared drivers by service. A live entry's driver holds its service,
// so the service's address cannot be reused while the entry is live.
struct SSharedDrivers {
    std::mutex mutex;
    std::map<const CAsioService*, std::weak_ptr<CAsioCurl>> byService;
};

SSharedDrivers& SharedDrivers() {
    static SSharedDrivers drivers;
    return drivers;
}

} // namespace

CAsioCurl::CAsioCurl(std::shared_ptr<CAsioService> service)
    : m_service(std::move(service)), m_state(CAsioCurlState::Create(m_service)) {}

std::shared_ptr<CAsioCurl> CAsioCurl::Shared(const std::shared_ptr<CAsioService>& service) {
    SSharedDrivers& drivers = SharedDrivers();
    std::lock_guard<std::mutex> lock(drivers.mutex);
    for (auto it = drivers.byService.begin(); it != drivers.byService.end();) {
        it = it->second.expired() ? drivers.byService.erase(it) : std::next(it);
    }
    std::weak_ptr<CAsioCurl>& entry = drivers.byService[service.get()];
    std::shared_ptr<CAsioCurl> driver = entry.lock();
    if (!driver) {
        driver = std::make_shared<CAsioCurl>(service);
        entry = driver;
    }
    return driver;
}

CAsioCurl::~CAsioCurl() {
    shutdown();
}

void CAsioCurl::shutdown() {
    std::shared_ptr<CAsioCurlState> state = m_state;
    m_state->post([state] { state->shutdown(); });
}

} // namespace handler_impl
} // namespace kestrel
