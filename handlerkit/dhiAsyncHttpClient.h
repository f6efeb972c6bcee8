// Asynchronous HTTP client for handler plug-ins.
//
// A client talks to one host (scheme, host, port, credentials, default
// libcurl options) and runs at most one transfer at a time; a request made
// while one is in progress is refused through its completion function.
// Completion functions receive a boost::system::error_code: the HTTP
// category holding the status when the server answered (judge it with
// IsError), the curl category when libcurl failed, or the client's own
// category (cancelled, busy, shutting down); TranslateError turns any of
// them into a host CError. Each completion is called exactly once, on the
// client's driver strand, never inside the call that queued it.
//
// The methods may be called from any thread. Destruction waits for a
// transfer in progress (it is not cancelled) and for its completion to
// return. A completion may queue the next transfer or destroy its client,
// but not both: the destructor would then wait on the strand for itself.
#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "handlerkit/dhiAsioService.h"
#include "handlerkit/dhiHttpOptions.h"

namespace kestrel {
namespace handler_impl {

enum HttpConnectType : int {
    HttpConnectType_HTTP = 0,
    HttpConnectType_HTTPS = 1,
};

struct SHttpConnectParams {
    SHttpConnectParams(HttpConnectType type, const char* host) : type(type), host(host) {}

    // "http", "https", or "<invalid>".
    std::string getUriScheme() const;
    // scheme://[user:password@]host[:port]
    std::string getUri() const;

    HttpConnectType type;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string user;
    std::string password;
};

std::ostream& operator<<(std::ostream& os, const SHttpConnectParams& params);

class IAsyncHttpImpl;

class IAsyncHttpClient {
public:
    using Completion = std::function<void(const boost::system::error_code&)>;
    using Fill = std::function<unsigned long(char*, unsigned long)>;

    virtual ~IAsyncHttpClient() = default;
    // Cancels transfer `xfer` if it is the one in progress ("Canceled by
    // caller"); any other number does nothing.
    virtual void cancel(unsigned int xfer) = 0;
    virtual void cancelAll() = 0;
    // Each returns the transfer's number, 4294967295 when refused. `out`
    // receives the body appended to what it holds.
    virtual unsigned int get(const std::string& path, std::string& out, const Completion& done,
                             const CHttpOptions& options = CHttpOptions()) = 0;
    virtual unsigned int put(const std::string& path, const char* begin, const char* end, const Completion& done,
                             const CHttpOptions& options = CHttpOptions()) = 0;
    virtual unsigned int put(const std::string& path, unsigned long size, const Fill& fill, const Completion& done,
                             const CHttpOptions& options = CHttpOptions()) = 0;
    virtual unsigned int post(const std::string& path, const char* begin, const char* end, std::string& out,
                              const Completion& done, const CHttpOptions& options = CHttpOptions()) = 0;

    // The caller owns the result and deletes it through this interface.
    // The last argument is accepted and not used.
    static IAsyncHttpClient* Create(std::shared_ptr<CAsioService> service, const SHttpConnectParams& params,
                                    const CHttpOptions& options = CHttpOptions(),
                                    std::optional<std::function<void(char*, unsigned long)>> unused = std::nullopt);
};

class CAsyncHttpClient final : public IAsyncHttpClient {
public:
    explicit CAsyncHttpClient(std::unique_ptr<IAsyncHttpImpl> impl);
    ~CAsyncHttpClient() override;

    void cancel(unsigned int xfer) override;
    void cancelAll() override;
    unsigned int get(const std::string& path, std::string& out, const Completion& done,
                     const CHttpOptions& options) override;
    unsigned int put(const std::string& path, const char* begin, const char* end, const Completion& done,
                     const CHttpOptions& options) override;
    unsigned int put(const std::string& path, unsigned long size, const Fill& fill, const Completion& done,
                     const CHttpOptions& options) override;
    unsigned int post(const std::string& path, const char* begin, const char* end, std::string& out,
                      const Completion& done, const CHttpOptions& options) override;

private:
    std::unique_ptr<IAsyncHttpImpl> m_impl;
};

} // namespace handler_impl
} // namespace kestrel
