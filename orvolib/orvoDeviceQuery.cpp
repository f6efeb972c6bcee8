/*
 * Identifies the camera at an address by trying the given families in order. For each family, a
 * fresh camera object from the factory asks the model list's model query, and the first family
 * whose model query succeeds also gets its serial query and ends the loop. Both queries go through
 * ask, which passes a successful raw answer through the optional filter. The returned code is
 * always that of the last request made, so the caller relies on id being set, not on the code
 * alone.
 */
#include "orvolib/orvoDeviceQuery.h"

#include <sys/types.h>

namespace kestrel {
namespace orvo_handler {

using device_handler::CAuthentication;
using device_handler::CDeviceId;
using device_handler::CError;
using device_handler::CFamilyId;
using device_handler::COptional;
using device_handler::CSerialId;
using device_handler::CVector;
using orvo_camera_base::COrvoCamera;

COrvoDeviceQuery::COrvoDeviceQuery(device_handler::IHandlerContext* log, orvo_utility::COrvoModelList& modelList,
                                   CAuthentication defaults, CameraFactory createCamera, AnswerFilter filter)
    : m_log(log),
      m_modelList(modelList),
      m_defaults(std::move(defaults)),
      m_createCamera(std::move(createCamera)),
      m_filter(std::move(filter)) {}

CError COrvoDeviceQuery::ask(COrvoCamera& camera, const orvo_utility::SOrvoUrl& url, const std::string& user,
                             const std::string& password, std::string& answer) const {
    // The filter runs only on a successful answer; a filter failure replaces the camera's result,
    // so the query counts as failed.
    const CError result = camera.getCamSingleValue(url, user, password, answer);
    if (!result.isSuccess() || !m_filter)
        return result;
    return m_filter(answer);
}

int COrvoDeviceQuery::run(const std::string& address, const CVector<CFamilyId>& families, const CAuthentication& auth,
                          COptional<CDeviceId>& id) {
    // Unset caller credentials fall back to the defaults given at construction, for every family
    // tried.
    const CAuthentication& credentials = auth.isSet() ? auth : m_defaults;
    const std::string user = credentials.getUsername().str();
    const std::string password = credentials.getPassword().str();

    // Stays 1 only when families is empty, because each iteration overwrites it.
    int result = 1;
    const size_t count = families.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string family = families[i].str();
        const auto queries = m_modelList.getQueryDevice(family);
        // Each family gets its own camera object, freed at the end of its iteration.
        std::unique_ptr<COrvoCamera> camera = m_createCamera(address.c_str());

        std::string model;
        const CError modelResult = ask(*camera, queries.first, user, password, model);
        if (!modelResult.isSuccess()) {
            // A failed model query is logged and the next family is tried; only the last failure's
            // code survives the loop.
            result = modelResult.getCode();
            if (m_log)
                m_log->log(2, "%s:: device IP: %s, Query: %zd/%zd, Error: %s", "queryOrvoDevice", address.c_str(),
                           static_cast<ssize_t>(i), static_cast<ssize_t>(count),
                           modelResult.getDetails().c_str());
            continue;
        }

        // A model the list knows names its own family; otherwise the camera
        // answered the family being tried.
        const std::string listedFamily = m_modelList.getModelFamiyName(model);
        const CFamilyId familyId(listedFamily.empty() ? family : listedFamily);

        std::string serial;
        const CError serialResult = ask(*camera, queries.second, user, password, serial);
        // The serial query's code is returned whether it succeeded or not, and the break follows
        // either way.
        result = serialResult.getCode();
        if (serialResult.isSuccess())
            id = CDeviceId(familyId, CSerialId(serial));
        else if (m_log)
            m_log->log(2, "%s:: device IP: %s, Query Error: %s", "queryOrvoDevice", address.c_str(),
                       serialResult.getDetails().c_str());
        // Once a camera told its model, later families are not tried.
        break;
    }
    return result;
}

} // namespace orvo_handler
} // namespace kestrel
