// Identification of the camera at an address: the model list's model and
// serial-number queries, family by family, until one camera answers.
//
// The handler creates one COrvoDeviceQuery per identification (on the host
// thread that runs the posted work) and throws it away afterwards. Each
// family is asked through a fresh short-lived camera object. A camera
// family whose cameras wrap their answers gives an answer filter that
// unwraps the model name and serial number before they are used.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hostapi/handlerapi.h"
#include "orvolib/orvoCamera.h"
#include "orvolib/orvoModelList.h"

namespace kestrel {
namespace orvo_handler {

class COrvoDeviceQuery {
public:
    using CameraFactory = std::function<std::unique_ptr<orvo_camera_base::COrvoCamera>(const char* address)>;
    // Turns a raw answer into the value in place; a failure makes the query
    // count as failed with that result.
    using AnswerFilter = std::function<device_handler::CError(std::string& answer)>;

    // log may be null (nothing is logged). defaults are the credentials used
    // when the caller's are not set. An empty filter keeps answers as they are.
    COrvoDeviceQuery(device_handler::IHandlerContext* log, orvo_utility::COrvoModelList& modelList,
                     device_handler::CAuthentication defaults, CameraFactory createCamera,
                     AnswerFilter filter = AnswerFilter());

    // Asks the families in order until one camera answers its model query;
    // then asks that family's serial-number query. Sets id on success.
    // Returns 1 when id was set, otherwise the code of the last failed
    // request (10 when the credentials were rejected); 1 with id untouched
    // when there are no families.
    int run(const std::string& address, const device_handler::CVector<device_handler::CFamilyId>& families,
            const device_handler::CAuthentication& auth, device_handler::COptional<device_handler::CDeviceId>& id);

private:
    device_handler::CError ask(orvo_camera_base::COrvoCamera& camera, const orvo_utility::SOrvoUrl& url,
                               const std::string& user, const std::string& password, std::string& answer) const;

    device_handler::IHandlerContext* m_log;
    orvo_utility::COrvoModelList& m_modelList;
    device_handler::CAuthentication m_defaults;
    CameraFactory m_createCamera;
    AnswerFilter m_filter;
};

} // namespace orvo_handler
} // namespace kestrel
