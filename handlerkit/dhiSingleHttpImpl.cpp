#include "handlerkit/dhiSingleHttpImpl.h"

#include <boost/system/system_error.hpp>

#include <syslog.h>

#include "handlerkit/dhiErrorCategory.h"

namespace kestrel {
namespace handler_impl {

// ---- SHttpConnection

SHttpConnection::SHttpConnection(const std::shared_ptr<CAsioService>& service)
    : curl(CAsioCurl::Shared(service)), client(std::make_shared<CCurlClient>(GetCurlGlobals(), curl->getMulti())) {}

SHttpConnection::~SHttpConnection() {
    // The holder is emptied inside the strand handler, so the owner's last
    // reference goes there whichever thread drops the handler's copies. The
    // driver shuts down when its last client drops it.
    auto holder = std::make_shared<std::shared_ptr<CCurlClient>>(std::move(client));
    curl->post([holder] { holder->reset(); });
}

// ---- IAsyncHttpImpl

IAsyncHttpImpl::IAsyncHttpImpl(std::shared_ptr<CAsioService> service, const SHttpConnectParams& params,
                               const CHttpOptions& options)
    : m_options(options),
      m_baseAddress(params.getUriScheme() + "://" + params.host),
      m_port(params.port),
      m_credentials(params.user + ":" + params.password),
      m_service(std::move(service)) {}

size_t IAsyncHttpImpl::Curl_String_Append(char* data, size_t size, size_t count, void* user) {
    auto* out = static_cast<std::string*>(user);
    size_t length = size * count;
    if (!out) {
        return length;
    }
    try {
        out->append(data, length);
    } catch (...) {
        return 0;  // libcurl fails the transfer with CURLE_WRITE_ERROR
    }
    return length;
}

void IAsyncHttpImpl::curl_reset(CCurlClient* client) {
    // A fresh or reset handle writes to stdout and reads from stdin by
    // default; our callbacks must never see those as their data.
    client->setopt_throw(CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    client->setopt_throw(CURLOPT_READDATA, static_cast<void*>(nullptr));
    CurlClient_Setopts_throw(client, m_options.curlOpts());
    if (m_port) {
        client->setopt_throw(CURLOPT_PORT, static_cast<long>(*m_port));
    }
    // Without a user name libcurl would still send "Basic Og==" (empty user
    // and password) with every request; a client without credentials sends
    // no Authorization header at all.
    if (m_credentials != ":") {
        client->setopt_throw(CURLOPT_USERPWD, m_credentials.c_str());
    }
    client->setopt_throw(CURLOPT_READFUNCTION, &SHttpUploadData::Curl_Consume);
    client->setopt_throw(CURLOPT_WRITEFUNCTION, &IAsyncHttpImpl::Curl_String_Append);
    client->setopt_throw(CURLOPT_NOSIGNAL, 1L);
}

void IAsyncHttpImpl::curl_setUri(CCurlClient* client, const std::string& path) {
    client->setopt_throw(CURLOPT_URL, (m_baseAddress + path).c_str());
}

void IAsyncHttpImpl::curl_setOutputBuffer(CCurlClient* client, std::string* out) {
    client->setopt_throw(CURLOPT_WRITEDATA, static_cast<void*>(out));
}

// ---- CSingleHttpImpl

CSingleHttpImpl::CSingleHttpImpl(std::shared_ptr<CAsioService> service, const SHttpConnectParams& params,
                                 const CHttpOptions& options)
    : IAsyncHttpImpl(service, params, options), m_connection(service) {
    curl_reset(m_connection.client.get());
}

CSingleHttpImpl::~CSingleHttpImpl() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_shutting = true;
    if (m_completing == std::this_thread::get_id()) {
        // Destroyed by its own completion function: nothing is in progress
        // unless that function queued a transfer.
        *m_destroyedByCompletion = true;
    }
    if (m_current && m_connection.curl->runningInThisThread()) {
        lock.unlock();
        cancelOnStrand();
        lock.lock();
    }
    m_cond.wait(lock, [this] { return finished(); });
}

void CSingleHttpImpl::cancelOnStrand() {
    *m_live = false;
    // Started: the cancellation completes it here and now.
    m_connection.client->cancelAll();
    // Not started yet (its start is posted behind this handler): complete
    // it here; the posted start finds this client gone and does nothing.
    callback(boost::system::error_code(AsyncHttpError_Canceled, CAsyncHttpCategory::instance));
}

// True when no transfer is in progress and no completion function runs on
// another thread.
bool CSingleHttpImpl::finished() const {
    return !m_current && (!m_completing || *m_completing == std::this_thread::get_id());
}

void CSingleHttpImpl::refuse(const std::shared_ptr<SHttpXfer>& xfer, int code) {
    boost::system::error_code error(code, CAsyncHttpCategory::instance);
    m_connection.curl->post([xfer, error] { xfer->callback(error); });
}

unsigned long CSingleHttpImpl::queueXfer(std::shared_ptr<SHttpXfer> xfer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_shutting || m_current) {
        refuse(xfer, m_shutting ? AsyncHttpError_Shutdown : AsyncHttpError_Busy);
        return xfer->xferNum;
    }
    m_current = xfer;
    CCurlClient* client = m_connection.client.get();
    try {
        xfer->setup(client);
        if (!xfer->options.empty()) {
            CurlClient_Setopts_throw(client, xfer->options.curlOpts());
        }
        curl_setUri(client, xfer->path);
        curl_setOutputBuffer(client, xfer->getOutputBuffer());
    } catch (const boost::system::system_error& e) {
        boost::system::error_code error = e.code();
        m_connection.curl->post([this, error, live = m_live] {
            if (*live) {
                callback(error);
            }
        });
        return xfer->xferNum;
    }
    // The owner outlives this: it is released by a later strand handler.
    m_connection.curl->post([this, client, live = m_live] {
        if (!*live) {
            return;
        }
        try {
            client->activate([this](std::optional<CURLcode> result) { callback_curl(result); });
        } catch (const boost::system::system_error& e) {
            callback(e.code());
        }
    });
    return xfer->xferNum;
}

void CSingleHttpImpl::cancel(unsigned int xfer) {
    CCurlClient* client = m_connection.client.get();
    m_connection.curl->post([client, xfer] { client->cancel(xfer); });
}

void CSingleHttpImpl::cancelAll() {
    CCurlClient* client = m_connection.client.get();
    m_connection.curl->post([client] { client->cancelAll(); });
}

void CSingleHttpImpl::callback_curl(std::optional<CURLcode> result) {
    if (!result) {
        callback(boost::system::error_code(AsyncHttpError_Canceled, CAsyncHttpCategory::instance));
        return;
    }
    if (*result != CURLE_OK && *result != CURLE_HTTP_RETURNED_ERROR) {
        callback(Curl_MakeErrorCode(*result));
        return;
    }
    long status = 0;
    CURLcode info = curl_easy_getinfo(m_connection.client->get(), CURLINFO_RESPONSE_CODE, &status);
    if (info != CURLE_OK) {
        callback(Curl_MakeErrorCode(info));
        return;
    }
    callback(Http_MakeErrorCode(static_cast<HttpStatus>(status)));
}

void CSingleHttpImpl::restoreDefaults(SHttpXfer& xfer) {
    CCurlClient* client = m_connection.client.get();
    try {
        xfer.cleanup();
        if (!xfer.options.empty()) {
            // Options of one transfer (a custom method, a header list its
            // caller frees afterwards) must not reach the next one.
            curl_easy_reset(client->get());
            curl_reset(client);
        }
        curl_setOutputBuffer(client, nullptr);
    } catch (const boost::system::system_error& e) {
        syslog(LOG_ERR, "CSingleHttpImpl::restoreDefaults -- %s", e.what());
    }
}

void CSingleHttpImpl::callback(const boost::system::error_code& code) {
    std::shared_ptr<SHttpXfer> xfer;
    bool destroyed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        xfer = std::move(m_current);
        m_current.reset();
        if (!xfer) {
            return;
        }
        restoreDefaults(*xfer);
        m_completing = std::this_thread::get_id();
        m_destroyedByCompletion = &destroyed;
    }
    // Without the lock: the completion may queue the next transfer or
    // destroy the client.
    xfer->callback(code);
    if (destroyed) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_completing.reset();
    m_destroyedByCompletion = nullptr;
    m_cond.notify_all();
}

} // namespace handler_impl
} // namespace kestrel
