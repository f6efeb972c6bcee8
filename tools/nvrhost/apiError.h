// A request of the web API that cannot be served, with the status and the
// JSON error it answers: {"error": "..."} and, for what the handler
// refused, its "code" and "origin". The API's handlers throw it; the router
// answers it. Also the JSON replies every handler makes.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

#include "hostapi/handlerapi.h"
#include "tools/nvrhost/httpExchange.h"

namespace kestrel {
namespace nvrhost {

using ApiJson = nlohmann::ordered_json;

class CApiError : public std::runtime_error {
public:
    CApiError(unsigned status, const std::string& message) : std::runtime_error(message), m_status(status) {}
    // What the handler answered: its text, code and origin.
    CApiError(unsigned status, const device_handler::CError& error)
        : std::runtime_error(error.getDetails().str()), m_status(status), m_handlerError(error) {}

    unsigned status() const { return m_status; }
    ApiJson json() const {
        ApiJson body{{"error", what()}};
        if (m_handlerError) {
            body["code"] = m_handlerError->getCode();
            body["origin"] = m_handlerError->getOrigin();
        }
        return body;
    }

private:
    unsigned m_status;
    std::optional<device_handler::CError> m_handlerError;
};

// Texts from the plug-in may not be UTF-8: replaced, never thrown on.
inline SHttpReply JsonReply(const ApiJson& body, unsigned status = 200) {
    return SHttpReply{status, "application/json", body.dump(-1, ' ', false, ApiJson::error_handler_t::replace), {}};
}

} // namespace nvrhost
} // namespace kestrel
