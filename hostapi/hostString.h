// Host text type. Owned, immutable-by-convention byte string that crosses the
// host/plug-in boundary; the plug-in never keeps pointers into a CString it
// does not own.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace kestrel {
namespace device_handler {
inline namespace v1_0 {

class CString {
public:
    CString() = default;
    CString(const char* text) : m_text(text ? text : "") {}
    CString(const char* text, std::size_t len) : m_text(text ? std::string(text, len) : std::string()) {}
    CString(const std::string& text) : m_text(text) {}
    CString(std::string&& text) : m_text(std::move(text)) {}

    const char* c_str() const { return m_text.c_str(); }
    const std::string& str() const { return m_text; }
    std::size_t size() const { return m_text.size(); }
    bool empty() const { return m_text.empty(); }

    bool operator<(const CString& other) const { return m_text < other.m_text; }
    bool operator==(const CString& other) const { return m_text == other.m_text; }
    bool operator!=(const CString& other) const { return m_text != other.m_text; }
    bool operator==(const char* other) const { return other && m_text == other; }
    bool operator!=(const char* other) const { return !(*this == other); }

private:
    std::string m_text;
};

std::ostream& operator<<(std::ostream& os, const CString& s);

} // namespace v1_0
} // namespace device_handler
} // namespace kestrel
