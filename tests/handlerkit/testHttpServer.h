// HTTP server on loopback for the asynchronous HTTP client's tests.
//
// One instance per test binary, started on first use on a port the OS
// picks; it runs on its own thread with its own GLib main context and lives
// until the process ends. Every request is logged (method, path, query,
// headers, body) so tests can assert on what crossed the wire. Tests tag
// their requests with a distinct query to find them in the log.
//
// Paths:
//   /status/N  answers status N with the body "status N"
//   /echo      answers 200 with the request body
//   /auth      answers 200 for Basic "user:secret", else 401
//   /slow      answers 200 "slow" after kSlowAnswerMs
//   /hang      never answers
//   anything else answers 200 with "<METHOD> <path>"
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testhttp {

const int kSlowAnswerMs = 150;
const char kAuthUser[] = "user";
const char kAuthPassword[] = "secret";

struct SRequest {
    std::string method;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    bool hasHeader(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

class CTestHttpServer {
public:
    static CTestHttpServer& Instance();

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by `pathAndQuery`.
    std::string url(const std::string& pathAndQuery) const;
    // The requests whose query equals `query`, in arrival order.
    std::vector<SRequest> requestsWithQuery(const std::string& query) const;

    // Called on the server thread.
    void record(SRequest request);

private:
    CTestHttpServer();

    mutable std::mutex m_mutex;
    std::vector<SRequest> m_log;
    std::uint16_t m_port = 0;
};

} // namespace testhttp
