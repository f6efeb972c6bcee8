// The per-camera device controller the host drives through IDeviceController.
//
// Ownership: the controller owns the host's device context (shared with its
// camera and PTZ controllers) and one command queue with one worker thread;
// it shares the model list with the handler. The host owns the controller
// and deletes it through the interface.
//
// Threads: host threads call the IDeviceController operations. Every queued
// request runs on the worker, one at a time and in arrival order, as the
// matching member whose name ends in Sync; those members, the property
// groups and the database accessors are the worker's. createPtzController,
// createEventStream and setRelayOutputPulse run on the calling host thread.
// Locks: the camera mutex (capability initialisation), one mutex per stream
// table and the event-creation mutex; only the event-creation mutex is ever
// held while another of them is taken.
//
// The virtual slot order below is fixed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include "handlerkit/baseController.h"
#include "handlerkit/dhiCodecs.h"
#include "hostapi/handlerapi.h"
#include "orvolib/epPropertyId.h"
#include "orvolib/orvoCamera.h"
#include "orvolib/orvoCmdLoop.h"
#include "orvolib/orvoModelList.h"
#include "orvolib/orvoStreamTable.h"

namespace kestrel {
namespace orvo_controller {

using device_handler::CAsyncOp;
using device_handler::CAuthentication;
using device_handler::CCallback;
using device_handler::CError;
using device_handler::COptional;
using device_handler::CProperty;
using device_handler::CPropertyResponse;
using device_handler::CSerialId;
using device_handler::CString;
using device_handler::CtlFunc;
using device_handler::CValueProperty;
using device_handler::CVector;
using device_handler::IDeviceContext;
using device_handler::IEventStreamController;
using device_handler::InputClass;
using device_handler::IPtzController;
using device_handler::IStreamController;
using device_handler::PropReq;
using handler_impl::SAudioStreamId;
using handler_impl::SVideoStreamId;
using orvo_camera_base::COrvoCamera;
using orvo_camera_base::DeviceContextPtr;
using orvo_handler_base::EP_PROPERTY_ID;

class COrvoController : public device_handler::CBaseController {
public:
    // Device-database keys of the model and serial number.
    static constexpr const char* kDeviceKeyFormat = "dhDevice_%s";
    static constexpr const char* kModelKey = "dhDevice_model";
    static constexpr const char* kSerialKey = "dhDevice_serial";
    // Input-database key (video class) of "PTZ enabled" on an encoder input.
    static constexpr const char* kPtzEnabledKey = "ptz_enabled";
    // Highest property identifier.
    static constexpr int kMaxPropertyId = 142;
    // After the camera refused the credentials, further attempts with the
    // same credentials fail at once for this long instead of asking the
    // camera again (a camera may lock an account out after a few failed
    // logins); new credentials are tried at once. Other failures (no
    // answer, a camera still starting) are retried by the next command.
    static constexpr std::chrono::milliseconds kCapInitRetryInterval{5000};

    // Takes ownership of `context` (deleted even when construction fails).
    // No camera traffic; starts the worker thread.
    COrvoController(IDeviceContext* context, const char* address, const std::string& profileDirectory,
                    const std::shared_ptr<orvo_utility::COrvoModelList>& modelList);
    // Invalidates the event streams, stops and joins the worker, then
    // answers every still-pending command with "Operation Canceled due to
    // object destroy", oldest first.
    ~COrvoController() override;

    COrvoController(const COrvoController&) = delete;
    COrvoController& operator=(const COrvoController&) = delete;

    // 1 to 15: the host interface. Queued operations return at once; output
    // arguments are written on the worker and must live until the callback.
    CAsyncOp queryFeature(CtlFunc func, bool& supported, const CCallback& cb) override;
    CAsyncOp getSerialNum(COptional<CSerialId>& serial, const CCallback& cb) override;
    CAsyncOp getProperties(PropReq req, const CVector<CProperty>& properties, CVector<CPropertyResponse>& responses,
                           const CCallback& cb) override;
    CAsyncOp setProperties(const CVector<CValueProperty>& properties, CVector<CPropertyResponse>& responses,
                           const CCallback& cb) override;
    // Host thread. The host owns the result; null with `error` set when the
    // input cannot have one.
    IPtzController* createPtzController(int input, COptional<CError>& error) override;
    CAsyncOp initializeDevice(const CCallback& cb) override;
    CAsyncOp initializeInput(InputClass inputClass, int input, const CCallback& cb) override;
    CAsyncOp createVideoStream(IStreamController*& stream, const CString& streamId, const CCallback& cb) override;
    CAsyncOp createAudioStream(IStreamController*& stream, const CString& streamId, const CCallback& cb) override;
    // Host thread; reports before returning.
    CAsyncOp createEventStream(IStreamController*& stream, int input, const CCallback& cb) override;
    CAsyncOp resetToFactoryDefaults(const CCallback& cb) override;
    CAsyncOp rebootDevice(bool hard, const CCallback& cb) override;
    CAsyncOp powerOffDevice(const CCallback& cb) override;
    // `log` is copied; the worker never writes it.
    CAsyncOp getLog(CString& log, unsigned int maxSize, const CCallback& cb) override;
    // Reports (3, 3, "unsupported") before returning.
    CAsyncOp setRelayOutputPulse(int output, int durationMs, bool active, int* pulseId,
                                 const CCallback& cb) override;
    // 16 to 18: createMultiEventStream, createVideoAnalyticsStream (base
    // class) and createTextStream (interface default).

    // 19. The worker thread's body.
    virtual void threadRun();
    // 20 to 27. Device operations, on the worker.
    virtual void queryFeatureSync(CtlFunc func, bool& supported, const CCallback& cb, CAuthentication auth);
    virtual void getSerialNumSync(COptional<CSerialId>& serial, const CCallback& cb, CAuthentication auth);
    virtual void initializeDeviceSync(const CCallback& cb);
    virtual void initializeInputSync(InputClass inputClass, int input, const CCallback& cb);
    virtual void rebootDeviceSync(bool hard, const CCallback& cb);
    virtual void resetToFactoryDefaultsSync(const CCallback& cb);
    virtual void powerOffDeviceSync(const CCallback& cb);
    virtual void getLogSync(CString log, unsigned int maxSize, const CCallback& cb);

    // 28 to 38. Property reads. The batch appends one response per property
    // and reports success; each response carries its own error.
    virtual void getPropertiesSync(PropReq req, const CVector<CProperty>& properties,
                                   CVector<CPropertyResponse>& responses, const CCallback& cb, CAuthentication auth);
    virtual CPropertyResponse getProperty(const CProperty& property, CAuthentication auth);
    virtual CPropertyResponse getCameraProperty(const CProperty& property, CAuthentication auth, EP_PROPERTY_ID id);
    virtual CPropertyResponse getUnitProperty(const CProperty& property, CAuthentication auth, EP_PROPERTY_ID id);
    virtual CPropertyResponse getInterfaceProperty(const CProperty& property, CAuthentication auth,
                                                   EP_PROPERTY_ID id);
    virtual CPropertyResponse getLensProperty(const CProperty& property, CAuthentication auth, EP_PROPERTY_ID id);
    virtual CPropertyResponse getVpaProperty(const CProperty& property, CAuthentication auth, EP_PROPERTY_ID id);
    virtual CPropertyResponse getVideoCodecProperty(const CProperty& property, CAuthentication auth,
                                                    EP_PROPERTY_ID id);
    virtual CPropertyResponse getAudioInputProperty(const CProperty& property, CAuthentication auth,
                                                    EP_PROPERTY_ID id);
    virtual CPropertyResponse getPtzProperty(const CProperty& property, CAuthentication auth, EP_PROPERTY_ID id);
    virtual CPropertyResponse getDryProperty(const CProperty& property, CAuthentication auth, EP_PROPERTY_ID id);

    // 39 to 47. Property writes, as the reads.
    virtual void setPropertiesSync(const CVector<CValueProperty>& properties, CVector<CPropertyResponse>& responses,
                                   const CCallback& cb, CAuthentication auth);
    virtual CPropertyResponse setProperty(const CValueProperty& property, CAuthentication auth);
    virtual CPropertyResponse setCameraProperty(const CValueProperty& property, CAuthentication auth,
                                                EP_PROPERTY_ID id);
    virtual CPropertyResponse setLensProperty(const CValueProperty& property, CAuthentication auth,
                                              EP_PROPERTY_ID id);
    virtual CPropertyResponse setVpaProperty(const CValueProperty& property, CAuthentication auth, EP_PROPERTY_ID id);
    virtual CPropertyResponse setVideoCodecProperty(const CValueProperty& property, CAuthentication auth,
                                                    EP_PROPERTY_ID id);
    virtual CPropertyResponse setAudioInputProperty(const CValueProperty& property, CAuthentication auth,
                                                    EP_PROPERTY_ID id);
    virtual CPropertyResponse setPtzProperty(const CValueProperty& property, CAuthentication auth, EP_PROPERTY_ID id);
    virtual CPropertyResponse setDryProperty(const CValueProperty& property, CAuthentication auth, EP_PROPERTY_ID id);

    // 48. Creates the camera object on first success (model and serial
    // asked once and stored in the device database). Worker or host thread;
    // serialised by the camera mutex, lock-free once it has succeeded.
    virtual bool initializeCameraCapabilitySync();

    // 49, 50. Stream creation, on the worker.
    virtual void createVideoStreamSync(IStreamController*& stream, CString streamId, const CCallback& cb);
    virtual void createAudioStreamSync(IStreamController*& stream, CString streamId, const CCallback& cb);
    // 51, 52. The "stream" parameter of a property; throws the host's
    // parameter exceptions.
    virtual SVideoStreamId GetStreamParam(const CProperty& property);
    virtual SAudioStreamId GetAudioStreamParam(const CProperty& property);
    // 53 to 58. Stream tables: ask running streams to go, find them. The
    // no-longer-valid messages are posted, and the references to the
    // elements dropped, with no table mutex held: the host's bus sync handler
    // may destroy or create streams inside the post.
    virtual void invalidateVideoStream(const SVideoStreamId& stream);
    virtual void invalidateAudioStream(const SAudioStreamId& stream);
    virtual void stopStreamsFromEncoder();
    virtual void invalidateEventStream(int input);
    virtual bool isActiveVideoStream(const SVideoStreamId& stream);
    // 1 with `actual` set, or 2 when no camera stream is free or the camera
    // cannot be asked.
    virtual int mapVideoStreamToActualCameraStream(const SVideoStreamId& stream, int& actual);

    // 59 to 62. Configuration database; every call opens and deletes its
    // own proxy. A read of a missing key stores and answers the default.
    virtual CError readFromInputDb(InputClass inputClass, int input, const CString& key, CString& value,
                                   const CString& defaultValue);
    virtual CError writeToInputDb(InputClass inputClass, int input, const CString& key, const CString& value);
    virtual CError readFromDeviceDb(const CString& key, CString& value, const CString& defaultValue);
    virtual CError writeToDeviceDb(const CString& key, const CString& value);
    // 63. A new generic camera (the caller owns it).
    virtual COrvoCamera* createOrvoCamera(const DeviceContextPtr& context, const char* address,
                                          const char* profilePath);

protected:
    // The refusal of an input number the camera does not have (a PTZ head,
    // an alarm input): (15, 3, "input parameter is out of range").
    static CError inputOutOfRange();
    // True once destruction has asked the worker to stop; the command it is
    // running still finishes.
    bool stopRequested() const { return !m_running.load(); }

    struct SProxyDeleter {
        void operator()(device_handler::IConfigDbProxy* proxy) const { delete proxy; }
    };
    using ProxyPtr = std::unique_ptr<device_handler::IConfigDbProxy, SProxyDeleter>;
    // The part of capability initialisation a camera family changes: runs
    // with the camera mutex held, with credentials that are set, and
    // returns the initialisation's result. When a camera query ended the
    // attempt, `refusal` receives that query's result.
    using CapabilityBody = std::function<bool(const CAuthentication& auth, CError& refusal)>;

    // The frame of every initializeCameraCapabilitySync: the lock-free fast
    // path, the camera mutex, the retry of an existing camera's initCaps,
    // the hold-off after the camera refused the credentials and the
    // credentials check; `body` runs when none of these decided.
    bool runCapabilityInit(const char* function, const CapabilityBody& body);
    // The generic body (model and serial queries with database fallback,
    // the model's profile, a generic camera).
    bool initializeGenericCapabilities(const CAuthentication& auth, CError& refusal);
    // The model stored under dhDevice_model when `proxy` holds one.
    bool storedModel(device_handler::IConfigDbProxy* proxy, std::string& model);
    // Store the model, or the serial when the camera answered one, in the
    // device database; log (level 1) what cannot be stored.
    void storeModel(device_handler::IConfigDbProxy& proxy, const std::string& model);
    void storeSerial(device_handler::IConfigDbProxy& proxy, const std::string& serial, bool answered);
    // Sets the encoder flag and the generic-profile flag, and gives the
    // model's profile path; empty (and logged) when neither the model nor
    // the generic profile is listed.
    std::string resolveProfile(const std::string& model);
    // Makes `camera` the controller's camera and loads its capabilities;
    // returns (and records) initCaps()'s result.
    bool adoptCamera(std::unique_ptr<COrvoCamera> camera);
    // The model list's (model query, serial query) for the device's family.
    std::pair<orvo_utility::SOrvoUrl, orvo_utility::SOrvoUrl> familyQueries();
    ProxyPtr deviceDbProxy() { return ProxyPtr(m_deviceContext->createDeviceDbProxy()); }

    // Video stream creation, on the worker with the camera there. The range
    // of an identifier against the camera's inputs and encoder streams
    // (15, 3) ; the stored settings over the camera's defaults; the fields
    // the camera changed written back to the store; the stream's URL from
    // the camera, asked once more with the camera's values when it refused
    // the stored ones.
    CError checkVideoStreamRange(const SVideoStreamId& stream);
    CError readStoredVideoSettings(const SVideoStreamId& stream, orvo_camera_base::SOrvoVidValsInDb& values);
    void writeChangedVideoSettings(const SVideoStreamId& stream, const orvo_camera_base::SOrvoVidValsInDb& stored,
                                   const orvo_camera_base::SOrvoVidValsInDb& camera);
    CError videoStreamUrl(const SVideoStreamId& stream, std::string& url);
    // The camera's URL of an audio stream for the stored bit rate (or the
    // camera's default), which `bitRate` receives (kbit/s as text).
    CError audioStreamUrl(const SAudioStreamId& stream, std::string& bitRate, std::string& url);

    // The camera, or null before capability initialisation created it.
    COrvoCamera* camera() const { return m_camera.get(); }
    const std::shared_ptr<COrvoCamera>& sharedCamera() const { return m_camera; }
    const DeviceContextPtr& deviceContext() const { return m_deviceContext; }
    IDeviceContext& context() const { return *m_deviceContext; }
    const std::string& address() const { return m_address; }
    const std::string& profileDirectory() const { return m_profileDirectory; }
    orvo_utility::COrvoModelList& modelList() const { return *m_modelList; }
    bool isGenericProfile() const { return m_genericProfile; }
    // The OEM the model list names for the camera's model, without the
    // trailing space; empty for a model it does not list.
    const std::string& listedOemName() const { return m_oemName; }
    bool isEncoder() const { return m_encoder == 1; }

    // Logs "<function>: unable to communicate with camera" at level 2.
    void logNoCamera(const char* function);
    // Shared start of a single read or write: the camera's capabilities, then
    // the property's table entry. Null, with `failure` set, when either fails.
    const orvo_handler_base::SEpPropertyEntry* entryForAccess(const CProperty& property, const char* function,
                                                               CError& failure);
    // A device operation's end: once the camera is there, reports what
    // `operation` answers; otherwise logs and reports that it is not.
    void reportFromCamera(const char* function, const CCallback& cb, const std::function<CError()>& operation);
    // Appends a command that runs `operation` on the worker; `cancelRunning`
    // is told of a cancel that comes while it runs.
    CAsyncOp enqueue(device_handler::CFunction operation, const CCallback& cb,
                     std::function<void()> cancelRunning = {});
    // Invalidates every event stream, then stops and joins the worker. Runs
    // once; every destructor in the hierarchy calls it first, so no command
    // runs while a derived part is being destroyed.
    void shutDown();

    std::map<int, std::vector<SVideoStreamId>> m_actualStreams;
    CStreamTable<SVideoStreamId> m_videoStreams;
    CStreamTable<SAudioStreamId> m_audioStreams;
    CStreamTable<int> m_eventStreams;
    std::mutex m_eventCreationMutex;

private:
    // The PTZ controller for an input that passed every check.
    IPtzController* newPtzController(int input, unsigned int patternCount);
    // Hold-off after the camera refused the credentials (camera mutex held).
    bool retryHeldOff(const CAuthentication& auth) const;

    DeviceContextPtr m_deviceContext;
    std::string m_address;
    std::string m_profileDirectory;
    std::shared_ptr<orvo_utility::COrvoModelList> m_modelList;
    std::atomic<bool> m_running{true};
    std::atomic<bool> m_capsInitialized{false};
    bool m_genericProfile = false;
    std::string m_oemName;
    std::shared_ptr<orvo_utility::CCmdQueue> m_queue;
    std::unique_ptr<std::thread> m_thread;
    std::mutex m_cameraMutex;
    std::shared_ptr<COrvoCamera> m_camera;
    std::int32_t m_encoder = 0;
    bool m_shutDown = false;

    // Guarded by m_cameraMutex: when the camera last refused the
    // credentials, and which ones.
    bool m_refused = false;
    std::chrono::steady_clock::time_point m_lastFailureAt{};
    CAuthentication m_lastFailureAuth;
};

} // namespace orvo_controller
} // namespace kestrel
