// The device handler for every camera family the model list describes: the
// catalogue (families, OEMs, model numbers, default credentials), device
// identification and the creation of device controllers.
//
// The host creates the handler through the plug-in's entry point and owns
// it; the handler owns the host's handler context and deletes it when it is
// destroyed. The catalogue is built once, in the constructor, from the model
// list; the catalogue operations only read it and may run on any host thread
// at the same time. The model list is shared with every controller created.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "handlerkit/baseHandler.h"
#include "hostapi/handlerapi.h"
#include "orvolib/orvoModelList.h"

namespace kestrel {
namespace orvo_camera_base {
class COrvoCamera;
} // namespace orvo_camera_base

namespace orvo_handler {

using device_handler::CAsyncOp;
using device_handler::CAuthentication;
using device_handler::CCallback;
using device_handler::CDeviceId;
using device_handler::CDiscovered;
using device_handler::CError;
using device_handler::CFamilyId;
using device_handler::CModelInfo;
using device_handler::COemInfo;
using device_handler::COptional;
using device_handler::CString;
using device_handler::CTime;
using device_handler::CVector;
using device_handler::IDeviceContext;
using device_handler::IDeviceController;
using device_handler::IHandlerContext;

// Device type of a video encoder in the model list.
extern const char kEncoderDeviceType[];

class COrvoHandler : public device_handler::CBaseHandler {
public:
    // Takes ownership of context; reads the model list from its data
    // directory. A missing or invalid model list gives an empty catalogue.
    explicit COrvoHandler(IHandlerContext* context);
    ~COrvoHandler() override;

    COrvoHandler(const COrvoHandler&) = delete;
    COrvoHandler& operator=(const COrvoHandler&) = delete;

    CVector<CFamilyId> getSupportedFamilies() const override;
    CVector<CString> getSupportedOemIds() const override;
    // Valid for the handler's lifetime; null for an unknown OEM id.
    const COemInfo* getOemInfo(const CString& oemId) const override;
    CVector<CString> getSupportedModelNums() const override;
    // The model number asked for, or else the first model number (in key
    // order) that contains the text, so a bare model name finds its model.
    // Valid for the handler's lifetime; null when nothing matches.
    const CModelInfo* getModelInfo(const CString& modelNum) const override;
    // The model list's default credentials, whatever the model.
    CAuthentication getDefaultAuthentication(const char* modelNum) const override;
    CAsyncOp testAuthentication(const char* address, const CAuthentication& auth, const CCallback& done) override;
    CAsyncOp queryDevice(const char* address, const CAuthentication& auth, COptional<CDeviceId>& id,
                         const CCallback& done) override;
    // Discovery is not offered: answers "Feature not supported yet" at once.
    CAsyncOp findDevices(const CTime& timeout, const CAuthentication& auth, CVector<CDiscovered>& found,
                         const CCallback& done) override;
    void shutdownHandler() override;
    IDeviceController* createDeviceController(IDeviceContext* context, const char* address,
                                              COptional<CError>& error) override;

    virtual void testAuthenticationAsync(const std::string& address, const CAuthentication& auth,
                                         const CCallback& done);
    virtual void queryDeviceAsync(const std::string& address, const CAuthentication& auth,
                                  COptional<CDeviceId>& id, const CCallback& done);
    virtual void findDevicesAsync(const CTime& timeout, const CAuthentication& auth, CVector<CDiscovered>& found,
                                  const CCallback& done);
    // 1 when id was set, otherwise the code of the failure (10: credentials
    // rejected).
    virtual int queryOrvoDevice(const std::string& address, COptional<CDeviceId>& id, const CAuthentication& auth);
    // A new camera for address; the caller deletes it.
    virtual orvo_camera_base::COrvoCamera* createOrvoCamera(const char* address);

protected:
    IHandlerContext* getHandlerContext() const { return m_context.get(); }
    const std::shared_ptr<orvo_utility::COrvoModelList>& getModelList() const { return m_modelList; }
    const CString& getDefaultUser() const { return m_defaultUser; }
    const CString& getDefaultPassword() const { return m_defaultPassword; }

private:
    void loadCatalogue();

    std::shared_ptr<orvo_utility::COrvoModelList> m_modelList;
    CVector<CFamilyId> m_families;
    CVector<CString> m_oemIds;
    std::map<CString, COemInfo> m_oemInfos;
    CVector<CString> m_modelNums;
    std::map<CString, CModelInfo> m_modelInfos;
    std::unique_ptr<IHandlerContext> m_context;
    CString m_defaultUser;
    CString m_defaultPassword;
};

} // namespace orvo_handler
} // namespace kestrel
