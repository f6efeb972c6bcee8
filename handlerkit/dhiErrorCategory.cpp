/*
 * Implements the four error categories. HTTP statuses and libcurl easy and multi codes are looked
 * up in static tables built on first use, with each row giving a return code and an origin (and
 * the reason text for HTTP); the client's own codes use a switch. A value missing from its table
 * translates to CError(2, 0) with an "unknown" text. The free functions wrap values in error_code
 * objects of these categories and throw system_error. IsError and TranslateError dispatch through
 * dynamic_cast to IHandlerErrorCategory, and fall back to errno translation for generic and system
 * codes.
 */
#include "handlerkit/dhiErrorCategory.h"

#include <boost/system/system_error.hpp>

#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>

namespace kestrel {
namespace handler_impl {

namespace {

using device_handler::Origin;
using device_handler::RtnCode;

// One status row: the host return code and origin that translate reports, and the reason text that
// both message and translate use.
struct SStatusMapVal {
    RtnCode code;
    Origin origin;
    std::string text;
};

struct SCurlEMapVal {
    RtnCode code;
    Origin origin;
};

// The format attribute lets the compiler check the arguments against the printf format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    // Longer output is cut to 511 characters plus the terminator.
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

const std::map<int, SStatusMapVal>& StatusMap() {
    // A function-local static is built once, on the first call, with thread-safe initialisation,
    // so it is ready even when another static initialiser calls in first.
    static const std::map<int, SStatusMapVal> map = {
        {100, {1, 2, "Continue"}},
        {101, {1, 2, "Switching Protocols"}},
        {200, {1, 2, "OK"}},
        {201, {1, 2, "Created"}},
        {202, {1, 2, "Accepted"}},
        {203, {1, 2, "Non-Authoritative Information"}},
        {204, {1, 2, "No Content"}},
        {205, {1, 2, "Reset Content"}},
        {206, {1, 2, "Partial Content"}},
        {300, {1, 2, "Multiple Choices"}},
        {301, {1, 2, "Moved Permanently"}},
        {302, {1, 2, "Found"}},
        {303, {1, 2, "See Other"}},
        {304, {1, 2, "Not Modified"}},
        {305, {1, 2, "Use Proxy"}},
        {307, {1, 2, "Temporary Redirect"}},
        {400, {12, 2, "Bad Request"}},
        {401, {11, 2, "Unauthorized"}},
        {402, {2, 0, "Payment Required"}},
        {403, {16, 0, "Forbidden"}},
        {404, {7, 0, "Not Found"}},
        {405, {16, 2, "Method Not Allowed"}},
        {406, {13, 2, "Not Acceptable"}},
        {407, {11, 2, "Proxy Authentication Required"}},
        {408, {5, 2, "Request Timeout"}},
        {409, {8, 2, "Conflict"}},
        {410, {7, 0, "Gone"}},
        {411, {12, 2, "Length Required"}},
        {412, {8, 2, "Precondition Failed"}},
        {413, {12, 2, "Request Entity Too Large"}},
        {414, {12, 2, "Request-URI Too Long"}},
        {415, {13, 2, "Unsupported Media Type"}},
        {416, {7, 2, "Requested Range Not Satisfiable"}},
        {417, {8, 2, "Expectation Failed"}},
        {500, {6, 4, "Internal Server Error"}},
        {501, {3, 0, "Not Implemented"}},
        {502, {2, 4, "Bad Gateway"}},
        {503, {9, 4, "Service Unavailable"}},
        {504, {5, 2, "Gateway Timeout"}},
        {505, {3, 2, "HTTP Version Not Supported"}},
    };
    return map;
}

// One row per (return code, origin) pair and the codes that share it.
struct SCurlGroup {
    SCurlEMapVal val;
    std::initializer_list<int> codes;
};

// Flattens the groups into one map keyed by code. emplace keeps the first entry for a code, so a
// later duplicate is dropped silently. Example: the group {{2, 4}, {17, 21, ...}} makes code 21
// map to {2, 4}.
std::map<int, SCurlEMapVal> BuildCurlMap(std::initializer_list<SCurlGroup> groups) {
    std::map<int, SCurlEMapVal> map;
    for (const SCurlGroup& group : groups) {
        for (int code : group.codes) {
            map.emplace(code, group.val);
        }
    }
    return map;
}

const std::map<int, SCurlEMapVal>& CurlEMap() {
    static const std::map<int, SCurlEMapVal> map = BuildCurlMap({
        {{1, 2}, {0}},
        {{2, 0}, {18, 22, 25, 27, 36, 38, 39, 45, 58, 59, 64, 65, 75, 77, 79, 80, 81}},
        {{2, 2}, {55, 56}},
        {{2, 4}, {17, 21, 30, 31, 47}},
        {{3, 2}, {1}},
        {{4, 0}, {42}},
        {{5, 0}, {28}},
        {{6, 0}, {2, 23, 26, 34, 41, 53, 54, 66, 76}},
        {{6, 4}, {9}},
        {{7, 0}, {19, 37, 68, 78}},
        {{7, 2}, {5, 6, 35}},
        {{7, 4}, {7}},
        {{8, 2}, {72}},
        {{10, 2}, {67, 74}},
        {{10, 4}, {51, 60}},
        {{11, 0}, {69}},
        {{12, 0}, {43, 49, 62}},
        {{12, 2}, {3}},
        {{12, 4}, {8, 11, 13, 14, 15, 52}},
        {{13, 4}, {61}},
        {{14, 0}, {63}},
        {{14, 4}, {33}},
        {{15, 0}, {48}},
        {{16, 0}, {71, 73}},
        {{17, 4}, {70}},
    });
    return map;
}

const std::map<int, SCurlEMapVal>& CurlMMap() {
    static const std::map<int, SCurlEMapVal> map = BuildCurlMap({
        {{1, 2}, {0}},
        {{6, 0}, {1, 2, 3, 4, 5}},
        {{15, 0}, {6}},
    });
    return map;
}

// Exactly the 4xx and 5xx rows of StatusMap. 404 counts as an error; 304, and a 418 outside the
// table, do not.
bool IsHttpErrorStatus(int status) {
    return (status >= 400 && status <= 417) || (status >= 500 && status <= 505);
}

// Shared by the two libcurl categories: `okText` answers 0, the map the rest.
CError TranslateCurl(int value, const std::map<int, SCurlEMapVal>& map, const char* okText,
                     const char* unknownFormat, const char* knownFormat, const char* description) {
    // Zero is answered before the lookup, so the {1, 2} row for 0 in both libcurl maps is never
    // reached here.
    if (value == 0) {
        return CError(1, 0, okText);
    }
    auto it = map.find(value);
    if (it == map.end()) {
        // Example: 999 gives "An unknown CURLcode 999 was encountered".
        return CError(2, 0, Format(unknownFormat, value));
    }
    // knownFormat takes the value first and the library text second: 28 gives "CURL error 28: "
    // followed by curl_easy_strerror's text, with code 5 and origin 0 from the table.
    return CError(it->second.code, it->second.origin, Format(knownFormat, value, description));
}

} // namespace

// Every error_code of these categories refers to one of these objects, and the Get functions and
// ThrowOnError use them.
const CHttpCategory CHttpCategory::instance;
const CCurlCategory CCurlCategory::instance;
const CCurlMCategory CCurlMCategory::instance;
const CAsyncHttpCategory CAsyncHttpCategory::instance;

// ---- HTTP statuses

const char* CHttpCategory::name() const noexcept { return "HTTP"; }

std::string CHttpCategory::message(int value) const {
    auto it = StatusMap().find(value);
    // Statuses outside the table, such as 499, read "Invalid HTTP Status code".
    return it == StatusMap().end() ? "Invalid HTTP Status code" : it->second.text;
}

bool CHttpCategory::isError(int value) const { return IsHttpErrorStatus(value); }

CError CHttpCategory::translate(int value) const {
    auto it = StatusMap().find(value);
    if (it == StatusMap().end()) {
        return CError(2, 0, Format("An unknown HTTP status code %d was encountered", value));
    }
    // 404 gives "HTTP error 404: Not Found" with {7, 0}; 200 gives "HTTP status 200: OK" with {1,
    // 2}.
    const char* word = IsHttpErrorStatus(value) ? "error" : "status";
    return CError(it->second.code, it->second.origin,
                  Format("HTTP %s %d: %s", word, value, it->second.text.c_str()));
}

// ---- libcurl easy codes

const char* CCurlCategory::name() const noexcept { return "curl_handle"; }

std::string CCurlCategory::message(int value) const {
    return curl_easy_strerror(static_cast<CURLcode>(value));
}

// Any nonzero CURLcode fails, while the HTTP category only fails its listed ranges.
bool CCurlCategory::isError(int value) const { return value != 0; }

CError CCurlCategory::translate(int value) const {
    return TranslateCurl(value, CurlEMap(), "CURL OK", "An unknown CURLcode %d was encountered",
                         "CURL error %d: %s", curl_easy_strerror(static_cast<CURLcode>(value)));
}

// ---- libcurl multi codes

const char* CCurlMCategory::name() const noexcept { return "curl_multi"; }

std::string CCurlMCategory::message(int value) const {
    return curl_multi_strerror(static_cast<CURLMcode>(value));
}

bool CCurlMCategory::isError(int value) const { return value != 0; }

CError CCurlMCategory::translate(int value) const {
    return TranslateCurl(value, CurlMMap(), "CURLM OK", "An unknown CURLMcode %d was encountered",
                         "CURLM error %d: %s", curl_multi_strerror(static_cast<CURLMcode>(value)));
}

// ---- the HTTP client's own codes

const char* CAsyncHttpCategory::name() const noexcept { return "AsyncHttpClient"; }

std::string CAsyncHttpCategory::message(int value) const {
    switch (value) {
    case AsyncHttpError_OK: return "OK";
    case AsyncHttpError_Canceled: return "Canceled by caller";
    case AsyncHttpError_Busy: return "Attempted to queue xfer while one still in progress";
    case AsyncHttpError_Shutdown: return "Attempted operation is not allowed at shutdown";
    default: return Format("Unrecognized AHC error value %d", value);
    }
}

bool CAsyncHttpCategory::isError(int value) const { return value != 0; }

// OK yields CError::Success rather than a table row. The other known values reuse message's text,
// with origin 3.
CError CAsyncHttpCategory::translate(int value) const {
    switch (value) {
    case AsyncHttpError_OK: return CError::Success();
    case AsyncHttpError_Canceled: return CError(4, 3, message(value));
    case AsyncHttpError_Busy:
    case AsyncHttpError_Shutdown: return CError(8, 3, message(value));
    default: return CError(2, 0, Format("Unrecognized error value %d", value));
    }
}

// ---- free functions

const boost::system::error_category& Http_GetCategory() { return CHttpCategory::instance; }
const boost::system::error_category& Curl_GetCategory() { return CCurlCategory::instance; }
const boost::system::error_category& CurlMulti_GetCategory() { return CCurlMCategory::instance; }

boost::system::error_code Http_MakeErrorCode(HttpStatus status) {
    return boost::system::error_code(status, Http_GetCategory());
}

boost::system::error_code Curl_MakeErrorCode(CURLcode code) {
    return boost::system::error_code(code, Curl_GetCategory());
}

boost::system::error_code CurlMulti_MakeErrorCode(CURLMcode code) {
    return boost::system::error_code(code, CurlMulti_GetCategory());
}

// The empty context string leaves the exception's text to the category message.
void Http_Throw(HttpStatus status) { throw boost::system::system_error(Http_MakeErrorCode(status), ""); }
void Curl_Throw(CURLcode code) { throw boost::system::system_error(Curl_MakeErrorCode(code), ""); }
void CurlMulti_Throw(CURLMcode code) { throw boost::system::system_error(CurlMulti_MakeErrorCode(code), ""); }

// Only statuses in the error ranges throw; 302, or an unlisted 600, returns quietly.
void Http_ThrowOnError(HttpStatus status) {
    if (CHttpCategory::instance.isError(status)) {
        Http_Throw(status);
    }
}

void Curl_ThrowOnError(CURLcode code) {
    if (CCurlCategory::instance.isError(code)) {
        Curl_Throw(code);
    }
}

void CurlMulti_ThrowOnError(CURLMcode code) {
    if (CCurlMCategory::instance.isError(code)) {
        CurlMulti_Throw(code);
    }
}

bool IsError(const boost::system::error_code& code) {
    // Every category implementing IHandlerErrorCategory judges its own values, including
    // CAsyncHttpCategory, which has no Get function here. For any other category, nonzero means
    // failure.
    if (auto* own = dynamic_cast<const IHandlerErrorCategory*>(&code.category())) {
        return own->isError(code.value());
    }
    return code.value() != 0;
}

CError TranslateError(const boost::system::error_code& code) {
    const boost::system::error_category& category = code.category();
    if (auto* own = dynamic_cast<const IHandlerErrorCategory*>(&category)) {
        return own->translate(code.value());
    }
    // Generic and system values are errno numbers. Any other foreign category gives {2, 0} with
    // its name and message in the text.
    if (category == boost::system::generic_category() || category == boost::system::system_category()) {
        return CError::Errno(code.value());
    }
    return CError(2, 0,
                  Format("An unknown error code %d was detected in category %s: %s", code.value(),
                         category.name(), category.message(code.value()).c_str()));
}

} // namespace handler_impl
} // namespace kestrel
