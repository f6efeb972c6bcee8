// Throughput of the asynchronous HTTP client: completed small GET transfers
// per second with 1, 8 and 64 clients in flight against a local keep-alive
// server, side by side with a plain single-threaded libcurl multi loop over
// the same server (the practical limit of this design).
//
// The server is a minimal epoll loop on its own thread answering every
// request with a fixed 2-byte body, so that the comparison measures the
// clients. The two sides take turns, kRepeats runs each of the given
// length; each line prints the medians and the range of the per-pair ratios,
// since a shared machine makes single runs noisier than the difference.
//
// Usage: async_http_bench [--threads N] [--seconds S] [--clients N]
//        [--only ours|raw] [--verbose]   (the last three are for profiling)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include "handlerkit/dhiAsioTimer.h"
#include "handlerkit/dhiAsyncHttpClient.h"
#include "handlerkit/dhiErrorCategory.h"

using namespace kestrel::handler_impl;
using Clock = std::chrono::steady_clock;

namespace {

const int kClientCounts[] = {1, 8, 64};
const int kRepeats = 8;
const double kDefaultRunSeconds = 0.5;
const double kWarmupSeconds = 0.2;
const std::size_t kDefaultWorkerThreads = 1;
// How long MeasureOurs waits, after setting stop, for the transfers still in flight to end before
// it exits the process with status 1.
const std::chrono::seconds kDrainTimeout(10);
// Content-Length 2 matches the body "ok"; serve appends it without the terminating NUL (sizeof
// minus 1).
const char kResponse[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok";
const char kPath[] = "/small";

// Any failed call it guards ends the process with perror's errno text, so no numbers are printed
// from a broken setup.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::perror(what);
        std::exit(1);
    }
}

// Keep-alive HTTP server on loopback: one thread, level-triggered epoll,
// requests without bodies, one fixed answer per request.
class CBenchServer {
public:
    // Port 0 from the zeroed address lets the kernel pick a free loopback port, which getsockname
    // reads back. The listener and the stop eventfd are registered with epoll before the serving
    // thread starts.
    CBenchServer() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        Check(m_listen >= 0, "socket");
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        Check(bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
        // The backlog of 256 is larger than the biggest default client count, 64.
        Check(listen(m_listen, 256) == 0, "listen");
        socklen_t length = sizeof addr;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &length);
        m_port = ntohs(addr.sin_port);
        m_epoll = epoll_create1(0);
        m_stop = eventfd(0, EFD_NONBLOCK);
        watch(m_listen, EPOLLIN);
        watch(m_stop, EPOLLIN);
        m_thread = std::thread([this] { run(); });
    }
    // The eventfd write wakes epoll_wait and run() returns, so the join finishes before any
    // descriptor is closed under the serving thread.
    ~CBenchServer() {
        std::uint64_t one = 1;
        Check(write(m_stop, &one, sizeof one) == sizeof one, "write");
        m_thread.join();
        for (auto& entry : m_connections) {
            close(entry.first);
        }
        close(m_listen);
        close(m_stop);
        close(m_epoll);
    }
    std::uint16_t port() const { return m_port; }

private:
    // in keeps bytes that do not yet end a request header; out keeps responses the socket has not
    // taken yet.
    struct SConnection {
        std::string in;
        std::string out;
    };

    // The descriptor itself is the epoll user data, which run() compares against the listener and
    // the stop eventfd; op lets serve switch an existing registration between read and read-write.
    void watch(int fd, unsigned events, int op = EPOLL_CTL_ADD) {
        epoll_event event{};
        event.events = events;
        event.data.fd = fd;
        epoll_ctl(m_epoll, op, fd, &event);
    }

    // Waits with no timeout; with level triggering a socket with unread input stays reported until
    // serve drains it.
    void run() {
        epoll_event events[128];
        for (;;) {
            int count = epoll_wait(m_epoll, events, 128, -1);
            for (int i = 0; i < count; ++i) {
                int fd = events[i].data.fd;
                // Returning leaves the rest of this batch unhandled; the destructor closes all
                // remaining connections.
                if (fd == m_stop) {
                    return;
                }
                if (fd == m_listen) {
                    accept();
                } else {
                    serve(fd, events[i].events);
                }
            }
        }
    }

    // Loops until accept4 fails, typically with EAGAIN on the nonblocking listener, since one
    // readiness report can cover several pending connections. TCP_NODELAY keeps Nagle's algorithm
    // from holding back the small answers.
    void accept() {
        int fd;
        while ((fd = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
            int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // operator[] creates the empty buffers for the new descriptor.
            m_connections[fd];
            watch(fd, EPOLLIN);
        }
    }

    // Leaves epoll before closing, since the next accept may return the same descriptor number,
    // and removes its buffers.
    void drop(int fd) {
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        m_connections.erase(fd);
    }

    void serve(int fd, unsigned events) {
        SConnection& c = m_connections[fd];
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) {
            char buffer[16384];
            ssize_t n;
            // Stops on 0 (peer closed) or on a negative result, normally EAGAIN once the socket is
            // drained.
            while ((n = read(fd, buffer, sizeof buffer)) > 0) {
                c.in.append(buffer, static_cast<std::size_t>(n));
            }
            // c refers to the erased entry after drop, hence the immediate return.
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                drop(fd);
                return;
            }
            std::size_t end;
            // Requests have no body, so each header terminator is one request: two pipelined
            // requests in one read get two answers in order, and a partial header waits in in for
            // more bytes.
            while ((end = c.in.find("\r\n\r\n")) != std::string::npos) {
                c.in.erase(0, end + 4);
                c.out.append(kResponse, sizeof kResponse - 1);
            }
        }
        // pending notes whether output existed before this write.
        bool pending = !c.out.empty();
        if (pending) {
            ssize_t n = write(fd, c.out.data(), c.out.size());
            if (n > 0) {
                c.out.erase(0, static_cast<std::size_t>(n));
            }
        }
        // Re-registers only if this call emptied the output or it was woken by EPOLLOUT, choosing
        // EPOLLIN|EPOLLOUT while bytes remain; otherwise no epoll_ctl call is made.
        if (pending != !c.out.empty() || (events & EPOLLOUT)) {
            watch(fd, c.out.empty() ? EPOLLIN : (EPOLLIN | EPOLLOUT), EPOLL_CTL_MOD);
        }
    }

    // Every request is answered with the same fixed response; no method or path is checked.
    int m_listen = -1;
    int m_epoll = -1;
    int m_stop = -1;
    std::uint16_t m_port = 0;
    std::unordered_map<int, SConnection> m_connections;
    std::thread m_thread;
};

// Completed transfers per second of `clients` of our clients, each queuing
// its next GET from the completion of the previous one.
double ProcessCpuSeconds() {
    // CLOCK_PROCESS_CPUTIME_ID sums every thread of the process, so the server thread and the
    // service's workers count too.
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Set by --verbose during argument parsing; read only by ReportCpu.
bool g_verbose = false;

// With --verbose: the process's CPU time per completed transfer (the
// server's share included, which is the same for both clients).
void ReportCpu(const char* who, double cpuSeconds, long transfers) {
    if (g_verbose && transfers > 0) {
        std::printf("  %s: %ld transfers, %.1f us CPU each\n", who, transfers, cpuSeconds * 1e6 / transfers);
    }
}

// Measures our client: each completion handler counts the transfer and, unless stop is set, clears
// the body and issues the next GET on the same client, keeping `clients` transfers in flight. The
// caller must not return before every handler has seen stop, since the handlers capture this
// frame's locals.
double MeasureOurs(const std::shared_ptr<CAsioService>& service, std::uint16_t port, int clients,
                   double seconds) {
    SHttpConnectParams params(HttpConnectType_HTTP, "127.0.0.1");
    params.port = port;

    // loops is sized once and never resized while transfers run, so the self pointers into it stay
    // valid.
    struct SLoop {
        std::unique_ptr<IAsyncHttpClient> client;
        std::string body;
        std::function<void(const boost::system::error_code&)> next;
    };
    std::atomic<bool> stop{false};
    std::atomic<long> completed{0};
    std::atomic<long> failed{0};
    std::mutex mutex;
    std::condition_variable idle;
    // Number of chains not yet ended; guarded by mutex because handlers may run on several worker
    // threads.
    int running = clients;

    std::vector<SLoop> loops(static_cast<std::size_t>(clients));
    for (SLoop& loop : loops) {
        loop.client.reset(IAsyncHttpClient::Create(service, params));
        SLoop* self = &loop;
        // A non-OK result still counts as completed but also raises failed, which ends the process
        // once the run has drained.
        loop.next = [&, self](const boost::system::error_code& code) {
            if (code != Http_MakeErrorCode(HttpStatus_OK)) {
                ++failed;
            }
            ++completed;
            if (stop.load(std::memory_order_relaxed)) {
                std::lock_guard<std::mutex> lock(mutex);
                if (--running == 0) {
                    idle.notify_all();
                }
                return;
            }
            self->body.clear();
            // Passing self->next reuses the same handler for the following transfer.
            self->client->get(kPath, self->body, self->next);
        };
    }
    for (SLoop& loop : loops) {
        loop.client->get(kPath, loop.body, loop.next);
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmupSeconds));
    long before = completed.load();
    double cpuBefore = ProcessCpuSeconds();
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // Only completions in the measured window count: e.g. 5000 of them in 0.5 s give 10000/s.
    long done = completed.load() - before;
    ReportCpu("ours", ProcessCpuSeconds() - cpuBefore, done);
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // From here each handler ends its chain instead of issuing another GET; these late completions
    // are not in done.
    stop = true;
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!idle.wait_for(lock, kDrainTimeout, [&] { return running == 0; })) {
            std::fprintf(stderr, "transfers did not drain\n");
            std::exit(1);
        }
    }
    // Destroys the clients only after no handler is left running.
    loops.clear();
    if (failed.load() != 0) {
        std::fprintf(stderr, "%ld transfers failed\n", failed.load());
        std::exit(1);
    }
    return static_cast<double>(done) / elapsed;
}

// CURLOPT_WRITEFUNCTION: the body is dropped.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// The same load through one libcurl multi handle driven by a plain
// perform/poll loop on this thread.
double MeasureRaw(std::uint16_t port, int clients, double seconds) {
    std::string url = "http://127.0.0.1:" + std::to_string(port) + kPath;
    // One easy handle per client on a single multi handle, all started at once.
    CURLM* multi = curl_multi_init();
    std::vector<CURL*> handles;
    for (int i = 0; i < clients; ++i) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_multi_add_handle(multi, easy);
        handles.push_back(easy);
    }
    long completed = 0;
    long failed = 0;
    // The loop covers warm-up plus measurement; completions before the baseline below are
    // subtracted.
    auto warmupEnd = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(kWarmupSeconds));
    auto end = warmupEnd + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    bool counting = false;
    long before = 0;
    Clock::time_point countStart = warmupEnd;
    double cpuBefore = 0;
    int running = clients;
    while (Clock::now() < end) {
        curl_multi_perform(multi, &running);
        int left = 0;
        // Drains every queued message after each perform; left receives how many are still queued.
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            CURL* easy = message->easy_handle;
            if (message->data.result != CURLE_OK) {
                ++failed;
            }
            ++completed;
            // Removing and re-adding the finished handle starts the same GET again, keeping
            // `clients` transfers in flight.
            curl_multi_remove_handle(multi, easy);
            curl_multi_add_handle(multi, easy);
        }
        // The baseline is taken at the first pass after warmupEnd, so countStart is when counting
        // really began, at most one poll interval late.
        if (!counting && Clock::now() >= warmupEnd) {
            counting = true;
            before = completed;
            countStart = Clock::now();
            cpuBefore = ProcessCpuSeconds();
        }
        // The 100 ms timeout bounds how late the loop notices warmupEnd and end.
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    // Measured from countStart, so the interval matches completed - before.
    double elapsed = std::chrono::duration<double>(Clock::now() - countStart).count();
    ReportCpu("raw", ProcessCpuSeconds() - cpuBefore, completed - before);
    for (CURL* easy : handles) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
    }
    curl_multi_cleanup(multi);
    if (failed != 0) {
        std::fprintf(stderr, "%ld raw transfers failed\n", failed);
        std::exit(1);
    }
    return static_cast<double>(completed - before) / elapsed;
}

// Sorts a copy. Odd counts give the middle element; even ones the mean of the two middle, e.g. {1,
// 2, 3, 4} gives 2.5. Needs at least one value, which is why main checks ratios first.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

// CPU seconds of a timer moved earlier while its first wait is being
// cancelled (800 ms, then 200 ms, then 400 ms), beside a plain condition
// variable waiting the same 400 ms: the timer should cost no more than the
// bare wait.
void MeasureTimerReschedule(const std::shared_ptr<CAsioService>& service) {
    std::mutex mutex;
    std::condition_variable fired;
    bool done = false;
    auto timer = CAsioTimer::Create(service, [&] {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        fired.notify_all();
    });
    const double before = ProcessCpuSeconds();
    const auto t = CAsioTimer::Now();
    timer->schedule(t + boost::posix_time::milliseconds(800));
    timer->schedule(t + boost::posix_time::milliseconds(200));
    timer->schedule(t + boost::posix_time::milliseconds(400));
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate ends the wait only once the callback has set done, or after 5 s; spurious
        // wakeups re-check it.
        fired.wait_for(lock, std::chrono::seconds(5), [&] { return done; });
    }
    const double ours = ProcessCpuSeconds() - before;
    const double rawBefore = ProcessCpuSeconds();
    {
        std::unique_lock<std::mutex> lock(mutex);
        // A predicate that is never true makes this wait the full 400 ms, the bare cost the timer
        // is compared against.
        fired.wait_for(lock, std::chrono::milliseconds(400), [] { return false; });
    }
    const double raw = ProcessCpuSeconds() - rawBefore;
    std::printf("timer=reschedule wakeups=%lu ours=%.4f cpu-s raw=%.4f cpu-s\n", timer->wakeUps(), ours, raw);
}

int main(int argc, char** argv) {
    std::size_t threads = kDefaultWorkerThreads;
    double seconds = kDefaultRunSeconds;
    std::vector<int> counts(std::begin(kClientCounts), std::end(kClientCounts));
    std::string only;
    // A flag with a value consumes the next argument via ++i; a missing value reads as "", which
    // atoi and atof turn into 0.
    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (flag == "--verbose") {
            g_verbose = true;
            continue;
        }
        if (flag == "--threads") {
            threads = static_cast<std::size_t>(std::atoi(value));
        } else if (flag == "--seconds") {
            seconds = std::atof(value);
        } else if (flag == "--clients") {
            // Replaces the default list with that single count.
            counts = {std::atoi(value)};
        } else if (flag == "--only") {
            // "ours" skips MeasureRaw and "raw" skips MeasureOurs; the skipped side records 0, so
            // that run keeps no ratio.
            only = value;
        } else {
            std::fprintf(stderr, "unknown option %s\n", flag.c_str());
            return 2;
        }
        ++i;
    }
    // Declared first, so the server outlives the service and every measurement.
    CBenchServer server;
    auto service = std::make_shared<CAsioService>(threads);
    MeasureTimerReschedule(service);
    std::printf("worker threads=%zu, %d alternating runs of %.1f s each side, medians\n", threads, kRepeats,
                seconds);
    for (int clients : counts) {
        std::vector<double> ours;
        std::vector<double> raw;
        std::vector<double> ratios;
        for (int r = 0; r < kRepeats; ++r) {
            // Who goes first alternates too, so a drift in the machine's
            // load does not favour one side.
            bool oursFirst = r % 2 == 0;
            double o = 0;
            double w = 0;
            // Raw goes first on odd runs and second on even ones, so with kRepeats 8 each side
            // leads four times.
            if (!oursFirst && only != "ours") {
                w = MeasureRaw(server.port(), clients, seconds);
            }
            if (only != "raw") {
                o = MeasureOurs(service, server.port(), clients, seconds);
            }
            if (oursFirst && only != "ours") {
                w = MeasureRaw(server.port(), clients, seconds);
            }
            ours.push_back(o);
            raw.push_back(w);
            // A ratio is kept only when both sides ran, e.g. 12000/s over 10000/s gives 1.20.
            if (o > 0 && w > 0) {
                ratios.push_back(o / w);
            }
        }
        std::printf("clients=%d ours=%.0f/s raw=%.0f/s ratio=%.2f", clients, Median(ours), Median(raw),
                    ratios.empty() ? 0.0 : Median(ratios));
        if (!ratios.empty()) {
            auto range = std::minmax_element(ratios.begin(), ratios.end());
            std::printf(" range=%.2f-%.2f", *range.first, *range.second);
        }
        std::printf("\n");
        // Flushed after each count so its result appears while later counts still run, even
        // through a pipe.
        std::fflush(stdout);
    }
    return 0;
}
