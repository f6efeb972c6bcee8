// One Brisa camera under test: a simulated camera on a loopback port the
// system picks, the host's configuration database (SQLite), a host device
// context holding the camera's credentials, and the CBrisaCamera object that
// talks to the simulator. Tests read what crossed the wire from the
// simulator's request log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "brisa/brisaCamera.h"
#include "tests/e2e/requestTrail.h"
#include "tools/camsim/cameraSimulator.h"
#include "tools/nvrhost/configDb.h"
#include "tools/nvrhost/hostDeviceContext.h"

namespace kestrel {
namespace test {

using brisa_camera::CBrisaCamera;
using camsim::CCameraSimulator;
using camsim::SCameraState;
using camsim::SFault;
using device_handler::CError;
using device_handler::CString;

const char* const kUser = "admin";
const char* const kPassword = "brisa1234";

// A shipped profile by its file name, or any profile by its full path.
inline std::string profilePath(const char* name) {
    return name[0] == '/' ? std::string(name) : std::string(BRISA_DATA_DIR) + "/" + name;
}

struct STestCameraOptions {
    const char* profile = "brisa_dp3320z.xml";
    camsim::EAuthScheme auth = camsim::EAuthScheme::None;
    bool withCredentials = true;
    bool withDatabase = true;
};

class CTestCamera {
public:
    explicit CTestCamera(STestCameraOptions options = STestCameraOptions()) {
        camsim::SSimulatorOptions simulatorOptions;
        simulatorOptions.model = "DP-3320Z";
        simulatorOptions.user = kUser;
        simulatorOptions.password = kPassword;
        simulatorOptions.auth = options.auth;
        simulatorOptions.hasPtz = true;
        m_simulator = std::make_unique<CCameraSimulator>(simulatorOptions);
        m_simulator->start();
        m_trail = std::make_unique<CRequestTrail>(*m_simulator, kUser, kPassword);

        if (options.withDatabase) {
            CError error;
            m_db = nvrhost::CConfigDb::Open(":memory:", error);
            EXPECT_TRUE(m_db) << error;
        }
        m_device = std::make_shared<nvrhost::CHostDevice>(m_simulator->address());
        if (options.withCredentials)
            m_device->setAuthentication(device_handler::CAuthentication(kUser, kPassword));
        m_logger = std::make_shared<nvrhost::CHostLogger>(m_logText, 2);
        std::shared_ptr<device_handler::IDeviceContext> context =
            std::make_shared<nvrhost::CHostDeviceContext>(m_device, m_db, m_logger);
        m_camera = std::make_unique<CBrisaCamera>(context, m_simulator->address().c_str(),
                                                  profilePath(options.profile).c_str());
        // The controller loads the profile as soon as it creates the camera.
        EXPECT_TRUE(m_camera->initCaps());
    }

    CBrisaCamera& camera() { return *m_camera; }
    CCameraSimulator& simulator() { return *m_simulator; }
    std::shared_ptr<nvrhost::CConfigDb> db() { return m_db; }
    std::string log() const { return m_logText.str(); }

    // Stores a value in the camera's video input database.
    void store(int input, const std::string& key, const std::string& value) {
        ASSERT_TRUE(m_db);
        const CError stored = m_db->setString(
            nvrhost::SKeySpace::Input(m_simulator->address(), device_handler::InputClass_Video, input), key, value);
        ASSERT_TRUE(stored.isSuccess()) << stored;
    }

    // The targets ("PATH?QUERY") of every request the camera received since
    // the last call, in order.
    std::vector<std::string> received() { return m_trail->received(); }

    // Changes the simulated camera's settings, failing the test when the
    // camera refuses the value.
    void setCameraValue(const std::string& key, const std::string& value) {
        m_simulator->modifyState([&](SCameraState& state) {
            auto result = state.settings.set(key, value);
            if (result == camsim::ESetResult::Unknown)
                result = state.encoder.set(key, value);
            EXPECT_EQ(result, camsim::ESetResult::Ok) << key << "=" << value;
        });
    }
    std::string cameraValue(const std::string& key) const {
        const SCameraState state = m_simulator->state();
        auto value = state.settings.get(key);
        if (!value)
            value = state.encoder.get(key);
        return value.value_or("<unknown>");
    }

private:
    std::unique_ptr<CCameraSimulator> m_simulator;
    std::shared_ptr<nvrhost::CConfigDb> m_db;
    std::shared_ptr<nvrhost::CHostDevice> m_device;
    std::ostringstream m_logText;
    std::shared_ptr<nvrhost::CHostLogger> m_logger;
    std::unique_ptr<CBrisaCamera> m_camera;
    std::unique_ptr<CRequestTrail> m_trail;
};

inline std::vector<std::string> texts(const std::vector<CString>& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item.str());
    return out;
}

} // namespace test
} // namespace kestrel
