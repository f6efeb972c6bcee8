// CStreamFailureCause (see streamFailureCause.h).
#include "tools/nvrhost/streamFailureCause.h"

#include <utility>

#include "tools/nvrhost/hostLogger.h"

namespace kestrel {
namespace nvrhost {

using device_handler::CError;

namespace {

// The handler's return codes that tell a cause.
constexpr int kCodeNotSupported = 3;
constexpr int kCodeBadParameter = 12;
constexpr int kCodeUnknownCodec = 13;
constexpr int kCodeOutOfRange = 15;
constexpr int kCodeCredentialsRefused = 10;
// The handler's own origin: a bad parameter from it is a stream identifier
// it refused, not a camera stream it could not allocate.
constexpr int kOriginHandler = 3;

const char kNotOffered[] = "the camera does not offer that stream";
const char kCredentialsRefused[] = "credentials refused";

// What the handler's log says of a camera request that reached no camera,
// in libcurl's words, and the cause each tells.
struct SLoggedCause {
    const char* words;
    const char* cause;
    bool permanent;
};
const SLoggedCause kLoggedCauses[] = {
    {"HTTP 401", kCredentialsRefused, true},
    {"Couldn't resolve", "name not resolved", true},
    {"Couldn't connect", "connection refused", false},
    {"Timeout was reached", "no answer from the camera", false},
};

// A permanent cause is one to try again on when the user asked to keep
// trying.
std::optional<SFailureCause> adjusted(std::optional<SFailureCause> cause, bool keepTrying) {
    if (cause && keepTrying)
        cause->permanent = false;
    return cause;
}

} // namespace

CStreamFailureCause::CStreamFailureCause(device_handler::IDeviceHandler& handler, std::string address,
                                         device_handler::CAuthentication auth, std::shared_ptr<CHostLogger> logger,
                                         bool keepTrying)
    : m_handler(handler), m_address(std::move(address)), m_auth(std::move(auth)), m_logger(std::move(logger)),
      m_keepTrying(keepTrying) {}

std::optional<SFailureCause> CStreamFailureCause::FromStreamError(const SStreamError& failure) {
    if (failure.request) {
        const bool refusedId = failure.code == kCodeBadParameter && failure.origin == kOriginHandler;
        if (failure.code == kCodeOutOfRange || failure.code == kCodeNotSupported ||
            failure.code == kCodeUnknownCodec || refusedId)
            return SFailureCause{kNotOffered, true};
        return std::nullopt;
    }
    if (failure.domain != GST_RESOURCE_ERROR)
        return std::nullopt;
    if (failure.domainCode == GST_RESOURCE_ERROR_NOT_AUTHORIZED)
        return SFailureCause{kCredentialsRefused, true};
    if (failure.domainCode == GST_RESOURCE_ERROR_NOT_FOUND)
        return SFailureCause{kNotOffered, true};
    return std::nullopt;
}

std::optional<SFailureCause> CStreamFailureCause::FromCredentialTest(const CError& result,
                                                                     const std::vector<std::string>& failures) {
    if (result.isSuccess())
        return std::nullopt;
    if (result.getCode() == kCodeCredentialsRefused)
        return SFailureCause{kCredentialsRefused, true};
    for (const SLoggedCause& logged : kLoggedCauses)
        for (const std::string& line : failures)
            if (line.find(logged.words) != std::string::npos)
                return SFailureCause{logged.cause, logged.permanent};
    return std::nullopt;
}


void CStreamFailureCause::explain(const SStreamError& failure,
                                  const std::function<void(std::optional<SFailureCause>)>& report) const {
    if (auto cause = FromStreamError(failure)) {
        report(adjusted(std::move(cause), m_keepTrying));
        return;
    }
    const std::uint64_t mark = m_logger->handlerFailureCount();
    m_handler.testAuthentication(
        m_address.c_str(), m_auth,
        // The report may come after this object is gone: it holds what it needs.
        device_handler::CCallback([report, mark, logger = m_logger, keepTrying = m_keepTrying](const CError& result) {
            report(adjusted(FromCredentialTest(result, logger->handlerFailuresSince(mark)), keepTrying));
        }));
}

CStreamDriver::Explain CStreamFailureCause::explainer() const {
    return [this](const SStreamError& failure, std::function<void(std::optional<SFailureCause>)> report) {
        explain(failure, report);
    };
}

} // namespace nvrhost
} // namespace kestrel
