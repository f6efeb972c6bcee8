// One HTTP transfer of the asynchronous client: the request's method,
// body source and response buffer, and the caller's completion function.
//
// setup() runs on the caller's thread while the client is idle; cleanup()
// and the completion run on the driver's strand. Body memory and output
// strings belong to the caller and must stay valid until the completion has
// run.
#pragma once

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <functional>
#include <string>

#include "handlerkit/dhiCurl.h"
#include "handlerkit/dhiHttpOptions.h"

namespace kestrel {
namespace handler_impl {

using HttpCompletion = std::function<void(const boost::system::error_code&)>;

// The unread part of a request body; reading advances `start`.
struct SHttpUploadData {
    SHttpUploadData(const char* begin, const char* end) : start(begin), end(end) {}
    long size() const { return static_cast<long>(end - start); }

    // CURLOPT_READFUNCTION
    static size_t Curl_Consume(char* buffer, size_t size, size_t count, void* user);

    const char* start;
    const char* end;
};

struct SHttpXfer {
    SHttpXfer(const std::string& path, const CHttpOptions& options, const HttpCompletion& done)
        : path(path), options(options), onDone(done) {}
    virtual ~SHttpXfer() = default;

    // Sets the method's options on the client's easy handle, records the
    // client and takes the client's next transfer number.
    virtual void setup(CCurlClient* client) = 0;
    // Undoes what setup set that would disturb the next transfer.
    virtual void cleanup() {}
    // Receives the response body; null discards it.
    virtual std::string* getOutputBuffer() { return nullptr; }

    void callback(const boost::system::error_code& code) { onDone(code); }

    std::string path;
    CHttpOptions options;
    HttpCompletion onDone;
    CCurlClient* client = nullptr;
    unsigned long xferNum = CCurlClient::GetBadXferNum();

protected:
    void recordClient(CCurlClient* c) {
        client = c;
        xferNum = c->getNextXfer();
    }
};

struct SHttpGet : SHttpXfer {
    SHttpGet(const std::string& path, std::string* out, const CHttpOptions& options, const HttpCompletion& done)
        : SHttpXfer(path, options, done), out(out) {}
    void setup(CCurlClient* client) override;
    std::string* getOutputBuffer() override { return out; }

    std::string* out;
};

struct SHttpPost : SHttpXfer {
    SHttpPost(const std::string& path, const char* begin, const char* end, std::string* out,
              const CHttpOptions& options, const HttpCompletion& done)
        : SHttpXfer(path, options, done), upload(begin, end), out(out) {}
    void setup(CCurlClient* client) override;
    void cleanup() override;
    std::string* getOutputBuffer() override { return out; }

    SHttpUploadData upload;
    std::string* out;
};

struct SStaticHttpPut : SHttpXfer {
    SStaticHttpPut(const std::string& path, const char* begin, const char* end, const CHttpOptions& options,
                   const HttpCompletion& done)
        : SHttpXfer(path, options, done), upload(begin, end) {}
    void setup(CCurlClient* client) override;
    void cleanup() override;

    SHttpUploadData upload;
};

// A PUT whose body of `size` bytes comes from `fill(buffer, capacity)`,
// which returns the number of bytes it wrote.
struct SFuncHttpPut : SHttpXfer {
    using Fill = std::function<unsigned long(char*, unsigned long)>;

    SFuncHttpPut(const std::string& path, unsigned long size, const Fill& fill, const CHttpOptions& options,
                 const HttpCompletion& done)
        : SHttpXfer(path, options, done), size(size), fill(fill) {}
    void setup(CCurlClient* client) override;
    void cleanup() override;

    // CURLOPT_READFUNCTION. A missing or throwing fill function aborts the
    // transfer (CURLE_ABORTED_BY_CALLBACK) instead of throwing into libcurl.
    static size_t FillWrapper(char* buffer, size_t size, size_t count, void* user);

    unsigned long size;
    Fill fill;
};

} // namespace handler_impl
} // namespace kestrel
