// libcurl multi driver: the process-wide libcurl set-up, a multi handle whose
// sockets live in an epoll set, and the easy-handle owner that carries one
// transfer at a time.
//
// Every call into a multi handle (adding, removing, socket actions, reading
// finished transfers) must run on the one strand that drives it (see
// CAsioCurlState); completion functions run there too. No C++ exception
// leaves a libcurl callback: a failing callback returns libcurl's error code
// and the transfer completes with an error instead.
#pragma once

#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "handlerkit/dhiEpoll.h"
#include "handlerkit/dhiErrorCategory.h"

namespace kestrel {
namespace handler_impl {

struct SCurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasyPtr = std::unique_ptr<CURL, SCurlEasyDeleter>;

struct SCurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMultiPtr = std::unique_ptr<CURLM, SCurlMultiDeleter>;

// libcurl's global state; one instance, built on first use (GetCurlGlobals).
struct SCurlGlobals {
    SCurlGlobals();
    ~SCurlGlobals();
    SCurlGlobals(const SCurlGlobals&) = delete;
    SCurlGlobals& operator=(const SCurlGlobals&) = delete;

    CURLM* createMulti() const { return curl_multi_init(); }
    CURL* createHandle() const { return curl_easy_init(); }
};

const SCurlGlobals& GetCurlGlobals();

class CCurlClient;

// A multi handle and the epoll set holding the sockets libcurl asks to
// watch. Owned through shared pointers by its driver state and its clients;
// used only on the driver's strand.
class CCurlMulti {
public:
    explicit CCurlMulti(const SCurlGlobals& globals);
    ~CCurlMulti();

    CCurlMulti(const CCurlMulti&) = delete;
    CCurlMulti& operator=(const CCurlMulti&) = delete;

    CURLM* get() const { return m_multi.get(); }
    int getFd() const { return m_epoll.getFd(); }

    void addHandle(CURL* easy, CCurlClient* client);
    void removeHandle(CURL* easy);

    // Drives libcurl for the sockets that are ready, then hands finished
    // transfers to their owners.
    void perform();
    // Runs libcurl's timeout action, then hands finished transfers over.
    void timedout();
    // Hands every finished transfer to its owner's notifyDone.
    void notifyHandles();

    // A libcurl callback of this multi failed: libcurl aborts every
    // transfer of the multi, and the driver completes them after the call
    // that ran the callback returns.
    void noteCallbackFailure() { m_callbackFailed = true; }

    // CURLMOPT_SOCKETFUNCTION
    static int SocketFunction(CURL* easy, curl_socket_t socket, int what, void* user, void* socketData);
    // CURLOPT_CLOSESOCKETFUNCTION, set on every handle this multi drives:
    // takes the socket out of the epoll set before closing it, so that a new
    // socket given the same number is added afresh.
    static int CloseSocketFunction(void* user, curl_socket_t socket);
    // CURLOPT_OPENSOCKETFUNCTION, set beside it: opens the socket as libcurl
    // would, then lets it take over the watch of an earlier socket of the
    // same number (see adoptNumber).
    static curl_socket_t OpenSocketFunction(void* user, curlsocktype purpose, struct curl_sockaddr* address);

private:
    // A socket in the epoll set: the events it is watched for, and whether
    // libcurl has stopped watching it (an idle cached connection).
    struct SWatchedSocket {
        unsigned events = 0;
        bool parked = false;
    };

    int socketFunction(CURL* easy, curl_socket_t socket, int what, bool known);
    std::optional<int> watchSocket(curl_socket_t socket, unsigned events);
    // A new socket carries the number of one that libcurl closed without
    // passing through CloseSocketFunction (it does so for a socket still
    // connecting when its transfer is cancelled, reporting no removal
    // either). The kernel has
    // dropped the old socket from the epoll set, while libcurl may still
    // count its watch as set and never ask again for the new socket of the
    // same number: the new socket takes over the watch.
    void adoptNumber(curl_socket_t socket);
    void unwatchSocket(curl_socket_t socket);
    // Checks a multi call's result; a callback's abort is not thrown but
    // reported through the transfers.
    void checkCall(CURLMcode code);
    void failAbortedHandles();

    CurlMultiPtr m_multi;
    CEpoll m_epoll;
    int m_running = 0;
    std::map<CURL*, CCurlClient*> m_handles;
    // Every socket in the epoll set. A socket libcurl stops watching stays
    // in the set until it is reused, reported ready or closed, and a watch
    // that asks for the events already set costs no system call: a transfer
    // on a kept-alive connection then needs no epoll_ctl at all.
    std::unordered_map<curl_socket_t, SWatchedSocket> m_watched;
    bool m_callbackFailed = false;
};

// Owner of one easy handle, carrying at most one transfer. The transfer
// number counts completed transfers; a pending transfer carries the current
// count. Used on the driver's strand, except for setting options while idle.
class CCurlClient {
public:
    using Completion = std::function<void(std::optional<CURLcode>)>;

    CCurlClient(const SCurlGlobals& globals, std::shared_ptr<CCurlMulti> multi);
    // Cancels a pending transfer (its completion sees the cancellation).
    ~CCurlClient();

    CCurlClient(const CCurlClient&) = delete;
    CCurlClient& operator=(const CCurlClient&) = delete;

    CURL* get() const { return m_easy.get(); }
    CURL* operator*() const { return m_easy.get(); }

    // Starts the transfer whose options are set: `done` is called once with
    // libcurl's result, or with nothing when cancelled. When the handle
    // cannot be added this throws, nothing stays pending and `done` is not
    // called.
    void activate(const Completion& done);
    unsigned long getNextXfer() const;
    static unsigned long GetBadXferNum() { return ~0UL; }
    // Cancels the pending transfer when it carries `number`: its completion
    // is called with nothing. When removing the handle from the multi
    // throws, the completion is still called, then the error rethrown.
    bool cancel(unsigned long number);
    void cancelAll();
    // Called by the multi when libcurl reports the transfer done; the
    // completion gets `result`, also when removing the handle throws.
    void notifyDone(CURLcode result);

    // curl_easy_setopt, throwing boost::system::system_error on failure.
    template <class T>
    void setopt_throw(CURLoption option, T value) {
        Curl_ThrowOnError(curl_easy_setopt(m_easy.get(), option, value));
    }

    std::string uriEncode(const char* text, int length);
    std::string uriDecode(const char* text, int length);

private:
    // Ends the pending transfer: takes its completion, removes the handle
    // from the multi and calls the completion with `result`, also when the
    // removal throws (which is rethrown after the completion ran).
    void finish(std::optional<CURLcode> result);

    CurlEasyPtr m_easy;
    std::shared_ptr<CCurlMulti> m_multi;
    unsigned long m_counter = 0;
    std::shared_ptr<Completion> m_pending;
};

} // namespace handler_impl
} // namespace kestrel
