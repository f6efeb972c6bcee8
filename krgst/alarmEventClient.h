// CAlarmEventClient: follows one alarm input of a camera of the family over
// its event CGI, "cgi-bin/event?alarm_input=N", on a thread of its own.
// It asks for the held-open form first ("&mode=push"): a multipart stream
// whose parts each carry the input's state ("ok","1", active; "ok","0",
// inactive), a part per change and the state repeated while nothing
// changes. A camera that answers that request plainly (one answer, not
// multipart) only answers plainly: the client then asks again every poll
// period. Credentials go as Basic or Digest, as the camera asks.
//
// Every wait is bounded: a connection within kConnectTimeout, a plain
// answer within kRequestTimeout, a held-open stream (its answer too)
// silent for kHeldSilence is given up. After a failure the client tries again after
// 0.5, 1, 2 and then every 4 s (kMaxBackOff); a held-open stream that ends
// after delivering is asked for again at once. stop() returns within a
// poll round (the worker is woken, not waited out), except while a host
// name is being resolved.
//
// Threads: start(), stop() and the destructor on one thread (the element's
// state changes); the listener's functions run on the client's thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace kestrel {
namespace gst {

class CAlarmEventClient {
public:
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};
    static constexpr std::chrono::milliseconds kRequestTimeout{3000};
    static constexpr std::chrono::seconds kHeldSilence{5};
    static constexpr std::chrono::milliseconds kFirstBackOff{500};
    static constexpr std::chrono::milliseconds kMaxBackOff{4000};

    // The contact states as the event source reports them.
    static constexpr int kInactive = 1;
    static constexpr int kActive = 2;

    struct STarget {
        std::string address;  // HOST or HOST:PORT; an IPv6 host bare or in brackets
        std::string user;
        std::string password;
        int input = 1;        // the camera's number of the alarm input
        std::chrono::milliseconds pollPeriod{100};
    };

    // What kind of failure a trouble is.
    enum class ETrouble {
        Unreachable,      // no connection, or no answer in time
        CredentialsRefused,
        NoSuchInput,      // the camera has no such alarm input
        Silent,           // a held-open stream stopped sending
        BadAnswer,        // an answer without a state, another HTTP status
    };

    struct SListener {
        // The state the camera answered (kInactive or kActive), every time
        // it answers: the caller tells changes.
        std::function<void(int state)> onState;
        // The first failure after the camera answered (or since the start),
        // with its cause in words; the client keeps trying.
        std::function<void(ETrouble kind, const std::string& cause)> onTrouble;
        // The camera answers for the first time (`first`), or again after
        // a failure: `held` on a held-open stream, not when polled.
        std::function<void(bool held, bool first)> onAnswering;
    };

    CAlarmEventClient(STarget target, SListener listener);
    ~CAlarmEventClient();
    CAlarmEventClient(const CAlarmEventClient&) = delete;
    CAlarmEventClient& operator=(const CAlarmEventClient&) = delete;

    // Starts the client's thread; does nothing when it runs.
    void start();
    // Ends the requests and joins the thread.
    void stop();

    // The event URL for `target`, plain or asking for the held-open form.
    static std::string eventUrl(const STarget& target, bool held);
    // The state a plain answer or a part carries ("ok","1", or "ok","0",);
    // 0 when it carries none.
    static int stateOfAnswer(const std::string& text);

private:
    struct SWorker;

    STarget m_target;
    SListener m_listener;
    std::unique_ptr<SWorker> m_worker;
    std::thread m_thread;
};

} // namespace gst
} // namespace kestrel
