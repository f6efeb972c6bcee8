// Error categories of the asynchronous HTTP machinery.
//
// Failures inside the HTTP client travel as boost::system::error_code values
// in one of four categories (HTTP statuses, libcurl easy codes, libcurl multi
// codes and the client's own codes). Each category knows which of its values
// are failures and how to turn a value into the host's CError. The category
// instances and their tables are constant after load; every function here may
// be called from any thread.
#pragma once

#include <boost/system/error_code.hpp>
#include <curl/curl.h>

#include "hostapi/hostError.h"

namespace kestrel {
namespace handler_impl {

using device_handler::CError;

// A category that can judge and translate its own values.
// Instances are static and never deleted through this interface; the
// destructor stays trivial, as Boost's own categories', so that codes remain
// usable while other static objects are torn down.
class IHandlerErrorCategory : public boost::system::error_category {
public:
    // True when `value` stands for a failure.
    virtual bool isError(int value) const = 0;
    // The host's view of `value`.
    virtual CError translate(int value) const = 0;

protected:
    ~IHandlerErrorCategory() = default;
};

// HTTP status codes as carried in the HTTP category.
enum HttpStatus : int {
    HttpStatus_OK = 200,
    HttpStatus_BadRequest = 400,
    HttpStatus_Unauthorized = 401,
    HttpStatus_NotFound = 404,
    HttpStatus_InternalServerError = 500,
};

class CHttpCategory final : public IHandlerErrorCategory {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
    bool isError(int value) const override;
    CError translate(int value) const override;
    static const CHttpCategory instance;
};

class CCurlCategory final : public IHandlerErrorCategory {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
    bool isError(int value) const override;
    CError translate(int value) const override;
    static const CCurlCategory instance;
};

class CCurlMCategory final : public IHandlerErrorCategory {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
    bool isError(int value) const override;
    CError translate(int value) const override;
    static const CCurlMCategory instance;
};

// The HTTP client's own codes.
enum AsyncHttpError : int {
    AsyncHttpError_OK = 0,
    AsyncHttpError_Canceled = 1,
    AsyncHttpError_Busy = 2,
    AsyncHttpError_Shutdown = 3,
};

class CAsyncHttpCategory final : public IHandlerErrorCategory {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
    bool isError(int value) const override;
    CError translate(int value) const override;
    static const CAsyncHttpCategory instance;
};

const boost::system::error_category& Http_GetCategory();
const boost::system::error_category& Curl_GetCategory();
const boost::system::error_category& CurlMulti_GetCategory();

boost::system::error_code Http_MakeErrorCode(HttpStatus status);
boost::system::error_code Curl_MakeErrorCode(CURLcode code);
boost::system::error_code CurlMulti_MakeErrorCode(CURLMcode code);

// Always throw boost::system::system_error carrying the code.
[[noreturn]] void Http_Throw(HttpStatus status);
[[noreturn]] void Curl_Throw(CURLcode code);
[[noreturn]] void CurlMulti_Throw(CURLMcode code);

// Throw as above when the category judges the value a failure.
void Http_ThrowOnError(HttpStatus status);
void Curl_ThrowOnError(CURLcode code);
void CurlMulti_ThrowOnError(CURLMcode code);

// Failure test and host translation for a code of any category.
bool IsError(const boost::system::error_code& code);
CError TranslateError(const boost::system::error_code& code);

} // namespace handler_impl
} // namespace kestrel
