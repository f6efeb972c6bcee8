/*
 * Applies options stored as data to a curl client. The alternative held by each SCurlOption picks
 * the matching visitor overload, and that overload calls the client's setopt_throw. The list form
 * applies options in order and stops at the first one that throws, leaving the earlier ones set.
 */
#include "handlerkit/dhiHttpOptions.h"

#include "handlerkit/dhiCurl.h"

namespace kestrel {
namespace handler_impl {

void CCurlOptionVisitor::operator()(long value) const { m_client->setopt_throw(m_option, value); }

void CCurlOptionVisitor::operator()(long long value) const {
    // long long values go through as curl_off_t, the type the _LARGE options read.
    m_client->setopt_throw(m_option, static_cast<curl_off_t>(value));
}

// libcurl copies string options (CURLOPT_POSTFIELDS aside), so the text
// need not outlive the call.
void CCurlOptionVisitor::operator()(const std::string& value) const {
    m_client->setopt_throw(m_option, value.c_str());
}

void CCurlOptionVisitor::operator()(void* value) const { m_client->setopt_throw(m_option, value); }

void CurlClient_Setopt_throw(CCurlClient* client, const SCurlOption& option) {
    std::visit(CCurlOptionVisitor(client, option.option), option.value);
}

void CurlClient_Setopts_throw(CCurlClient* client, const std::vector<SCurlOption>& options) {
    for (const SCurlOption& option : options) {
        CurlClient_Setopt_throw(client, option);
    }
}

} // namespace handler_impl
} // namespace kestrel
