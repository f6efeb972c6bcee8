// Percent-encoding and decoding through libcurl. A length of 0 means "up to
// the terminating zero". Decoding keeps embedded zero bytes. Both give an
// empty text when libcurl fails.
#pragma once

#include <string>

namespace kestrel {
namespace handler_impl {

struct SCurlGlobals;

// With a caller's easy handle (used only for the conversion).
std::string UriEncode(void* easy, const char* text, int length);
std::string UriDecode(void* easy, const char* text, int length);
// With a temporary easy handle made from `globals`.
std::string UriEncode(const SCurlGlobals& globals, const char* text, int length);
std::string UriDecode(const SCurlGlobals& globals, const char* text, int length);
// The range [begin, end) or a zero-terminated text, with a temporary handle.
std::string UriEncode(const char* begin, const char* end);
std::string UriDecode(const char* begin, const char* end);
std::string UriEncode(const char* text);
std::string UriDecode(const char* text);

} // namespace handler_impl
} // namespace kestrel
