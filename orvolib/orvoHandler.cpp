// The generic device handler: catalogue from the model list, identification
// and controller creation.
#include "orvolib/orvoHandler.h"

#include <cstring>

#include "orvolib/orvoCamera.h"
#include "orvolib/orvoController.h"
#include "orvolib/orvoDeviceQuery.h"

namespace kestrel {
namespace orvo_handler {

using device_handler::Call;
using device_handler::DeviceClass;
using device_handler::DeviceClass_Camera;
using device_handler::DeviceClass_Encoder;

const char kEncoderDeviceType[] = "encoder";

namespace {

const char kNotSupportedYet[] = "Feature not supported yet";
const char kNoAuthSet[] = "No auth set!";

CError notSupportedYet() { return CError(3, 3, kNotSupportedYet); }

std::string dataDirectoryOf(IHandlerContext* context) {
    return context ? context->getDataDirectory().str() : std::string();
}

} // namespace

COrvoHandler::COrvoHandler(IHandlerContext* context)
    : m_modelList(std::make_shared<orvo_utility::COrvoModelList>(dataDirectoryOf(context))) {
    // A model list that cannot be read is said through the host's log.
    if (context)
        m_modelList->setReport(
            [context](const std::string& line) { context->log(2, "%s: %s", "COrvoModelList", line.c_str()); });
    loadCatalogue();
    // Ownership passes only once construction can no longer fail, so a
    // caller that sees construction fail still owns its context.
    m_context.reset(context);
}

// Controllers may keep the model list after the handler and its context
// are gone: their reports go to standard error from then on.
COrvoHandler::~COrvoHandler() { m_modelList->setReport(nullptr); }

void COrvoHandler::loadCatalogue() {
    for (const orvo_utility::OrvoFamilyName& name : m_modelList->getSupportedFamilies())
        m_families.push_back(CFamilyId(name.data(), strnlen(name.data(), name.size())));

    for (const auto& oem : m_modelList->getSupportedOems()) {
        m_oemIds.push_back(CString(oem.first));
        m_oemInfos.emplace(CString(oem.first), oem.second);
    }

    for (const orvo_utility::OrvoModelEntry& model : m_modelList->getOrvoModelList()) {
        const CString modelNum(model.second.first);
        m_modelNums.push_back(modelNum);
        auto oem = m_oemInfos.find(CString(model.first));
        const COemInfo oemInfo = oem == m_oemInfos.end() ? COemInfo() : oem->second;
        const DeviceClass deviceClass =
            model.second.second == kEncoderDeviceType ? DeviceClass_Encoder : DeviceClass_Camera;
        m_modelInfos.emplace(modelNum, CModelInfo(oemInfo, modelNum, deviceClass));
    }

    const std::pair<std::string, std::string> credentials = m_modelList->getDefaultAuthentication();
    m_defaultUser = CString(credentials.first);
    m_defaultPassword = CString(credentials.second);
}

CVector<CFamilyId> COrvoHandler::getSupportedFamilies() const { return m_families; }

CVector<CString> COrvoHandler::getSupportedOemIds() const { return m_oemIds; }

const COemInfo* COrvoHandler::getOemInfo(const CString& oemId) const {
    auto it = m_oemInfos.find(oemId);
    return it == m_oemInfos.end() ? nullptr : &it->second;
}

CVector<CString> COrvoHandler::getSupportedModelNums() const { return m_modelNums; }

const CModelInfo* COrvoHandler::getModelInfo(const CString& modelNum) const {
    // An exact model number first: when one model number is part of another
    // (an OEM without a full name: "AX100" and "X100"), the substring walk
    // alone would answer for the wrong model.
    auto exact = m_modelInfos.find(modelNum);
    if (exact != m_modelInfos.end()) return &exact->second;
    for (const auto& entry : m_modelInfos)
        if (entry.first.str().find(modelNum.str()) != std::string::npos) return &entry.second;
    return nullptr;
}

CAuthentication COrvoHandler::getDefaultAuthentication(const char* /*modelNum*/) const {
    return CAuthentication(m_defaultUser, m_defaultPassword);
}

CAsyncOp COrvoHandler::testAuthentication(const char* address, const CAuthentication& auth, const CCallback& done) {
    if (!auth.isSet()) {
        Call(done, CError(11, 3, kNoAuthSet));
        return CAsyncOp::Noncancelable();
    }
    // The camera is asked on a host thread; the posted work owns copies.
    const std::string target = address ? address : "";
    device_handler::CFunction work([this, target, auth, done] { testAuthenticationAsync(target, auth, done); });
    // Without a host context there is no host thread to post to.
    m_context ? m_context->post(work) : work();
    return CAsyncOp::Noncancelable();
}

CAsyncOp COrvoHandler::queryDevice(const char* address, const CAuthentication& auth, COptional<CDeviceId>& id,
                                   const CCallback& done) {
    // The caller keeps id alive until done has been called.
    const std::string target = address ? address : "";
    COptional<CDeviceId>* result = &id;
    device_handler::CFunction work(
        [this, target, auth, result, done] { queryDeviceAsync(target, auth, *result, done); });
    m_context ? m_context->post(work) : work();
    return CAsyncOp::Noncancelable();
}

CAsyncOp COrvoHandler::findDevices(const CTime& /*timeout*/, const CAuthentication& /*auth*/,
                                   CVector<CDiscovered>& /*found*/, const CCallback& done) {
    Call(done, notSupportedYet());
    return CAsyncOp::Noncancelable();
}

void COrvoHandler::shutdownHandler() {}

// The controller owns the context from here on; `error` is not touched.
IDeviceController* COrvoHandler::createDeviceController(IDeviceContext* context, const char* address,
                                                        COptional<CError>& /*error*/) {
    return new orvo_controller::COrvoController(context, address, dataDirectoryOf(m_context.get()), m_modelList);
}

void COrvoHandler::testAuthenticationAsync(const std::string& address, const CAuthentication& auth,
                                           const CCallback& done) {
    const orvo_utility::SOrvoUrl test = m_modelList->getTestAuthentication();
    std::unique_ptr<orvo_camera_base::COrvoCamera> camera(createOrvoCamera(address.c_str()));
    std::string answer;
    // The request's own result: 10 with origin 4 when the camera said 401.
    Call(done, camera->getCamSingleValue(test, auth.getUsername().str(), auth.getPassword().str(), answer));
}

void COrvoHandler::queryDeviceAsync(const std::string& address, const CAuthentication& auth,
                                    COptional<CDeviceId>& id, const CCallback& done) {
    id.reset();
    // Only rejected credentials are an error: no answer at all means that no
    // supported device is there, which the empty id tells the host.
    const int result = queryOrvoDevice(address, id, auth);
    Call(done, result == 10 ? CError(10, 3, "Bad Authentication") : CError::Success());
}

void COrvoHandler::findDevicesAsync(const CTime& /*timeout*/, const CAuthentication& /*auth*/,
                                    CVector<CDiscovered>& /*found*/, const CCallback& /*done*/) {}

int COrvoHandler::queryOrvoDevice(const std::string& address, COptional<CDeviceId>& id, const CAuthentication& auth) {
    COrvoDeviceQuery query(m_context.get(), *m_modelList, getDefaultAuthentication(""),
                           [this](const char* target) {
                               return std::unique_ptr<orvo_camera_base::COrvoCamera>(createOrvoCamera(target));
                           });
    return query.run(address, m_families, auth, id);
}

orvo_camera_base::COrvoCamera* COrvoHandler::createOrvoCamera(const char* address) {
    // No device context and no profile: the camera only sends queries, and
    // says through the handler's log why one failed.
    auto* camera = new orvo_camera_base::COrvoCamera(nullptr, address, "", false);
    camera->setHandlerLog(m_context.get());
    return camera;
}

} // namespace orvo_handler
} // namespace kestrel
