// A camera as the host sees it, for controller tests: the host tool's
// record of the device (credentials, family), its SQLite configuration
// database in a temporary file, its logger, and device contexts over them
// to hand to a controller. Optionally the simulated camera itself.
#pragma once

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hostapi/handlerapi.h"
#include "tests/support/tempDir.h"
#include "tools/camsim/cameraSimulator.h"
#include "tools/nvrhost/configDb.h"
#include "tools/nvrhost/hostDevice.h"
#include "tools/nvrhost/hostDeviceContext.h"
#include "tools/nvrhost/hostLogger.h"

namespace kestrel {
namespace test {

constexpr const char* kCameraUser = "admin";
constexpr const char* kCameraPassword = "brisa1234";
constexpr const char* kFamily = "Brisa";

// A simulated camera of `model` on a loopback port the system picks.
inline std::unique_ptr<camsim::CCameraSimulator> startSimulator(const std::string& model = "BX-2120") {
    camsim::SSimulatorOptions options;
    options.model = model;
    options.user = kCameraUser;
    options.password = kCameraPassword;
    options.auth = camsim::EAuthScheme::Digest;
    auto simulator = std::make_unique<camsim::CCameraSimulator>(options);
    simulator->start();
    return simulator;
}

// How many requests of the log asked for `target` (path and query) and
// were answered with 200 (authentication challenges do not count), once
// every request that reached the simulator is in its log (it logs a
// request after its answer is out, which may be after the client read it).
inline std::size_t countAnswered(camsim::CCameraSimulator& simulator, const std::string& target) {
    EXPECT_TRUE(simulator.requestLog().waitSettled(std::chrono::seconds(10)));
    std::size_t n = 0;
    for (const camsim::SLoggedRequest& request : simulator.requestLog().entries())
        n += request.target() == target && request.status == 200 ? 1 : 0;
    return n;
}

// How many requests of the log asked for `target` with credentials
// (authentication challenges to requests without them do not count), once
// the log is complete.
inline std::size_t countAttempts(camsim::CCameraSimulator& simulator, const std::string& target) {
    EXPECT_TRUE(simulator.requestLog().waitSettled(std::chrono::seconds(10)));
    std::size_t n = 0;
    for (const camsim::SLoggedRequest& request : simulator.requestLog().entries())
        n += request.target() == target && request.authScheme != "none" ? 1 : 0;
    return n;
}

class CHostCamera {
public:
    explicit CHostCamera(const std::string& address)
        : m_logger(std::make_shared<nvrhost::CHostLogger>(m_logText, 1)),
          m_device(std::make_shared<nvrhost::CHostDevice>(address)) {
        device_handler::CError error;
        m_db = nvrhost::CConfigDb::Open(m_dir.path() + "/host.db", error);
        EXPECT_TRUE(m_db) << error;
        m_device->setFamily(device_handler::CFamilyId(std::string(kFamily)));
        setCredentials(kCameraUser, kCameraPassword);
    }

    void setCredentials(const std::string& user, const std::string& password) {
        m_device->setAuthentication(device_handler::CAuthentication(user, password));
    }
    void clearCredentials() { m_device->setAuthentication(device_handler::CAuthentication()); }

    // A new context for a controller (which takes ownership).
    device_handler::IDeviceContext* newContext() {
        return new nvrhost::CHostDeviceContext(m_device, m_db, m_logger);
    }

    // A key of the device database; empty when it is not there.
    std::optional<std::string> deviceValue(const std::string& key) {
        const nvrhost::SKeySpace space = nvrhost::SKeySpace::Device(m_device->address());
        std::string value;
        if (!m_db->hasKey(space, key) || m_db->getString(space, key, value))
            return std::nullopt;
        return value;
    }
    void setDeviceValue(const std::string& key, const std::string& value) {
        EXPECT_FALSE(m_db->setString(nvrhost::SKeySpace::Device(m_device->address()), key, value));
    }

    // A key of the video input database of `input`; empty when it is not
    // there.
    std::optional<std::string> inputValue(int input, const std::string& key) {
        const nvrhost::SKeySpace space =
            nvrhost::SKeySpace::Input(m_device->address(), device_handler::InputClass_Video, input);
        std::string value;
        if (!m_db->hasKey(space, key) || m_db->getString(space, key, value))
            return std::nullopt;
        return value;
    }
    void setInputValue(int input, const std::string& key, const std::string& value,
                       device_handler::InputClass inputClass = device_handler::InputClass_Video) {
        EXPECT_FALSE(
            m_db->setString(nvrhost::SKeySpace::Input(m_device->address(), inputClass, input), key, value));
    }
    // A one-byte value of video input `input`'s database; empty when it is
    // not there.
    std::optional<int> inputScalar(const std::string& key, int input = 0) {
        char value = 0;
        if (!m_db->hasKey(inputSpace(input), key) || m_db->getScalarChar(inputSpace(input), key, value))
            return std::nullopt;
        return value;
    }
    void setInputScalar(const std::string& key, char value, int input = 0) {
        EXPECT_FALSE(m_db->setScalarChar(inputSpace(input), key, value));
    }
    // How many owners the database has: the host camera, each device
    // context and each proxy a handler has not deleted yet.
    long databaseOwners() const { return m_db.use_count(); }

    // The SQLite file of the host's configuration database.
    const std::string& dbPath() const { return m_db->path(); }

    // Everything logged so far; read only once no controller runs.
    std::string logText() const { return m_logText.str(); }

private:
    nvrhost::SKeySpace inputSpace(int input) const {
        return nvrhost::SKeySpace::Input(m_device->address(), device_handler::InputClass_Video, input);
    }

    CTempDir m_dir;
    std::ostringstream m_logText;
    std::shared_ptr<nvrhost::CHostLogger> m_logger;
    std::shared_ptr<nvrhost::CHostDevice> m_device;
    std::shared_ptr<nvrhost::CConfigDb> m_db;
};

// The outcomes of several asynchronous operations, in the order they
// reported, each tagged with the operation's name.
class COutcomes {
public:
    device_handler::CCallback callback(const std::string& name) {
        return device_handler::CCallback([this, name](const device_handler::CError& error) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_reports.push_back({name, error});
            m_changed.notify_all();
        });
    }
    // Waits until `count` reports arrived; false after the deadline.
    bool waitFor(std::size_t count, std::chrono::seconds deadline = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, deadline, [&] { return m_reports.size() >= count; });
    }
    std::vector<std::pair<std::string, device_handler::CError>> reports() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_reports;
    }
    // The first report of `name`.
    std::optional<device_handler::CError> of(const std::string& name) const {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const auto& report : m_reports)
            if (report.first == name)
                return report.second;
        return std::nullopt;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, device_handler::CError>> m_reports;
};

struct SStreamDeleter {
    void operator()(device_handler::IStreamController* stream) const { delete stream; }
};
using StreamPtr = std::unique_ptr<device_handler::IStreamController, SStreamDeleter>;

// Asks `controller` for a video stream and waits for its one report.
inline std::pair<device_handler::CError, StreamPtr> CreateVideoStream(device_handler::IDeviceController& controller,
                                                                     const std::string& id) {
    COutcomes outcomes;
    device_handler::IStreamController* stream = nullptr;
    controller.createVideoStream(stream, device_handler::CString(id), outcomes.callback(id));
    EXPECT_TRUE(outcomes.waitFor(1));
    EXPECT_EQ(outcomes.reports().size(), 1u);
    return {outcomes.of(id).value_or(device_handler::CError(2, 0, "no report")), StreamPtr(stream)};
}

// A text property of the element `name` of a stream's pipeline.
inline std::string PipelineProperty(device_handler::IStreamController& stream, const char* name,
                                    const char* property) {
    GstElement* element = gst_bin_get_by_name(GST_BIN(stream.getPipeline()), name);
    if (!element)
        return "(no " + std::string(name) + ")";
    gchar* value = nullptr;
    g_object_get(element, property, &value, nullptr);
    std::string text = value ? value : "";
    g_free(value);
    gst_object_unref(element);
    return text;
}

} // namespace test
} // namespace kestrel
