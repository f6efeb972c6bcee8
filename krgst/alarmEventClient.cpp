/*
 * Watches one alarm input of a camera over HTTP and reports its state to a listener from a thread
 * of its own. start() creates an SWorker and a thread running SWorker::run. The worker first asks
 * cgi-bin/event for a held-open multipart stream and, once the camera answers that request plainly
 * with a state, switches for good to one plain request per poll period. Each request goes through
 * perform on one reused easy handle inside a multi handle, whose write callback feeds onWrite,
 * onPart and answered. troubleOf turns each outcome into at most one trouble, and answered and
 * trouble keep a health state so the listener hears each change once. stop() sets the stopping
 * flag, wakes the poll and joins the thread before the worker is destroyed.
 */
#include "krgst/alarmEventClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "krgst/multipartPartReader.h"

namespace kestrel {
namespace gst {

namespace {

// The most a plain answer may hold; the family's is a dozen bytes.
constexpr std::size_t kMaxPlainAnswer = 4096;
// How long one poll of the multi handle may wait without being woken.
constexpr int kPollRoundMs = 1000;

struct SCurlEasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using CurlEasyPtr = std::unique_ptr<CURL, SCurlEasyCleanup>;

// "HOST:PORT" with an IPv6 host in brackets, as a URL's authority wants it.
std::string authorityOf(const std::string& address) {
    const bool bareIpv6 = address.find(':') != address.rfind(':') && address.find('[') == std::string::npos;
    return bareIpv6 ? "[" + address + "]" : address;
}

} // namespace

// The worker: the libcurl multi handle and the loop that runs on the
// client's thread.
struct CAlarmEventClient::SWorker {
    SWorker(const STarget& target, const SListener& listener) : target(target), listener(listener) {
        // Created once per worker; every request of this worker runs inside it, and wake() and
        // pause() poll it too.
        multi = curl_multi_init();
    }
    ~SWorker() {
        // The easy handle is cleaned up before the multi handle; perform has already removed it
        // from the multi handle before returning.
        easy.reset();
        curl_multi_cleanup(multi);
    }

    // What one request brought.
    struct SOutcome {
        CURLcode code = CURLE_OK;
        long status = 0;
        bool multipart = false;
        unsigned parts = 0;      // parts with a state
        std::string plain;       // the body of a plain answer
        std::string badPart;     // the first part without a state
        bool notMultipart = false;  // the stream broke its framing
        std::string error;       // libcurl's text of a failure
    };

    // One request in flight, seen by the libcurl callbacks.
    struct STransfer {
        SWorker* worker = nullptr;
        CURL* easy = nullptr;
        SOutcome outcome;
        // When bytes last came (or the request started): a held-open
        // stream silent for kHeldSilence is given up.
        std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();
        // Set on the first chunk of a body, so the status and content type are read once per
        // request.
        bool decided = false;
        // Engaged only for a 200 answer whose content type names a boundary.
        std::optional<CMultipartPartReader> reader;
    };

    void run();
    void wake() { curl_multi_wakeup(multi); }
    // One request; false when stopped meanwhile.
    bool perform(bool held, SOutcome& outcome);
    void configure(CURL* easy, bool held, STransfer& transfer, char* errorText);
    // Waits `delay` or until stopped; false when stopped.
    bool pause(std::chrono::milliseconds delay);
    void answered(int state, bool held);
    void trouble(ETrouble kind, const std::string& cause);
    // The trouble an outcome tells, or nothing when it brought a state.
    std::optional<std::pair<ETrouble, std::string>> troubleOf(const SOutcome& outcome, bool held) const;

    // CURLOPT_WRITEFUNCTION
    static size_t onWrite(char* data, size_t size, size_t count, void* transfer);
    void onPart(STransfer& transfer, const std::string& body);

    const STarget target;
    const SListener listener;
    CURLM* multi = nullptr;
    // One handle for every request: a camera polled every period keeps its
    // connection and its Digest nonce, one request per poll.
    CurlEasyPtr easy;
    // Written by stop() on the caller's thread and read by the worker thread, including inside the
    // libcurl callbacks.
    std::atomic<bool> stopping{false};
    enum class EHealth { Starting, Answering, Trouble };
    EHealth health = EHealth::Starting;
    bool plainOnly = false;  // the camera answered the held-open request plainly
};

CAlarmEventClient::CAlarmEventClient(STarget target, SListener listener)
    : m_target(std::move(target)), m_listener(std::move(listener)) {}

CAlarmEventClient::~CAlarmEventClient() {
    stop();
}

void CAlarmEventClient::start() {
    // A second start() while the thread runs does nothing.
    if (m_thread.joinable())
        return;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    m_worker = std::make_unique<SWorker>(m_target, m_listener);
    // The thread gets a raw pointer while m_worker keeps owning the worker; m_worker is reset only
    // after join, so the pointer stays valid for the thread's whole life.
    m_thread = std::thread([worker = m_worker.get()] { worker->run(); });
}

void CAlarmEventClient::stop() {
    if (!m_thread.joinable())
        return;
    m_worker->stopping = true;
    // Breaks a curl_multi_poll in perform or pause, so the thread sees the flag without waiting
    // out its poll round.
    m_worker->wake();
    m_thread.join();
    m_worker.reset();
}

std::string CAlarmEventClient::eventUrl(const STarget& target, bool held) {
    return "http://" + authorityOf(target.address) + "/cgi-bin/event?alarm_input=" + std::to_string(target.input) +
           (held ? "&mode=push" : "");
}

int CAlarmEventClient::stateOfAnswer(const std::string& text) {
    const std::string marker = "\"ok\",\"";
    const std::size_t at = text.find(marker);
    // Needs the marker, then one state character, then a closing quote. In ["ok","1"] the marker
    // starts at 1, the state is at 7 and the quote at 8, giving kActive. Any other character, a
    // missing quote or no marker gives 0, and only the first marker counts.
    if (at == std::string::npos || at + marker.size() + 1 >= text.size() || text[at + marker.size() + 1] != '"')
        return 0;
    switch (text[at + marker.size()]) {
    case '1':
        return kActive;
    case '0':
        return kInactive;
    default:
        return 0;
    }
}

void CAlarmEventClient::SWorker::run() {
    std::chrono::milliseconds backOff = kFirstBackOff;
    while (!stopping) {
        // Held-open requests continue until plainOnly is set, which nothing clears.
        const bool held = !plainOnly;
        SOutcome outcome;
        if (!perform(held, outcome))
            return;
        const bool gotPlainAnswer = outcome.status == 200 && !outcome.multipart;
        if (held && gotPlainAnswer && stateOfAnswer(outcome.plain) != 0)
            plainOnly = true;  // from now on, a request every poll period
        // Plain answers with a state reach the listener in either mode, reported as not held.
        if (gotPlainAnswer && stateOfAnswer(outcome.plain) != 0)
            answered(stateOfAnswer(outcome.plain), false);
        const auto failed = troubleOf(outcome, held);
        if (failed)
            trouble(failed->first, failed->second);
        // A plain answer with a state yields no trouble, so it waits one poll period.
        std::chrono::milliseconds wait{0};
        if (gotPlainAnswer && !failed) {
            wait = target.pollPeriod;
            backOff = kFirstBackOff;
        } else if (outcome.parts > 0) {
            // A stream that delivered is asked for again at once.
            backOff = kFirstBackOff;
        } else {
            // Back-off goes kFirstBackOff, twice that, four times that and so on, capped at
            // kMaxBackOff. Any answer that brought a state resets it.
            wait = backOff;
            backOff = std::min(backOff * 2, std::chrono::milliseconds(kMaxBackOff));
        }
        // A zero wait still goes through pause, which returns at once unless stopping.
        if (!pause(wait))
            return;
    }
}

bool CAlarmEventClient::SWorker::perform(bool held, SOutcome& outcome) {
    // Created on the first request and kept for all later ones; after a failed creation, the next
    // request tries again.
    if (!easy)
        easy.reset(curl_easy_init());
    if (!easy) {
        outcome.code = CURLE_FAILED_INIT;
        outcome.error = "libcurl cannot make a request";
        // The failure comes back as an outcome with status 0 and CURLE_FAILED_INIT, which
        // troubleOf reports as unreachable, and run retries after back-off.
        return true;
    }
    STransfer transfer;
    transfer.worker = this;
    transfer.easy = easy.get();
    char errorText[CURL_ERROR_SIZE] = "";
    // configure points the handle's write data and error buffer at transfer and errorText on this
    // frame.
    configure(easy.get(), held, transfer, errorText);
    curl_multi_add_handle(multi, easy.get());
    bool done = false;
    while (!done && !stopping) {
        int running = 0;
        // The write callback, and through it onPart and the listener, runs inside this call on
        // this thread.
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            // Only the completion of this handle ends the loop; its result becomes the outcome
            // code.
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
                transfer.outcome.code = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        // libcurl's low-speed check averages over seconds of history: the
        // silence of a held-open stream is timed here, to the bound.
        const auto silent = std::chrono::steady_clock::now() - transfer.lastData;
        // lastData starts at the moment the transfer is made, so a held-open request that never
        // sends a byte also times out here.
        if (held && silent >= kHeldSilence) {
            transfer.outcome.code = CURLE_OPERATION_TIMEDOUT;
            std::snprintf(errorText, CURL_ERROR_SIZE, "nothing came for %lld s",
                          static_cast<long long>(kHeldSilence.count()));
            break;
        }
        // The extra millisecond makes the poll wake just after the bound rather than a moment
        // before it, when silent would still be short of it; a plain request ignores this value.
        const auto untilSilent =
            std::chrono::duration_cast<std::chrono::milliseconds>(kHeldSilence - silent).count() + 1;
        // Socket activity or a wake() from stop ends the poll early.
        curl_multi_poll(multi, nullptr, 0,
                        static_cast<int>(held ? std::min<long long>(untilSilent, kPollRoundMs) : kPollRoundMs),
                        nullptr);
    }
    // The status stays 0 when no response header arrived.
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &transfer.outcome.status);
    // Removing the handle lets the next perform add it again.
    curl_multi_remove_handle(multi, easy.get());
    // The buffer and the transfer live on this frame only.
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, nullptr);
    // The text in errorText, whether from libcurl or the silence check above, wins over the
    // generic text for the code.
    transfer.outcome.error = errorText[0] != '\0' ? errorText : curl_easy_strerror(transfer.outcome.code);
    outcome = std::move(transfer.outcome);
    // False when stop came during the request; the outcome is filled in either case.
    return !stopping;
}

void CAlarmEventClient::SWorker::configure(CURL* easy, bool held, STransfer& transfer, char* errorText) {
    const std::string url = eventUrl(target, held);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts on this worker thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    // libcurl picks Basic or Digest according to what the camera offers.
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    curl_easy_setopt(easy, CURLOPT_USERNAME, target.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, target.password.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kConnectTimeout.count()));
    // A held-open stream has no end: what bounds it is silence (perform
    // times it).
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, held ? 0L : static_cast<long>(kRequestTimeout.count()));
    // onWrite gets &transfer as its last argument.
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &SWorker::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
}

size_t CAlarmEventClient::SWorker::onWrite(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<STransfer*>(context);
    SOutcome& outcome = transfer.outcome;
    const size_t bytes = size * count;
    transfer.lastData = std::chrono::steady_clock::now();
    // The first chunk decides the answer's kind: only a 200 status with a content type naming a
    // boundary is treated as multipart.
    if (!transfer.decided) {
        transfer.decided = true;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &outcome.status);
        const char* type = nullptr;
        curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_TYPE, &type);
        if (outcome.status == 200 && type != nullptr) {
            if (auto boundary = CMultipartPartReader::boundaryOf(type)) {
                transfer.reader.emplace(*boundary);
                outcome.multipart = true;
            }
        }
    }
    // Bodies of non-200 answers are consumed and dropped; once stopping, returning 0 makes libcurl
    // abort the transfer with a write error.
    if (outcome.status != 200 || transfer.worker->stopping)
        return transfer.worker->stopping ? 0 : bytes;
    if (!outcome.multipart) {
        // A plain answer longer than kMaxPlainAnswer aborts the transfer the same way. Its code is
        // then not CURLE_OK, so troubleOf reports the request as failed.
        if (outcome.plain.size() + bytes > kMaxPlainAnswer)
            return 0;
        outcome.plain.append(data, bytes);
        return bytes;
    }
    // feed calls onPart for each complete part during this call; false means the bytes break the
    // announced framing.
    const bool framed = transfer.reader->feed(
        data, bytes, [&transfer](const std::string& body) { transfer.worker->onPart(transfer, body); });
    if (!framed) {
        outcome.notMultipart = true;
        return 0;
    }
    return bytes;
}

void CAlarmEventClient::SWorker::onPart(STransfer& transfer, const std::string& body) {
    const int state = stateOfAnswer(body);
    // Parts without a state are not counted; only the first of them is kept, for troubleOf.
    if (state == 0) {
        if (transfer.outcome.badPart.empty())
            transfer.outcome.badPart = body;
        return;
    }
    ++transfer.outcome.parts;
    // States reach the listener as each part completes, from inside curl_multi_perform.
    answered(state, true);
}

void CAlarmEventClient::SWorker::answered(int state, bool held) {
    // onAnswering fires on each change into Answering, with first true only when coming from
    // Starting and false after a trouble. onState fires for every state.
    if (health != EHealth::Answering) {
        const bool first = health == EHealth::Starting;
        health = EHealth::Answering;
        if (listener.onAnswering)
            listener.onAnswering(held, first);
    }
    if (listener.onState)
        listener.onState(state);
}

void CAlarmEventClient::SWorker::trouble(ETrouble kind, const std::string& cause) {
    // Only the first trouble after the start or after an answer reaches the listener; later ones
    // are dropped until answered sets the health again.
    if (health == EHealth::Trouble)
        return;
    health = EHealth::Trouble;
    if (listener.onTrouble)
        listener.onTrouble(kind, cause);
}

std::optional<std::pair<CAlarmEventClient::ETrouble, std::string>> CAlarmEventClient::SWorker::troubleOf(
    const SOutcome& outcome, bool held) const {
    const std::string camera = "the camera at " + target.address;
    const std::string input = std::to_string(target.input);
    // The checks run in order, so a 401 is reported as refused credentials whatever the body or
    // the libcurl code.
    if (outcome.status == 401)
        return std::make_pair(ETrouble::CredentialsRefused, camera + " refused the credentials (HTTP 401)");
    if (outcome.status != 0 && outcome.status != 200)
        return std::make_pair(ETrouble::BadAnswer,
                              camera + " answered HTTP " + std::to_string(outcome.status) + " to cgi-bin/event");
    if (outcome.notMultipart)
        return std::make_pair(ETrouble::BadAnswer, camera + " sent an event stream that is not multipart as announced");
    // A stream whose parts all lacked a state counts as a missing input when the first such part
    // contains "error", and as a bad answer otherwise.
    if (outcome.multipart && !outcome.badPart.empty() && outcome.parts == 0)
        return std::make_pair(outcome.badPart.find("\"error\"") != std::string::npos ? ETrouble::NoSuchInput
                                                                                     : ETrouble::BadAnswer,
                              camera + " sent no state for alarm input " + input + ": " + outcome.badPart);
    // Only a plain 200 answer that completed is judged by its body here; a plain answer cut off by
    // an error falls through to the libcurl code below.
    if (outcome.status == 200 && !outcome.multipart && outcome.code == CURLE_OK) {
        if (stateOfAnswer(outcome.plain) != 0)
            return std::nullopt;
        if (outcome.plain.find("\"error\",\"unknown\"") != std::string::npos)
            return std::make_pair(ETrouble::NoSuchInput, camera + " has no alarm input " + input);
        return std::make_pair(ETrouble::BadAnswer,
                              camera + " answered without a state for alarm input " + input + ": " + outcome.plain);
    }
    switch (outcome.code) {
    case CURLE_OK:
        // A held-open stream the camera ended: asked for again, at once
        // when it had delivered.
        if (outcome.parts == 0)
            return std::make_pair(ETrouble::BadAnswer, camera + " ended its event stream before sending a state");
        return std::nullopt;
    case CURLE_OPERATION_TIMEDOUT:
        // Silence is reported as Silent only on a stream that was announced as multipart; a held
        // request that timed out before any answer counts as unreachable.
        if (held && outcome.multipart)
            return std::make_pair(ETrouble::Silent, "no event data from " + camera + " for " +
                                                        std::to_string(kHeldSilence.count()) + " s");
        return std::make_pair(ETrouble::Unreachable, "no answer from " + camera + ": " + outcome.error);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
        return std::make_pair(ETrouble::Unreachable, "no connection to " + camera + ": " + outcome.error);
    default:
        return std::make_pair(ETrouble::Unreachable, "the event request to " + camera + " failed: " + outcome.error);
    }
}

bool CAlarmEventClient::SWorker::pause(std::chrono::milliseconds delay) {
    // The deadline is fixed on entry. Each poll waits at most kPollRoundMs and a wake() ends it
    // early, after which the flag and the time left are checked again.
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!stopping) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return true;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left.count(), kPollRoundMs)),
                        nullptr);
    }
    return false;
}

} // namespace gst
} // namespace kestrel
