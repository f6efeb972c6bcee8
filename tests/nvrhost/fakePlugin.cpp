// A stand-in handler plug-in for the host tool's tests: exports the five
// entry symbols and answers the catalogue from fixed data. Built in several
// variants (see CMakeLists.txt): the interface version it lists, whether
// CreateDeviceHandler accepts 1.0, whether it exports an entry point at all.
#include "hostapi/handlerapi.h"

using namespace kestrel::device_handler;

namespace {

// Handler that answers every catalogue call from two fixed OEMs and two fixed models and fails
// every device operation; it is made only through CreateDeviceHandler below, which hands it the
// host's context.
class CFakeHandler final : public IDeviceHandler {
public:
    // Logs the data directory and posts one piece of work while being built, so the host's log and
    // post paths run as soon as the plug-in is loaded. The posted lambda captures a copy of the
    // context pointer, not this.
    explicit CFakeHandler(IHandlerContext* context) : m_context(context) {
        m_context->log(1, "fake handler reads %s", m_context->getDataDirectory().c_str());
        IHandlerContext* ctx = m_context;
        m_context->post([ctx] { ctx->log(1, "posted work ran"); });
        m_oems = {COemInfo("acme", "Acme Corp"), COemInfo("zeta", "Zeta \"Z\" Ltd")};
        // Each model is built from an entry of m_oems, so m_oems has to be filled first.
        m_models = {CModelInfo(m_oems[0], "Acme Corp X100", DeviceClass_Camera),
                    CModelInfo(m_oems[1], "Zeta \"Z\" LtdE1", DeviceClass_Encoder)};
    }
    // The handler owns the context it was given and deletes it here, so the context lives exactly
    // as long as the handler.
    ~CFakeHandler() override { delete m_context; }

    CVector<CFamilyId> getSupportedFamilies() const override {
        return CVector<CFamilyId>{CFamilyId(std::string("fakefam")), CFamilyId(std::string("other"))};
    }
    CVector<CString> getSupportedOemIds() const override { return CVector<CString>{"acme", "zeta"}; }
    // Returns a pointer into m_oems, valid while this handler lives; an id not in the list gives
    // nullptr.
    const COemInfo* getOemInfo(const CString& id) const override {
        for (const COemInfo& oem : m_oems)
            if (oem.getId() == id) return &oem;
        return nullptr;
    }
    // These strings must match the model numbers held in m_models, or getModelInfo returns nullptr
    // for a model this list names.
    CVector<CString> getSupportedModelNums() const override {
        return CVector<CString>{"Acme Corp X100", "Zeta \"Z\" LtdE1"};
    }
    const CModelInfo* getModelInfo(const CString& number) const override {
        for (const CModelInfo& model : m_models)
            if (model.getModelNum() == number) return &model;
        return nullptr;
    }
    // Gives the same credentials for every address; the address argument is ignored.
    CAuthentication getDefaultAuthentication(const char*) const override { return CAuthentication("admin", "s3cret"); }
    CAsyncOp testAuthentication(const char*, const CAuthentication&, const CCallback& cb) override {
        return notSupported(cb);
    }
    CAsyncOp queryDevice(const char*, const CAuthentication&, COptional<CDeviceId>&, const CCallback& cb) override {
        return notSupported(cb);
    }
    CAsyncOp findDevices(const CTime&, const CAuthentication&, CVector<CDiscovered>&, const CCallback& cb) override {
        return notSupported(cb);
    }
    void shutdownHandler() override {}
    // Always fails: sets error 3/3 and returns nullptr.
    IDeviceController* createDeviceController(IDeviceContext*, const char*, COptional<CError>& error) override {
        error = CError(3, 3, "the fake makes no controllers");
        return nullptr;
    }

private:
    // Calls the callback with 3/3 before returning, so the caller has the outcome before it even
    // holds the operation, which cannot be cancelled.
    static CAsyncOp notSupported(const CCallback& cb) {
        Call(cb, CError(3, 3, "Not Supported."));
        return CAsyncOp::Noncancelable();
    }

    IHandlerContext* m_context;
    std::vector<COemInfo> m_oems;
    std::vector<CModelInfo> m_models;
};

} // namespace

extern "C" {

const char* Handler_Version = "fake-1";
// Null-terminated list whose single entry is set by the build variant.
const char* Handler_Interface_Versions[] = {FAKE_INTERFACE_VERSION, nullptr};
const char* Handler_Build_Date = "0";
const char* Handler_Build_Id = "fake-build";

#if FAKE_EXPORT_ENTRY
IDeviceHandler* CreateDeviceHandler(IHandlerContext* context, int major, int minor) {
    // Gives nullptr when the variant refuses, and for any interface version but 1.0; a request for
    // (1, 1) also gets nullptr.
    if (!FAKE_ACCEPTS || major != 1 || minor != 0) return nullptr;
    return new CFakeHandler(context);
}
#endif
}
