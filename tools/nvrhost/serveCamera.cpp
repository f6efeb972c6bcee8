/*
 * Holds one served camera's device session and the objects made from it on demand: live streams by
 * id, one PTZ controller per input, and the alarm watch. Lookups take m_mutex and build the object
 * on a miss, so concurrent callers share one object per key. Teardown runs in a fixed order so
 * that nothing outlives the controller it was made from.
 */
#include "tools/nvrhost/serveCamera.h"

namespace kestrel {
namespace nvrhost {

using device_handler::CError;

CServeCamera::CServeCamera(CCommandEnv& env, const SDeviceOptions& options, CError& error)
    : m_options(options), m_ptzLane(1, [this](const std::string& what) { m_log.add(CCameraLog::kHostLevel, what); }) {
    m_session = std::make_unique<CDeviceSession>(env, options, error);
}

// Streams and the watch go before the controller they use, the PTZ
// controllers before the device's.
CServeCamera::~CServeCamera() {
    // Stopped first, so queued PTZ work cannot run against the controllers deleted below.
    m_ptzLane.shutdown();
    std::map<std::string, std::shared_ptr<CLiveStream>> streams;
    std::shared_ptr<CAlarmWatch> alarms;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken out under the lock and released after it, because their teardown may block while
        // other members still lock m_mutex.
        streams.swap(m_streams);
        alarms.swap(m_alarms);
    }
    streams.clear();
    alarms.reset();
    m_ptz.clear();
    m_session.reset();
}

std::shared_ptr<CLiveStream> CServeCamera::stream(const std::string& streamId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_streams.find(streamId);
    if (found != m_streams.end())
        return found->second;
    auto made = std::make_shared<CLiveStream>(*controller(), streamId);
    m_streams.emplace(streamId, made);
    return made;
}

std::vector<std::shared_ptr<CLiveStream>> CServeCamera::streams() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::shared_ptr<CLiveStream>> all;
    for (const auto& stream : m_streams)
        all.push_back(stream.second);
    return all;
}

device_handler::IPtzController* CServeCamera::ptz(int camera, CError& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_ptz.find(camera);
    if (found != m_ptz.end())
        return found->second.get();
    device_handler::COptional<CError> refused;
    std::unique_ptr<device_handler::IPtzController> made(controller()->createPtzController(camera, refused));
    if (!made) {
        // The handler may leave `refused` empty; a fixed error is reported then.
        error = refused ? *refused : CError(2, 1, "the handler gave no PTZ controller");
        return nullptr;
    }
    return m_ptz.emplace(camera, std::move(made)).first->second.get();
}

std::shared_ptr<CAlarmWatch> CServeCamera::alarms(CError& error) {
    {
        // Checked under the lock, but the device read below runs without it.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_alarms)
            return m_alarms;
    }
    std::vector<SPropertyRow> rows;
    error = m_session->read({SPropertyArg{"DryContactInputCount", {}, {}}}, rows);
    if (!error && (rows.empty() || rows[0].response.hasError()))
        error = rows.empty() ? CError(2, 1, "no answer") : rows[0].response.getError();
    if (error)
        return nullptr;
    const auto& values = rows[0].response.getProperty().getValues();
    // No value reads as 0 inputs, and so does text atoi cannot parse.
    const int count = values.empty() ? 0 : std::atoi(values[0].str().c_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked again because another caller may have made the watch during the read. That watch is
    // kept, and this call's count is dropped.
    if (!m_alarms)
        m_alarms = std::make_shared<CAlarmWatch>(*controller(), address(), count);
    return m_alarms;
}

} // namespace nvrhost
} // namespace kestrel
