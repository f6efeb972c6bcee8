// Test helper: a client of the camera's held-open event CGI on a thread of
// its own (libcurl, Digest or Basic as the camera asks). It records each
// part's state ("1" or "0") with the time it arrived, the answer's status
// and content type, and whether the stream ended, and lets tests wait on
// them with a deadline.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrel {
namespace camsim {
namespace test {

class CEventStreamReader {
public:
    using Clock = std::chrono::steady_clock;
    struct SPart {
        char state;  // '1' active, '0' inactive
        Clock::time_point at;
    };

    CEventStreamReader(const std::string& url, const std::string& user, const std::string& password)
        : m_thread([this, url, user, password] { run(url, user, password); }) {}
    ~CEventStreamReader() {
        m_stop = true;
        m_thread.join();
    }
    CEventStreamReader(const CEventStreamReader&) = delete;
    CEventStreamReader& operator=(const CEventStreamReader&) = delete;

    // Waits until `holds` accepts the parts read so far (and whether the
    // stream ended); false when `timeout` passed first.
    bool waitFor(const std::function<bool(const std::vector<SPart>&, bool ended)>& holds,
                 std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return holds(m_parts, m_ended); });
    }
    bool waitForParts(std::size_t count, std::chrono::milliseconds timeout) {
        return waitFor([count](const std::vector<SPart>& parts, bool) { return parts.size() >= count; }, timeout);
    }
    std::vector<SPart> parts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_parts;
    }
    long status() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status;
    }
    std::string contentType() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_contentType;
    }
    std::string body() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_body;
    }

private:
    void run(const std::string& url, const std::string& user, const std::string& password) {
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC | CURLAUTH_DIGEST);
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CEventStreamReader::onWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CEventStreamReader::onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        const char* type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_status = status;
            m_contentType = type != nullptr ? type : "";
            m_ended = true;
        }
        m_changed.notify_all();
        curl_easy_cleanup(curl);
    }

    // CURLOPT_WRITEFUNCTION: every "ok","X", in the body is a part.
    static size_t onWrite(char* data, size_t size, size_t count, void* self) {
        auto* reader = static_cast<CEventStreamReader*>(self);
        {
            std::lock_guard<std::mutex> lock(reader->m_mutex);
            reader->m_body.append(data, size * count);
            const std::string marker = "\"ok\",\"";
            std::size_t found;
            while ((found = reader->m_body.find(marker, reader->m_scanned)) != std::string::npos &&
                   found + marker.size() < reader->m_body.size()) {
                reader->m_parts.push_back(SPart{reader->m_body[found + marker.size()], Clock::now()});
                reader->m_scanned = found + marker.size() + 1;
            }
        }
        reader->m_changed.notify_all();
        return size * count;
    }

    // CURLOPT_XFERINFOFUNCTION: ends the transfer once the test is done.
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<CEventStreamReader*>(self)->m_stop.load() ? 1 : 0;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SPart> m_parts;
    std::string m_body;
    std::size_t m_scanned = 0;
    long m_status = 0;
    std::string m_contentType;
    bool m_ended = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;  // last: starts once the rest is there
};

} // namespace test
} // namespace camsim
} // namespace kestrel
