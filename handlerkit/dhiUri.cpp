/*
 * Percent-encodes and decodes text with libcurl's escape functions, releasing each result with
 * curl_free through a unique_ptr deleter. The overloads chain downward: a range or zero-terminated
 * text goes to the globals overload, which makes an easy handle for the one call and passes it to
 * the handle overload. A null result from libcurl becomes an empty string.
 */
#include "handlerkit/dhiUri.h"

#include "handlerkit/dhiCurl.h"

namespace kestrel {
namespace handler_impl {

namespace {

struct SCurlFreeDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, SCurlFreeDeleter>;

} // namespace

std::string UriEncode(void* easy, const char* text, int length) {
    CurlText encoded(curl_easy_escape(easy, text, length));
    return encoded ? std::string(encoded.get()) : std::string();
}

std::string UriDecode(void* easy, const char* text, int length) {
    int decodedLength = 0;
    CurlText decoded(curl_easy_unescape(easy, text, length, &decodedLength));
    // The length libcurl reports is used, not the zero terminator, so "a%00b" yields three bytes.
    return decoded ? std::string(decoded.get(), static_cast<std::size_t>(decodedLength)) : std::string();
}

std::string UriEncode(const SCurlGlobals& globals, const char* text, int length) {
    // The handle is freed when this call returns.
    CurlEasyPtr easy(globals.createHandle());
    return UriEncode(easy.get(), text, length);
}

std::string UriDecode(const SCurlGlobals& globals, const char* text, int length) {
    CurlEasyPtr easy(globals.createHandle());
    return UriDecode(easy.get(), text, length);
}

std::string UriEncode(const char* begin, const char* end) {
    if (begin == end) {
        return std::string();  // a length of 0 would read up to a zero byte
    }
    return UriEncode(GetCurlGlobals(), begin, static_cast<int>(end - begin));
}

std::string UriDecode(const char* begin, const char* end) {
    if (begin == end) {
        return std::string();
    }
    return UriDecode(GetCurlGlobals(), begin, static_cast<int>(end - begin));
}

// A length of 0 makes libcurl measure the text up to its zero byte.
std::string UriEncode(const char* text) { return UriEncode(GetCurlGlobals(), text, 0); }
std::string UriDecode(const char* text) { return UriDecode(GetCurlGlobals(), text, 0); }

} // namespace handler_impl
} // namespace kestrel
