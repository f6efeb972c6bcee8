// Host contexts for camera and handler tests: they keep every log line,
// hand out fixed credentials, and run posted work on a thread of their own
// as a host would, letting the test wait for it with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostapi/handlerapi.h"

namespace kestrel {
namespace test {

using device_handler::CAuthentication;
using device_handler::CFamilyId;
using device_handler::CFunction;
using device_handler::CString;
using device_handler::IConfigDbProxy;
using device_handler::IDeviceContext;
using device_handler::IHandlerContext;
using device_handler::InputClass;

// Log lines as "level: text".
class CLogLines {
public:
    void add(int level, const char* format, va_list args) {
        char line[2048];
        std::vsnprintf(line, sizeof(line), format, args);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_lines.push_back(std::to_string(level) + ": " + line);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

// The lines that say why a camera request failed, and the others.
inline bool isRequestCause(const std::string& line) {
    return line.find("camera request failed: ") != std::string::npos;
}
inline std::vector<std::string> requestCauses(const std::vector<std::string>& lines) {
    std::vector<std::string> causes;
    for (const std::string& line : lines)
        if (isRequestCause(line))
            causes.push_back(line);
    return causes;
}
inline std::vector<std::string> withoutRequestCauses(const std::vector<std::string>& lines) {
    std::vector<std::string> rest;
    for (const std::string& line : lines)
        if (!isRequestCause(line))
            rest.push_back(line);
    return rest;
}

class CTestDeviceContext : public IDeviceContext {
public:
    explicit CTestDeviceContext(CAuthentication auth = CAuthentication()) : m_auth(std::move(auth)) {}
    void log(int level, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        m_log.add(level, format, args);
        va_end(args);
    }
    CAuthentication getAuthentication() override { return m_auth; }
    CFamilyId getFamily() override { return CFamilyId(std::string("Brisa")); }
    IConfigDbProxy* createDeviceDbProxy() override { return nullptr; }
    IConfigDbProxy* createInputDbProxy(InputClass, int) override { return nullptr; }

    std::vector<std::string> logLines() const { return m_log.lines(); }

private:
    CAuthentication m_auth;
    CLogLines m_log;
};

// Runs each posted function on a new thread; joins them all on destruction.
class CTestHandlerContext : public IHandlerContext {
public:
    explicit CTestHandlerContext(std::string dataDirectory) : m_dataDirectory(std::move(dataDirectory)) {}
    ~CTestHandlerContext() override {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            threads.swap(m_threads);
        }
        for (auto& thread : threads)
            thread.join();
    }
    void log(int level, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        m_log.add(level, format, args);
        va_end(args);
    }
    void post(const CFunction& function) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_posted;
        m_threads.emplace_back([function] { function(); });
    }
    CString getDataDirectory() override { return CString(m_dataDirectory); }

    std::vector<std::string> logLines() const { return m_log.lines(); }
    int postedCount() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_posted;
    }

private:
    std::string m_dataDirectory;
    CLogLines m_log;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    int m_posted = 0;
};

// One completion callback's outcome, waited for with a deadline.
class CCallbackProbe {
public:
    device_handler::CCallback callback() {
        return device_handler::CCallback([this](const device_handler::CError& err) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_results.push_back(err);
            m_cond.notify_all();
        });
    }
    // The first result, or a "timed out" error after the deadline.
    device_handler::CError wait(std::chrono::seconds deadline = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cond.wait_for(lock, deadline, [this] { return !m_results.empty(); }))
            return device_handler::CError(5, 0, "test: callback not called in time");
        return m_results.front();
    }
    size_t calls() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_results.size();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<device_handler::CError> m_results;
};

} // namespace test
} // namespace kestrel
