// The device controller of the Brisa family: the generic controller with
// the family's capability initialisation. Brisa cameras answer the model and
// serial queries as "value", (quoted, with a trailing comma), so the answers
// are cut down to the value; the camera object is a CBrisaCamera; and a
// newly initialised camera is switched to the PAL video standard and to
// encoder profile 1, the settings the family's stream configuration expects.
//
// Threads and ownership as COrvoController.
#pragma once

#include <memory>
#include <string>

#include "orvolib/orvoController.h"

namespace kestrel {
namespace brisa_controller {

using orvo_controller::CAuthentication;
using orvo_controller::IDeviceContext;

// The value inside a camera answer of the form "value",: white space
// trimmed, then the first character and the last two dropped; empty for an
// answer of 3 characters or fewer.
std::string unwrapAnswer(const std::string& answer);

class CBrisaController : public orvo_controller::COrvoController {
public:
    // As COrvoController: takes ownership of `context`, no camera traffic.
    CBrisaController(IDeviceContext* context, const char* address, const std::string& profileDirectory,
                     const std::shared_ptr<orvo_utility::COrvoModelList>& modelList);
    // Stops the worker before anything of this class goes.
    ~CBrisaController() override;

    bool initializeCameraCapabilitySync() override;
    // The family's white balance is a gain level on the host's 0 to 100
    // scale, like the other colour levels: read as a stepped range. The
    // rest of the group as COrvoController.
    device_handler::CPropertyResponse getVpaProperty(const device_handler::CProperty& property,
                                                     CAuthentication auth,
                                                     orvo_handler_base::EP_PROPERTY_ID id) override;

private:
    bool initializeBrisaCapabilities(const CAuthentication& auth, device_handler::CError& refusal);
    // One CGI request whose answer starts "ok"; the rest into `value`.
    bool cgi(const std::string& path, const CAuthentication& auth, std::string& value);
    // Brings the camera's `key` to `wanted`, writing only when it holds
    // another value, and logs a change it made (level 2). True unless the
    // camera refused the write.
    bool configure(const std::string& key, const std::string& wanted, const char* what,
                   const CAuthentication& auth);
};

} // namespace brisa_controller
} // namespace kestrel
