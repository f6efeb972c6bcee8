#include "handlerkit/dhiCurl.h"

#include <boost/system/system_error.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "handlerkit/dhiUri.h"

namespace kestrel {
namespace handler_impl {

namespace {

const int kEpollSizeHint = 8;
const int kEpollBatch = 16;
// Rounds of readiness handled per wake-up. Whatever is still ready wakes
// the driver again (re-arming the watch re-examines the level-triggered
// set), so one busy socket cannot hold the strand, and a batch that was not
// full needs no second look.
const int kMaxPerformRounds = 64;

unsigned EpollEventsFor(int what) {
    unsigned events = 0;
    if (what & CURL_POLL_IN) {
        events |= EPOLLIN;
    }
    if (what & CURL_POLL_OUT) {
        events |= EPOLLOUT;
    }
    return events;
}

int CurlFlagsFor(unsigned events) {
    int flags = 0;
    if (events & EPOLLIN) {
        flags |= CURL_CSELECT_IN;
    }
    if (events & EPOLLOUT) {
        flags |= CURL_CSELECT_OUT;
    }
    if (events & EPOLLERR) {
        flags |= CURL_CSELECT_ERR;
    }
    return flags;
}

} // namespace

// ---- SCurlGlobals

SCurlGlobals::SCurlGlobals() {
    CURLcode global_init = curl_global_init(CURL_GLOBAL_ALL);
    if (global_init != CURLE_OK) {
        std::fprintf(stderr, "dhiCurl: Assertion `global_init == CURLE_OK' failed.\n");
        std::abort();
    }
}

SCurlGlobals::~SCurlGlobals() {
    curl_global_cleanup();
}

// Built on first use, once, whichever thread gets here first (a function
// static is initialised under a lock), rather than when the library loads:
// a process that loads the library without using HTTP pays nothing, and
// every creator of a handle or a multi comes through here first. libcurl's
// own global set-up is thread-safe in the versions we use, so other users
// of libcurl in the process may initialise it at the same time.
const SCurlGlobals& GetCurlGlobals() {
    static const SCurlGlobals instance;
    return instance;
}

// ---- CCurlMulti

CCurlMulti::CCurlMulti(const SCurlGlobals& globals) : m_multi(globals.createMulti()), m_epoll(kEpollSizeHint) {
    if (!m_multi) {
        throw std::runtime_error("Multi handle failed to initialize!");
    }
    CurlMulti_ThrowOnError(curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETFUNCTION, &CCurlMulti::SocketFunction));
    CurlMulti_ThrowOnError(curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETDATA, this));
}

CCurlMulti::~CCurlMulti() {
    // libcurl may report cached connections' sockets as removed while it
    // cleans up, so the epoll set must outlive the multi handle.
    m_multi.reset();
    m_handles.clear();
}

void CCurlMulti::addHandle(CURL* easy, CCurlClient* client) {
    if (!m_handles.emplace(easy, client).second) {
        throw std::runtime_error("The specified handle is already in the multi!");
    }
    // A connection keeps the close function of the handle that opened it
    // and may outlive that handle in the multi's cache; set it every time,
    // since an owner may have reset the handle's options in between.
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &CCurlMulti::CloseSocketFunction);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &CCurlMulti::OpenSocketFunction);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
    CURLMcode code = curl_multi_add_handle(m_multi.get(), easy);
    if (code != CURLM_OK && code != CURLM_ABORTED_BY_CALLBACK) {
        m_handles.erase(easy);
        CurlMulti_Throw(code);
    }
    // A timer callback that failed while adding leaves the transfer added
    // but never driven: complete it now.
    failAbortedHandles();
}

void CCurlMulti::removeHandle(CURL* easy) {
    if (m_handles.erase(easy) == 0) {
        throw std::runtime_error("The specified handle isn't in the multi!");
    }
    CurlMulti_ThrowOnError(curl_multi_remove_handle(m_multi.get(), easy));
}

void CCurlMulti::checkCall(CURLMcode code) {
    if (code == CURLM_ABORTED_BY_CALLBACK) {
        m_callbackFailed = true;
        return;
    }
    CurlMulti_ThrowOnError(code);
}

void CCurlMulti::perform() {
    epoll_event events[kEpollBatch];
    for (int round = 0; round < kMaxPerformRounds; ++round) {
        int count = m_epoll.wait(events, kEpollBatch, 0);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                break;
            }
            throw boost::system::system_error(errno, boost::system::generic_category());
        }
        if (count == 0) {
            break;
        }
        for (int i = 0; i < count; ++i) {
            auto socket = static_cast<curl_socket_t>(static_cast<std::uint32_t>(events[i].data.u64));
            auto watched = m_watched.find(socket);
            if (watched != m_watched.end() && watched->second.parked) {
                // libcurl no longer watches it (the server closed an idle
                // connection, say): stop the readiness repeating.
                unwatchSocket(socket);
                continue;
            }
            CURLMcode code = curl_multi_socket_action(m_multi.get(), socket, CurlFlagsFor(events[i].events), &m_running);
            while (code == CURLM_CALL_MULTI_PERFORM) {
                code = curl_multi_socket_action(m_multi.get(), socket, 0, &m_running);
            }
            checkCall(code);
        }
        if (count < kEpollBatch) {
            break;
        }
    }
    // Always look: a transfer that ends inside the action that started it
    // leaves the running count unchanged.
    notifyHandles();
    failAbortedHandles();
}

void CCurlMulti::timedout() {
    CURLMcode code;
    do {
        code = curl_multi_socket_action(m_multi.get(), CURL_SOCKET_TIMEOUT, 0, &m_running);
    } while (code == CURLM_CALL_MULTI_PERFORM);
    checkCall(code);
    notifyHandles();
    failAbortedHandles();
}

void CCurlMulti::notifyHandles() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE) {
            throw std::runtime_error("Unknown CURLMsg value: " + std::to_string(message->msg));
        }
        auto it = m_handles.find(message->easy_handle);
        if (it == m_handles.end()) {
            throw std::runtime_error("The completed handle isn't in the multi!");
        }
        // The message dies with the handle's removal in notifyDone.
        CURLcode result = message->data.result;
        it->second->notifyDone(result);
    }
}

void CCurlMulti::failAbortedHandles() {
    if (!m_callbackFailed) {
        return;
    }
    m_callbackFailed = false;
    std::vector<CCurlClient*> owners;
    for (const auto& entry : m_handles) {
        owners.push_back(entry.second);
    }
    // Each client owns one handle; notifyDone removes it from the table.
    for (CCurlClient* owner : owners) {
        owner->notifyDone(CURLE_ABORTED_BY_CALLBACK);
    }
}

int CCurlMulti::SocketFunction(CURL* easy, curl_socket_t socket, int what, void* user, void* socketData) {
    if (!user) {
        return 0;
    }
    return static_cast<CCurlMulti*>(user)->socketFunction(easy, socket, what, socketData != nullptr);
}

int CCurlMulti::CloseSocketFunction(void* user, curl_socket_t socket) {
    if (user) {
        static_cast<CCurlMulti*>(user)->unwatchSocket(socket);
    }
    return ::close(socket);
}

curl_socket_t CCurlMulti::OpenSocketFunction(void* user, curlsocktype, struct curl_sockaddr* address) {
    const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
    if (socket != CURL_SOCKET_BAD && user) {
        static_cast<CCurlMulti*>(user)->adoptNumber(socket);
    }
    return socket;
}

void CCurlMulti::adoptNumber(curl_socket_t socket) {
    auto watched = m_watched.find(socket);
    if (watched == m_watched.end()) {
        return;
    }
    // A parked watch is one libcurl asked to drop: it asks afresh.
    if (watched->second.parked) {
        m_watched.erase(watched);
        return;
    }
    if (std::optional<int> error = m_epoll.addFd(socket, watched->second.events)) {
        syslog(LOG_ERR, "CCurlMulti::adoptNumber -- error %d watching fd %d in epoll %p", *error, socket,
               static_cast<void*>(&m_epoll));
        m_watched.erase(watched);
    }
}

int CCurlMulti::socketFunction(CURL*, curl_socket_t socket, int what, bool known) {
    if (what == CURL_POLL_REMOVE) {
        // Left in the epoll set: the next transfer on this connection is
        // likely to watch it for the same events.
        auto watched = m_watched.find(socket);
        if (watched != m_watched.end()) {
            watched->second.parked = true;
        }
        return 0;
    }
    if (what == CURL_POLL_NONE) {
        return 0;
    }
    if (!known) {
        CURLMcode assigned = curl_multi_assign(m_multi.get(), socket, reinterpret_cast<void*>(1));
        if (assigned != CURLM_OK) {
            syslog(LOG_ERR, "CCurlMulti::socketFunction -- curl_multi_assign fd %d: %s", socket,
                   curl_multi_strerror(assigned));
            m_callbackFailed = true;
            return -1;
        }
    }
    if (std::optional<int> error = watchSocket(socket, EpollEventsFor(what))) {
        syslog(LOG_ERR, "CCurlMulti::socketFunction -- error %d watching fd %d in epoll %p", *error, socket,
               static_cast<void*>(&m_epoll));
        m_callbackFailed = true;
        return -1;
    }
    return 0;
}

std::optional<int> CCurlMulti::watchSocket(curl_socket_t socket, unsigned events) {
    auto watched = m_watched.find(socket);
    if (watched == m_watched.end()) {
        std::optional<int> error = m_epoll.addFd(socket, events);
        if (!error) {
            m_watched.emplace(socket, SWatchedSocket{events, false});
        }
        return error;
    }
    watched->second.parked = false;
    if (watched->second.events == events) {
        return std::nullopt;
    }
    std::optional<int> error = m_epoll.modFd(socket, events);
    if (error && *error == ENOENT) {
        // Closed without passing through CloseSocketFunction (the set drops
        // a closed socket): this number is a new socket.
        error = m_epoll.addFd(socket, events);
    }
    if (error) {
        m_watched.erase(watched);
        return error;
    }
    watched->second.events = events;
    return std::nullopt;
}

void CCurlMulti::unwatchSocket(curl_socket_t socket) {
    if (m_watched.erase(socket) == 0) {
        return;
    }
    std::optional<int> error = m_epoll.rmFd(socket);
    if (error && *error != EBADF && *error != ENOENT) {
        syslog(LOG_WARNING, "CCurlMulti::socketFunction -- error %d trying to remove epoll %p fd %d", *error,
               static_cast<void*>(&m_epoll), socket);
    }
}

// ---- CCurlClient

CCurlClient::CCurlClient(const SCurlGlobals& globals, std::shared_ptr<CCurlMulti> multi)
    : m_easy(globals.createHandle()), m_multi(std::move(multi)) {
    if (!m_easy) {
        throw std::runtime_error("Easy handle failed to initialize!");
    }
}

CCurlClient::~CCurlClient() {
    if (!m_pending) {
        return;
    }
    try {
        cancelAll();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "CCurlClient::~CCurlClient -- cancelling the pending transfer: %s", e.what());
    }
}

void CCurlClient::activate(const Completion& done) {
    bool wasPending = static_cast<bool>(m_pending);
    m_pending = std::make_shared<Completion>(done);
    if (wasPending) {
        return;
    }
    try {
        m_multi->addHandle(m_easy.get(), this);
    } catch (...) {
        m_pending.reset();  // not started: the caller reports the failure
        throw;
    }
}

unsigned long CCurlClient::getNextXfer() const {
    return m_pending ? m_counter + 1 : m_counter;
}

bool CCurlClient::cancel(unsigned long number) {
    if (!m_pending || number != m_counter) {
        return false;
    }
    finish(std::nullopt);
    return true;
}

void CCurlClient::cancelAll() {
    if (m_pending) {
        cancel(m_counter);
    }
}

void CCurlClient::notifyDone(CURLcode result) {
    if (!m_pending) {
        throw std::runtime_error("Curl xfer completed without callback!");
    }
    ++m_counter;
    finish(result);
}

void CCurlClient::finish(std::optional<CURLcode> result) {
    // The completion is taken before the handle leaves the multi: a removal
    // that throws must not lose it, or whoever waits for it (the HTTP
    // client's destructor) would wait for ever.
    std::shared_ptr<Completion> done = std::move(m_pending);
    m_pending.reset();
    std::exception_ptr removal;
    try {
        m_multi->removeHandle(m_easy.get());
    } catch (...) {
        removal = std::current_exception();
    }
    // The completion may start the next transfer or release this client,
    // so nothing of this client is touched after it.
    (*done)(result);
    if (removal) {
        std::rethrow_exception(removal);
    }
}

std::string CCurlClient::uriEncode(const char* text, int length) {
    return UriEncode(m_easy.get(), text, length);
}

std::string CCurlClient::uriDecode(const char* text, int length) {
    return UriDecode(m_easy.get(), text, length);
}

} // namespace handler_impl
} // namespace kestrel
