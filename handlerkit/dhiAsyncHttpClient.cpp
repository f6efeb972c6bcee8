/*
 * Builds the connection URI and forwards each request to the implementation. Create wraps a
 * CSingleHttpImpl. Each of get, put and post packs its arguments into a transfer object, queues
 * it, and returns the queued transfer's number converted to unsigned int.
 */
#include "handlerkit/dhiAsyncHttpClient.h"

#include <ostream>

#include "handlerkit/dhiSingleHttpImpl.h"

namespace kestrel {
namespace handler_impl {

std::string SHttpConnectParams::getUriScheme() const {
    switch (type) {
    case HttpConnectType_HTTP: return "http";
    case HttpConnectType_HTTPS: return "https";
    default: return "<invalid>";
    }
}

std::string SHttpConnectParams::getUri() const {
    std::string uri = getUriScheme() + "://";
    if (!user.empty()) {
        uri += user + ":" + password + "@";
    }
    uri += host;
    // With no port set, none is written, so the scheme's default applies.
    if (port) {
        uri += ":" + std::to_string(*port);
    }
    return uri;
}

std::ostream& operator<<(std::ostream& os, const SHttpConnectParams& params) {
    return os << params.getUri();
}

IAsyncHttpClient* IAsyncHttpClient::Create(std::shared_ptr<CAsioService> service, const SHttpConnectParams& params,
                                           const CHttpOptions& options,
                                           std::optional<std::function<void(char*, unsigned long)>>) {
    // The final parameter is unnamed and ignored.
    return new CAsyncHttpClient(std::make_unique<CSingleHttpImpl>(std::move(service), params, options));
}

CAsyncHttpClient::CAsyncHttpClient(std::unique_ptr<IAsyncHttpImpl> impl) : m_impl(std::move(impl)) {}

CAsyncHttpClient::~CAsyncHttpClient() = default;

void CAsyncHttpClient::cancel(unsigned int xfer) { m_impl->cancel(xfer); }

void CAsyncHttpClient::cancelAll() { m_impl->cancelAll(); }

unsigned int CAsyncHttpClient::get(const std::string& path, std::string& out, const Completion& done,
                                   const CHttpOptions& options) {
    // Only the address of `out` is kept, so the caller's string must stay alive until the
    // completion has run.
    return static_cast<unsigned int>(m_impl->queueXfer(std::make_shared<SHttpGet>(path, &out, options, done)));
}

unsigned int CAsyncHttpClient::put(const std::string& path, const char* begin, const char* end,
                                   const Completion& done, const CHttpOptions& options) {
    // The body is referenced through `begin` and `end`, so that range must stay valid until the
    // completion.
    return static_cast<unsigned int>(
        m_impl->queueXfer(std::make_shared<SStaticHttpPut>(path, begin, end, options, done)));
}

unsigned int CAsyncHttpClient::put(const std::string& path, unsigned long size, const Fill& fill,
                                   const Completion& done, const CHttpOptions& options) {
    return static_cast<unsigned int>(
        m_impl->queueXfer(std::make_shared<SFuncHttpPut>(path, size, fill, options, done)));
}

unsigned int CAsyncHttpClient::post(const std::string& path, const char* begin, const char* end, std::string& out,
                                    const Completion& done, const CHttpOptions& options) {
    return static_cast<unsigned int>(
        m_impl->queueXfer(std::make_shared<SHttpPost>(path, begin, end, &out, options, done)));
}

} // namespace handler_impl
} // namespace kestrel
