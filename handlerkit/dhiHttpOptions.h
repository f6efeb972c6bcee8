// libcurl options as data: a client's defaults and a transfer's extras.
#pragma once

#include <curl/curl.h>

#include <string>
#include <variant>
#include <vector>

namespace kestrel {
namespace handler_impl {

class CCurlClient;

// One option and its value. Pointers given here (header lists, user data)
// belong to the caller and must stay valid while a transfer uses them.
struct SCurlOption {
    using Value = std::variant<long, long long, std::string, void*>;

    SCurlOption(CURLoption o, long v) : option(o), value(v) {}
    SCurlOption(CURLoption o, int v) : option(o), value(static_cast<long>(v)) {}
    SCurlOption(CURLoption o, long long v) : option(o), value(v) {}
    SCurlOption(CURLoption o, const std::string& v) : option(o), value(v) {}
    SCurlOption(CURLoption o, const char* v) : option(o), value(std::string(v)) {}
    SCurlOption(CURLoption o, void* v) : option(o), value(v) {}

    CURLoption option;
    Value value;
};

// Applies the alternative an option holds through setopt_throw.
class CCurlOptionVisitor {
public:
    CCurlOptionVisitor(CCurlClient* client, CURLoption option) : m_client(client), m_option(option) {}
    void operator()(long value) const;
    void operator()(long long value) const;
    void operator()(const std::string& value) const;
    void operator()(void* value) const;

private:
    CCurlClient* m_client;
    CURLoption m_option;
};

// Both throw boost::system::system_error (curl category) on a failing option.
void CurlClient_Setopt_throw(CCurlClient* client, const SCurlOption& option);
void CurlClient_Setopts_throw(CCurlClient* client, const std::vector<SCurlOption>& options);

// An ordered list of options, applied first to last.
class CHttpOptions {
public:
    CHttpOptions() = default;
    CHttpOptions(const SCurlOption& option) : m_options{option} {}
    CHttpOptions(const SCurlOption* begin, const SCurlOption* end) : m_options(begin, end) {}
    CHttpOptions(const std::vector<SCurlOption>& options) : m_options(options) {}

    bool empty() const { return m_options.empty(); }
    std::vector<SCurlOption> getCurlOpts() const { return m_options; }
    const std::vector<SCurlOption>& curlOpts() const { return m_options; }
    void append(const CHttpOptions& other) {
        m_options.insert(m_options.end(), other.m_options.begin(), other.m_options.end());
    }

private:
    std::vector<SCurlOption> m_options;
};

} // namespace handler_impl
} // namespace kestrel
