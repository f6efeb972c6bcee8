// Why a camera's stream fails, told as identify tells it, for the stream
// commands' progress and summary (CStreamDriver::SOptions::explain):
//
// - "the camera does not offer that stream": the stream request was refused
//   for an input, codec or stream number the camera does not have, or the
//   camera's RTSP server did not find the stream;
// - "credentials refused": the handler's credential test was refused, or
//   the camera's RTSP server refused them;
// - "name not resolved", "connection refused", "no answer from the camera":
//   the credential test reached no camera, and the handler's log of it
//   says why (libcurl's words, as -v shows them).
//
// Credentials refused, a name that does not resolve and a stream the camera
// does not offer are permanent (waiting cannot mend them) unless the user
// asked to keep trying. A stream that fails while the camera answers gets
// no cause: its own error says more.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hostapi/handlerapi.h"
#include "tools/nvrhost/streamDriver.h"

namespace kestrel {
namespace nvrhost {

class CHostLogger;

class CStreamFailureCause {
public:
    // The handler must outlive every explain() call (not its reports).
    CStreamFailureCause(device_handler::IDeviceHandler& handler, std::string address,
                        device_handler::CAuthentication auth, std::shared_ptr<CHostLogger> logger, bool keepTrying);

    // For SOptions::explain: the cause the failure tells alone, else the
    // one the credential test tells (reported on the handler's thread).
    void explain(const SStreamError& failure, const std::function<void(std::optional<SFailureCause>)>& report) const;
    // explain() as SOptions::explain; this object must outlive the driver.
    CStreamDriver::Explain explainer() const;

    // The cause a stream request's answer or a pipeline's error tells alone.
    static std::optional<SFailureCause> FromStreamError(const SStreamError& failure);
    // The cause a failed credential test tells, with the handler's failure
    // lines logged while it ran.
    static std::optional<SFailureCause> FromCredentialTest(const device_handler::CError& result,
                                                           const std::vector<std::string>& failures);

private:
    device_handler::IDeviceHandler& m_handler;
    const std::string m_address;
    const device_handler::CAuthentication m_auth;
    const std::shared_ptr<CHostLogger> m_logger;
    const bool m_keepTrying;
};

} // namespace nvrhost
} // namespace kestrel
