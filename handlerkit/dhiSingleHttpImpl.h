// Engine of the asynchronous HTTP client: one easy handle, one transfer at
// a time, on the multi driver that every client of the worker service
// shares.
//
// queueXfer, cancel, cancelAll and the destructor run on callers' threads;
// completions run on the driver's strand, one at a time across all clients
// of the service. The mutex guards the transfer in progress, the shutdown
// flag and the completion bookkeeping; completion functions are called
// without it.
#pragma once

#include <boost/system/error_code.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "handlerkit/dhiAsioCurl.h"
#include "handlerkit/dhiAsyncHttpClient.h"
#include "handlerkit/dhiHttpXfer.h"

namespace kestrel {
namespace handler_impl {

// The service's shared driver and this client's easy-handle owner. The
// owner is released on the driver's strand, where every other use of it
// happens; the driver shuts down when its last client lets go.
struct SHttpConnection {
    explicit SHttpConnection(const std::shared_ptr<CAsioService>& service);
    ~SHttpConnection();
    SHttpConnection(const SHttpConnection&) = delete;
    SHttpConnection& operator=(const SHttpConnection&) = delete;

    std::shared_ptr<CAsioCurl> curl;
    std::shared_ptr<CCurlClient> client;
};

class IAsyncHttpImpl {
public:
    IAsyncHttpImpl(std::shared_ptr<CAsioService> service, const SHttpConnectParams& params,
                   const CHttpOptions& options);
    virtual ~IAsyncHttpImpl() = default;

    virtual void cancel(unsigned int xfer) = 0;
    virtual void cancelAll() = 0;
    // Returns the transfer's number, CCurlClient::GetBadXferNum() when
    // refused.
    virtual unsigned long queueXfer(std::shared_ptr<SHttpXfer> xfer) = 0;

    // CURLOPT_WRITEFUNCTION
    static size_t Curl_String_Append(char* data, size_t size, size_t count, void* user);

protected:
    // Applies the client's defaults on top of what the handle holds.
    void curl_reset(CCurlClient* client);
    void curl_setUri(CCurlClient* client, const std::string& path);
    void curl_setOutputBuffer(CCurlClient* client, std::string* out);

    CHttpOptions m_options;
    std::string m_baseAddress;
    std::optional<std::uint16_t> m_port;
    std::string m_credentials;
    std::shared_ptr<CAsioService> m_service;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_shutting = false;
};

class CSingleHttpImpl final : public IAsyncHttpImpl {
public:
    CSingleHttpImpl(std::shared_ptr<CAsioService> service, const SHttpConnectParams& params,
                    const CHttpOptions& options);
    // Waits until the transfer in progress has completed and its completion
    // function has returned. On the driver's strand (a completion of another
    // client of the service destroys this one) waiting would block the
    // strand for ever, so the transfer in progress is cancelled instead.
    ~CSingleHttpImpl() override;

    void cancel(unsigned int xfer) override;
    void cancelAll() override;
    unsigned long queueXfer(std::shared_ptr<SHttpXfer> xfer) override;

private:
    void refuse(const std::shared_ptr<SHttpXfer>& xfer, int code);
    void callback_curl(std::optional<CURLcode> result);
    void callback(const boost::system::error_code& code);
    // Brings the easy handle back to the defaults after `xfer`.
    void restoreDefaults(SHttpXfer& xfer);
    bool finished() const;
    // On the strand, from the destructor: completes the transfer in
    // progress as cancelled, whether or not it has been started yet.
    void cancelOnStrand();

    SHttpConnection m_connection;
    std::shared_ptr<SHttpXfer> m_current;
    // The thread running a completion function, while it runs.
    std::optional<std::thread::id> m_completing;
    // Set by the destructor when the running completion destroys the
    // client, so the completion's caller leaves the object alone.
    bool* m_destroyedByCompletion = nullptr;
    // Cleared on the strand by a destructor running there; work posted by
    // this client reads it on the strand and does nothing once it is clear.
    std::shared_ptr<bool> m_live = std::make_shared<bool>(true);
};

} // namespace handler_impl
} // namespace kestrel
