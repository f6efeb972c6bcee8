// The web API's property calls: every property the camera lists with its
// type, parameters, range, default, current value and whether it may be
// written; one property read; one written, answering the handler's error
// text and code when it refuses. A name the host does not know answers 404,
// a parameter the property does not take or a value that is none 400,
// before anything is sent to the camera.
#pragma once

#include <optional>

#include "tools/nvrhost/apiRouter.h"

namespace kestrel {
namespace nvrhost {

class CPropertyApi {
public:
    // Adds this object's routes to the router; it must outlive the router.
    void addRoutes(CApiRouter& router);

private:
    std::optional<SHttpReply> readAll(SApiCall& call);
    std::optional<SHttpReply> readOne(SApiCall& call);
    std::optional<SHttpReply> write(SApiCall& call);
};

} // namespace nvrhost
} // namespace kestrel
