// The device controller: lifecycle, the worker, the queued device
// operations, capability initialisation and the configuration database
// accessors. Property groups live in orvoControllerProperties.cpp and their
// neighbours, the stream tables in orvoControllerStreams.cpp.
#include "orvolib/orvoController.h"

#include "orvolib/orvoPropertyShapes.h"
#include "orvolib/orvoPtzController.h"
#include "orvolib/orvoRequestLatch.h"

namespace kestrel {
namespace orvo_controller {

using device_handler::Call;
using device_handler::CFunction;
using device_handler::IConfigDbProxy;
using device_handler::InputClass_Audio;
using device_handler::InputClass_Video;
using orvo_utility::COrvoRequestLatch;
using orvo_utility::SOrvoUrl;

namespace {

// Level 1, used for conditions the controller works around: a default or identification value that
// cannot be stored, credentials not set, a retry of initCaps.
constexpr int kLogNotice = 1;
// Level 2, used when the camera cannot be reached or refuses an operation for an input.
constexpr int kLogFailure = 2;
// The input class of event inputs in initializeInput (beyond the host's
// video and audio classes).
constexpr int kInputClassEvent = 2;
// The function name that prefixes the generic initialisation's log lines, including storeModel and
// storeSerial, which log under it rather than under their own names.
const char kCapabilityFunction[] = "initializeCameraCapabilitySync";

// The error every queued operation reports once capability initialisation fails; logNoCamera
// writes the matching log line separately.
CError noCamera() { return CError(7, 3, "unable to communicate with camera"); }
// The code of a camera answer that refused the credentials (HTTP 401).
constexpr int kCredentialsRefused = 10;

// The read-or-store of a missing key the database accessors share.
// A missing key answers the default, which is stored for the next read. A
// database that takes no writes (opened read-only) still answers: the
// default is the answer either way, and the failed store is logged.
CError readOrStore(IConfigDbProxy& proxy, const CString& key, CString& value, const CString& defaultValue,
                   IDeviceContext& log) {
    // A stored key, the usual case, costs the database one query; only a
    // failed read asks whether the key is there at all.
    const CError read = proxy.getString(key, value);
    // A failed CError is true. A successful read is returned as is. A failed read of a key that
    // exists is returned too, so a real read error is not hidden behind the default.
    if (!read || proxy.hasKey(key))
        return read;
    // Only a missing key gets here. For example, "ptz_enabled" absent with default "0" answers "0"
    // and tries to store "0".
    value = defaultValue;
    if (const CError stored = proxy.setString(key, defaultValue))
        log.log(kLogNotice, "%s: the default of %s is not stored: %s", "readOrStore", key.c_str(),
                stored.getDetails().c_str());
    // Success even when the store failed, since `value` already holds the default.
    return CError::Success();
}

// True when `key` already holds `value`: identification then writes
// nothing, sparing the database a commit per controller.
bool alreadyStored(IConfigDbProxy& proxy, const char* key, const std::string& value) {
    CString stored;
    // hasKey comes first so a missing key is never read. getString must also succeed, and the
    // stored text must equal `value` exactly.
    return proxy.hasKey(key) && !proxy.getString(key, stored) && stored.str() == value;
}

bool sameCredentials(const CAuthentication& a, const CAuthentication& b) {
    // All three parts must match; a changed password alone makes the credentials different, ending
    // the refusal hold-off.
    return a.isSet() == b.isSet() && a.getUsername() == b.getUsername() && a.getPassword() == b.getPassword();
}

} // namespace

// Every member, including the queue and m_running (true), is ready before the body starts the
// worker, so the loop never sees a half-built controller.
COrvoController::COrvoController(IDeviceContext* context, const char* address, const std::string& profileDirectory,
                                 const std::shared_ptr<orvo_utility::COrvoModelList>& modelList)
    : m_deviceContext(context),  // deletes the context should this fail
      m_address(address ? address : ""),
      m_profileDirectory(profileDirectory),
      m_modelList(modelList),
      m_queue(orvo_utility::CCmdQueue::Create()) {
    // The qualified call: a derived class may still be under construction
    // while the worker starts, and the loop itself is not overridden.
    m_thread = std::make_unique<std::thread>([this] { COrvoController::threadRun(); });
}

COrvoController::~COrvoController() {
    // Runs before the queue is released, so no command is still running when pending ones are
    // cancelled.
    shutDown();
    // Pending commands now get "Operation Canceled due to object destroy",
    // while the camera and the device context are still there.
    m_queue.reset();
}

void COrvoController::shutDown() {
    // The guard makes repeated calls harmless, because each destructor in the hierarchy calls
    // shutDown.
    if (m_shutDown)
        return;
    m_shutDown = true;
    // The table shrinks as invalidation drops dead entries, so walk a copy
    // of its keys rather than counting up to its size.
    for (int input : m_eventStreams.keys())
        invalidateEventStream(input);
    // The stop flag is cleared and the queue woken before the join; joining first would wait
    // forever on an idle worker.
    orvo_utility::stopCommandLoop(m_running, *m_queue);
    if (m_thread && m_thread->joinable())
        m_thread->join();
}

void COrvoController::threadRun() {
    // The loop runs commands until m_running turns false; failures it catches are logged through
    // the device context.
    orvo_utility::runCommandLoop(m_running, *m_queue, orvo_utility::deviceFailureLog(*m_deviceContext));
}

CAsyncOp COrvoController::enqueue(CFunction operation, const CCallback& cb, std::function<void()> cancelRunning) {
    // The callback goes with the command so the queue can report a cancel or destruction to the
    // host.
    return orvo_utility::pushCommand(*m_queue, std::move(operation), cb, std::move(cancelRunning));
}

void COrvoController::logNoCamera(const char* function) {
    m_deviceContext->log(kLogFailure, "%s: unable to communicate with camera", function);
}

// ---------------------------------------------------------------------------
// Host-facing operations

CAsyncOp COrvoController::queryFeature(CtlFunc func, bool& supported, const CCallback& cb) {
    // The credentials are read on the host thread at call time. The output is captured by pointer,
    // so the worker writes the caller's variable and does not copy it.
    const CAuthentication auth = m_deviceContext->getAuthentication();
    bool* out = &supported;
    return enqueue([this, func, out, cb, auth] { queryFeatureSync(func, *out, cb, auth); }, cb);
}

CAsyncOp COrvoController::getSerialNum(COptional<CSerialId>& serial, const CCallback& cb) {
    const CAuthentication auth = m_deviceContext->getAuthentication();
    COptional<CSerialId>* out = &serial;
    return enqueue([this, out, cb, auth] { getSerialNumSync(*out, cb, auth); }, cb);
}

CAsyncOp COrvoController::getProperties(PropReq req, const CVector<CProperty>& properties,
                                        CVector<CPropertyResponse>& responses, const CCallback& cb) {
    const CAuthentication auth = m_deviceContext->getAuthentication();
    CVector<CPropertyResponse>* out = &responses;
    return enqueue([this, req, properties, out, cb, auth] { getPropertiesSync(req, properties, *out, cb, auth); },
                   cb);
}

CAsyncOp COrvoController::setProperties(const CVector<CValueProperty>& properties,
                                        CVector<CPropertyResponse>& responses, const CCallback& cb) {
    const CAuthentication auth = m_deviceContext->getAuthentication();
    CVector<CPropertyResponse>* out = &responses;
    return enqueue([this, properties, out, cb, auth] { setPropertiesSync(properties, *out, cb, auth); }, cb);
}

CAsyncOp COrvoController::initializeDevice(const CCallback& cb) {
    return enqueue([this, cb] { initializeDeviceSync(cb); }, cb);
}

CAsyncOp COrvoController::initializeInput(InputClass inputClass, int input, const CCallback& cb) {
    return enqueue([this, inputClass, input, cb] { initializeInputSync(inputClass, input, cb); }, cb);
}

CAsyncOp COrvoController::createVideoStream(IStreamController*& stream, const CString& streamId,
                                            const CCallback& cb) {
    IStreamController** out = &stream;
    // A creation asks the camera several times: its latch ends them all at
    // the first one that finds the camera gone, or at the host's cancel.
    auto latch = std::make_shared<COrvoRequestLatch>();
    return enqueue(
        [this, out, streamId, cb, latch] {
            // The scope ties the latch to this run only, for the length of createVideoStreamSync.
            COrvoRequestLatch::CScope scope(*latch);
            createVideoStreamSync(*out, streamId, cb);
        },
        cb, [latch] { latch->cancel(); });
}

CAsyncOp COrvoController::createAudioStream(IStreamController*& stream, const CString& streamId,
                                            const CCallback& cb) {
    IStreamController** out = &stream;
    return enqueue([this, out, streamId, cb] { createAudioStreamSync(*out, streamId, cb); }, cb);
}

CAsyncOp COrvoController::resetToFactoryDefaults(const CCallback& cb) {
    return enqueue([this, cb] { resetToFactoryDefaultsSync(cb); }, cb);
}

CAsyncOp COrvoController::rebootDevice(bool hard, const CCallback& cb) {
    return enqueue([this, hard, cb] { rebootDeviceSync(hard, cb); }, cb);
}

CAsyncOp COrvoController::powerOffDevice(const CCallback& cb) {
    return enqueue([this, cb] { powerOffDeviceSync(cb); }, cb);
}

CAsyncOp COrvoController::getLog(CString& log, unsigned int maxSize, const CCallback& cb) {
    // Copied here, so the caller's `log` is never touched by the worker.
    const CString text = log;
    return enqueue([this, text, maxSize, cb] { getLogSync(text, maxSize, cb); }, cb);
}

CAsyncOp COrvoController::setRelayOutputPulse(int, int, bool, int*, const CCallback& cb) {
    // Reported on the calling thread before returning; nothing is queued, so there is nothing to
    // cancel.
    Call(cb, CError(3, 3, "unsupported"));
    return CAsyncOp::Noncancelable();
}

IPtzController* COrvoController::createPtzController(int input, COptional<CError>& error) {
    // Negative inputs are refused before any camera traffic.
    if (input < 0) {
        error = inputOutOfRange();
        return nullptr;
    }
    // This runs on the host thread and may block on the camera mutex while the worker initialises.
    if (!initializeCameraCapabilitySync()) {
        error = CError(7, 0, "Unable to communicate with the camera");
        return nullptr;
    }
    if (isEncoder()) {
        CString enabled;
        // A missing key is stored and read as "0", so an encoder input counts as PTZ-disabled
        // until enabled.
        const CError read = readFromInputDb(InputClass_Video, input, kPtzEnabledKey, enabled, "0");
        // `error` takes the read result even on success; the later steps overwrite it.
        error = read;
        if (read)
            return nullptr;
        if (enabled.empty()) {
            error = CError(7, 0, "Invalid data from config DB");
            return nullptr;
        }
        if (enabled == "0") {
            m_deviceContext->log(kLogFailure, "%s(%d): not supported for this encoder", "createPtzController", input);
            error = CError(3, 3, "PTZ is not Enabled for this encoder");
            return nullptr;
        }
    }
    if (!m_camera->isPtzCamera()) {
        error = CError(3, 3, "this is not a PTZ camera");
        return nullptr;
    }
    // A head on an input the camera does not have would move the one it has.
    CString cameras;
    // Only a camera count the camera answered is checked. With "2", input 2 is refused and input 1
    // passes; text that is not a number parses as 0 and refuses every input.
    if (m_camera->getCameraCount(cameras).isSuccess() && input >= DecimalOr(cameras, 0)) {
        error = inputOutOfRange();
        return nullptr;
    }
    CString count;
    // The pattern count query's result is left in `error`, yet a controller is returned either
    // way.
    error = m_camera->getPtzPatternCount(input, count);
    const int patterns = DecimalOr(count, 0);
    // A missing, unreadable or negative count gives a controller with zero patterns.
    return newPtzController(input, patterns > 0 ? static_cast<unsigned int>(patterns) : 0u);
}

CError COrvoController::inputOutOfRange() { return CError(15, 3, "input parameter is out of range"); }

IPtzController* COrvoController::newPtzController(int input, unsigned int patternCount) {
    // The PTZ controller shares the device context and the camera with this controller.
    return new orvo_ptz_controller::CPtzController(m_deviceContext, input, m_address.c_str(), m_camera, patternCount);
}

// ---------------------------------------------------------------------------
// Device operations on the worker

void COrvoController::queryFeatureSync(CtlFunc func, bool& supported, const CCallback& cb, CAuthentication) {
    // Cleared first, so a failure leaves the caller with false.
    supported = false;
    if (!initializeCameraCapabilitySync()) {
        logNoCamera("queryFeatureSync");
        Call(cb, noCamera());
        return;
    }
    switch (func) {
    // Properties need no camera capability; every other function asks the camera, and unknown ones
    // stay false.
    case device_handler::CtlFunc_Properties: supported = true; break;
    case device_handler::CtlFunc_Audio: supported = m_camera->isAudioSupported(); break;
    case device_handler::CtlFunc_DryContact: supported = m_camera->isDryContactSupported(); break;
    case device_handler::CtlFunc_Ptz: supported = m_camera->isPtzSupported(); break;
    case device_handler::CtlFunc_FactoryDefaults: supported = m_camera->isFactoryDefaultsSupported(); break;
    case device_handler::CtlFunc_Reboot: supported = m_camera->isRebootSupported(); break;
    case device_handler::CtlFunc_PowerOff: supported = m_camera->isPowerOffSupported(); break;
    default: supported = false; break;
    }
    Call(cb, CError::Success());
}

void COrvoController::getSerialNumSync(COptional<CSerialId>& serial, const CCallback& cb, CAuthentication) {
    if (!initializeCameraCapabilitySync()) {
        logNoCamera("getSerialNumSync");
        Call(cb, noCamera());
        return;
    }
    CString text;
    const CError result = m_camera->getUnitSerial(text);
    // A serial beyond the identifier's 32 characters is cut to them, as the
    // host's identifier type does with every longer text.
    if (!result)
        serial = CSerialId(text.c_str(), text.size());
    Call(cb, result);
}

void COrvoController::initializeDeviceSync(const CCallback& cb) {
    // The result is only logged: the host gets success even when the camera cannot be reached, and
    // later commands retry the initialisation.
    if (!initializeCameraCapabilitySync())
        logNoCamera("initializeDeviceSync");
    Call(cb, CError::Success());
}

void COrvoController::initializeInputSync(InputClass inputClass, int input, const CCallback& cb) {
    reportFromCamera("initializeInputSync", cb, [&] {
        // Converted to int because the event class is not a host enumerator; any other class
        // reports an error code.
        switch (static_cast<int>(inputClass)) {
        case InputClass_Video: return m_camera->initializeVideoInput(input);
        case InputClass_Audio: return m_camera->initializeAudioInput(input);
        case kInputClassEvent: return m_camera->initializeEventInput(input);
        default: return CError(1, 3, "initializeInputSync done");
        }
    });
}

void COrvoController::rebootDeviceSync(bool, const CCallback& cb) {
    reportFromCamera("rebootDeviceSync", cb, [this] { return m_camera->rebootDevice(); });
}

void COrvoController::resetToFactoryDefaultsSync(const CCallback& cb) {
    reportFromCamera("resetToFactoryDefaultsSync", cb, [this] { return m_camera->resetToFactoryDefaults(); });
}

void COrvoController::powerOffDeviceSync(const CCallback& cb) {
    reportFromCamera("powerOffDeviceSync", cb, [this] { return m_camera->powerOffDevice(); });
}

void COrvoController::getLogSync(CString, unsigned int, const CCallback& cb) {
    reportFromCamera("getLogSync", cb, [this] { return m_camera->getLog(); });
}

void COrvoController::reportFromCamera(const char* function, const CCallback& cb,
                                       const std::function<CError()>& operation) {
    // The operation runs only with a camera, so it can rely on m_camera being set.
    if (!initializeCameraCapabilitySync()) {
        logNoCamera(function);
        Call(cb, noCamera());
        return;
    }
    Call(cb, operation());
}

// ---------------------------------------------------------------------------
// Capability initialisation

bool COrvoController::initializeCameraCapabilitySync() {
    return runCapabilityInit(kCapabilityFunction, [this](const CAuthentication& auth, CError& refusal) {
        return initializeGenericCapabilities(auth, refusal);
    });
}

bool COrvoController::runCapabilityInit(const char* function, const CapabilityBody& body) {
    // Fast path without the mutex once initialisation has succeeded.
    if (m_capsInitialized.load())
        return true;
    std::lock_guard<std::mutex> guard(m_cameraMutex);
    // Checked again under the mutex because another thread may have finished while this one
    // waited.
    if (m_capsInitialized.load())
        return true;  // another thread finished it while this one waited
    // A camera that exists but whose initCaps failed is only re-initialised; the model and serial
    // are not queried again, and no hold-off applies.
    if (m_camera) {
        const bool ready = m_camera->initCaps();
        m_capsInitialized.store(ready);
        m_deviceContext->log(kLogNotice, "%s: retry, CapInitState: %s", function, ready ? "true" : "false");
        return ready;
    }
    // The context's current credentials are used, not those a queued command captured, so updated
    // credentials take effect at once.
    const CAuthentication auth = m_deviceContext->getAuthentication();
    if (!auth.isSet()) {
        m_deviceContext->log(kLogNotice, "%s: auth is not set.", function);
        return false;
    }
    // A camera that refused these credentials a moment ago is not asked
    // again for every property of a batch: some lock the account out.
    if (retryHeldOff(auth))
        return false;
    CError refusal;
    const bool ready = body(auth, refusal);
    // Set only when the body failed, no camera was created and the query answered the refusal
    // code; any other outcome clears it and ends the hold-off.
    m_refused = !ready && !m_capsInitialized.load() && !m_camera && refusal.getCode() == kCredentialsRefused;
    if (m_refused) {
        m_lastFailureAt = std::chrono::steady_clock::now();
        m_lastFailureAuth = auth;
    }
    return ready;
}

bool COrvoController::retryHeldOff(const CAuthentication& auth) const {
    // For example, after a refusal at time t, the same credentials at t+3 s fail at once, at t+6 s
    // they are tried again, and a new password is tried at once.
    return m_refused && sameCredentials(auth, m_lastFailureAuth) &&
           std::chrono::steady_clock::now() - m_lastFailureAt < kCapInitRetryInterval;
}

std::pair<SOrvoUrl, SOrvoUrl> COrvoController::familyQueries() {
    const device_handler::CFamilyId family = m_deviceContext->getFamily();
    // The family's name selects the pair of queries in the model list.
    return m_modelList->getQueryDevice(family.str());
}

bool COrvoController::storedModel(IConfigDbProxy* proxy, std::string& model) {
    // A missing proxy or key means no stored model; so do a failed read and an empty text.
    if (!proxy || !proxy->hasKey(kModelKey))
        return false;
    CString stored;
    // An empty stored text names no model.
    if (proxy->getString(kModelKey, stored) || stored.empty())
        return false;
    model = stored.str();
    return true;
}

void COrvoController::storeModel(IConfigDbProxy& proxy, const std::string& model) {
    // An unchanged model costs no write.
    if (alreadyStored(proxy, kModelKey, model))
        return;
    if (proxy.setString(kModelKey, CString(model)))
        m_deviceContext->log(kLogNotice, "%s::DeviceDbProxy unable to save Model(%s)", kCapabilityFunction,
                             model.c_str());
}

void COrvoController::storeSerial(IConfigDbProxy& proxy, const std::string& serial, bool answered) {
    // A serial the camera answered that already matches the store costs no write.
    if (answered && !serial.empty() && alreadyStored(proxy, kSerialKey, serial))
        return;
    // An unanswered or empty serial is logged without a write; otherwise the write is tried and
    // logged only if it fails.
    if (!answered || serial.empty() || proxy.setString(kSerialKey, CString(serial)))
        m_deviceContext->log(kLogNotice, "%s::DeviceDbProxy unable to save Serial(%s)", kCapabilityFunction,
                             serial.c_str());
}

std::string COrvoController::resolveProfile(const std::string& model) {
    // Only the model list's "encoder" device type sets the encoder flag; any other type clears it.
    m_encoder = m_modelList->getModelDeviceType(model) == "encoder" ? 1 : 0;
    m_oemName = m_modelList->getModelOemFullName(model);
    // Trailing spaces are trimmed; for example, "Name  " becomes "Name".
    while (!m_oemName.empty() && m_oemName.back() == ' ')
        m_oemName.pop_back();
    std::string profile = m_modelList->getModelProfileName(model);
    if (profile.empty()) {
        // A model the list does not name falls back to the "--Generic" entry and marks the profile
        // generic.
        profile = m_modelList->getModelProfileName("--Generic");
        if (profile.empty()) {
            m_deviceContext->log(kLogNotice, "%s: model %s not in model list; Generic undefined; ",
                                 kCapabilityFunction, model.c_str());
            return std::string();
        }
        m_genericProfile = true;
    }
    // For example, directory "d" and profile "p" give "d/p".
    return m_profileDirectory + "/" + profile;
}

bool COrvoController::adoptCamera(std::unique_ptr<COrvoCamera> camera) {
    // The camera is kept even when initCaps fails, so the next attempt only retries initCaps
    // through the branch in runCapabilityInit.
    m_camera = std::shared_ptr<COrvoCamera>(std::move(camera));
    const bool ready = m_camera->initCaps();
    m_capsInitialized.store(ready);
    return ready;
}

bool COrvoController::initializeGenericCapabilities(const CAuthentication& auth, CError& refusal) {
    const std::string user = auth.getUsername().str();
    const std::string password = auth.getPassword().str();
    ProxyPtr proxy = deviceDbProxy();
    const std::pair<SOrvoUrl, SOrvoUrl> queries = familyQueries();
    // A camera without a profile, used only for the model and serial queries and deleted on
    // return.
    std::unique_ptr<COrvoCamera> probe(createOrvoCamera(m_deviceContext, m_address.c_str(), ""));

    std::string model;
    const CError asked = probe->getCamSingleValue(queries.first, user, password, model);
    // The camera's model is preferred; a failed or empty answer falls back to the stored model.
    // Only when both fail does the attempt end, with the query's result as the refusal.
    if ((asked || model.empty()) && !storedModel(proxy.get(), model)) {
        refusal = asked;
        m_deviceContext->log(kLogFailure, "%s:: device IP: %s, model query failed, Error: %s", kCapabilityFunction,
                             m_address.c_str(), asked.getDetails().c_str());
        return false;
    }
    // With no proxy, initialisation goes on without storing the model or serial.
    if (!proxy) {
        m_deviceContext->log(kLogNotice, "%s:: unable to create device DB proxy", kCapabilityFunction);
    } else {
        storeModel(*proxy, model);
        std::string serial;
        const CError serialAsked = probe->getCamSingleValue(queries.second, user, password, serial);
        // Only a successful serial query counts as answered; storeSerial decides whether to write.
        storeSerial(*proxy, serial, !serialAsked);
    }
    const std::string profilePath = resolveProfile(model);
    // With no profile, no camera is created, so the next command runs the whole body again.
    if (profilePath.empty())
        return false;
    return adoptCamera(
        std::unique_ptr<COrvoCamera>(createOrvoCamera(m_deviceContext, m_address.c_str(), profilePath.c_str())));
}

COrvoCamera* COrvoController::createOrvoCamera(const DeviceContextPtr& context, const char* address,
                                               const char* profilePath) {
    // Generic camera; the last argument is always false here.
    return new COrvoCamera(context, address, profilePath, false);
}

// ---------------------------------------------------------------------------
// Configuration database

CError COrvoController::readFromDeviceDb(const CString& key, CString& value, const CString& defaultValue) {
    ProxyPtr proxy = deviceDbProxy();
    // Every call opens its own proxy, which ProxyPtr deletes on return.
    if (!proxy)
        return CError(2, 0, "Failed to create deviceDB proxy");
    // A missing key is stored and answered with the default; see readOrStore.
    return readOrStore(*proxy, key, value, defaultValue, *m_deviceContext);
}

CError COrvoController::writeToDeviceDb(const CString& key, const CString& value) {
    ProxyPtr proxy = deviceDbProxy();
    if (!proxy)
        return CError(2, 0, "Failed to create deviceDB proxy");
    // Write failures are returned to the caller without logging.
    return proxy->setString(key, value);
}

CError COrvoController::readFromInputDb(InputClass inputClass, int input, const CString& key, CString& value,
                                        const CString& defaultValue) {
    // The proxy is scoped to one input of one class and deleted on return.
    ProxyPtr proxy(m_deviceContext->createInputDbProxy(inputClass, input));
    if (!proxy)
        return CError(2, 0, "failed to create input db proxy");
    // The same default handling as the device database, per input.
    return readOrStore(*proxy, key, value, defaultValue, *m_deviceContext);
}

CError COrvoController::writeToInputDb(InputClass inputClass, int input, const CString& key, const CString& value) {
    ProxyPtr proxy(m_deviceContext->createInputDbProxy(inputClass, input));
    if (!proxy)
        return CError(2, 0, "failed to create input db proxy");
    // As writeToDeviceDb, the result is returned without logging.
    return proxy->setString(key, value);
}

} // namespace orvo_controller
} // namespace kestrel
