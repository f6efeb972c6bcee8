// One camera of `nvrhost serve`: its device controller (a CDeviceSession
// with the credentials the camera was added with), the request log the
// page shows, its live streams, the PTZ controllers of its inputs and the
// watch on its alarm inputs, made when first asked for.
//
// PTZ operations run one after another on the camera's own lane, in the
// order the requests came: a stop sent after a move never overtakes it.
//
// Threads: any member from any thread. The destructor stops the streams
// and the watch (it may block for their teardown): the last reference must
// not drop on the web server's thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostapi/handlerapi.h"
#include "tools/nvrhost/alarmWatch.h"
#include "tools/nvrhost/cameraLog.h"
#include "tools/nvrhost/commandGetSetCommon.h"
#include "tools/nvrhost/hostThreadPool.h"
#include "tools/nvrhost/liveStream.h"

namespace kestrel {
namespace nvrhost {

class CServeCamera {
public:
    // Makes the controller; `error` says why none was made (the camera's
    // other operations then fail with it).
    CServeCamera(CCommandEnv& env, const SDeviceOptions& options, device_handler::CError& error);
    ~CServeCamera();
    CServeCamera(const CServeCamera&) = delete;
    CServeCamera& operator=(const CServeCamera&) = delete;

    const std::string& address() const { return m_options.address; }
    const SDeviceOptions& options() const { return m_options; }
    CDeviceSession& session() { return *m_session; }
    // Null when the handler made no controller.
    device_handler::IDeviceController* controller() const { return m_session->controller(); }
    CCameraLog& log() { return m_log; }

    // The live stream of `streamId`, made at the first call.
    std::shared_ptr<CLiveStream> stream(const std::string& streamId);
    // The live streams made so far.
    std::vector<std::shared_ptr<CLiveStream>> streams() const;

    // The PTZ controller of camera input `camera`, made at the first call;
    // null with `error` set when the handler gives none.
    device_handler::IPtzController* ptz(int camera, device_handler::CError& error);
    // Runs `work` on the camera's PTZ lane.
    void onPtzLane(std::function<void()> work) { m_ptzLane.post(std::move(work)); }

    // The watch on the alarm inputs, started at the first call with the
    // number of inputs the camera reports; null with `error` set when that
    // cannot be read.
    std::shared_ptr<CAlarmWatch> alarms(device_handler::CError& error);

private:
    const SDeviceOptions m_options;
    CCameraLog m_log;
    std::unique_ptr<CDeviceSession> m_session;
    mutable std::mutex m_mutex;  // guards the maps and the watch
    std::map<std::string, std::shared_ptr<CLiveStream>> m_streams;
    std::map<int, std::unique_ptr<device_handler::IPtzController>> m_ptz;
    std::shared_ptr<CAlarmWatch> m_alarms;
    CHostThreadPool m_ptzLane;
};

} // namespace nvrhost
} // namespace kestrel
