// What a simulated camera received, call by call: the targets ("PATH?QUERY")
// of every request since the last look, in order, without authentication
// challenges. A look sends a sentinel read and waits until it is logged, so
// that a request the code under test sent cannot arrive after the check.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "orvolib/orvoCgiLib.h"
#include "tools/camsim/cameraSimulator.h"

namespace kestrel {
namespace test {

class CRequestTrail {
public:
    // A read of a setting no camera has; a number makes each one unique.
    static constexpr const char* kSentinelPrefix = "/cgi-bin/get?test.sentinel.";
    static constexpr std::chrono::milliseconds kLogWait{5000};
    static constexpr unsigned kChallengeStatus = 401;

    CRequestTrail(camsim::CCameraSimulator& simulator, std::string user, std::string password)
        : m_simulator(simulator), m_user(std::move(user)), m_password(std::move(password)) {}

    // The targets received since the last call.
    std::vector<std::string> received() {
        const std::string sentinelTarget = kSentinelPrefix + std::to_string(++m_sentinels);
        orvo_utility::SOrvoUrl sentinel;
        sentinel.baseUrl = sentinelTarget;
        std::string ignored;
        orvo_utility::COrvoCgiLib::orvoCgiGetRawResponse(sentinel, m_simulator.address(), m_user, m_password,
                                                         ignored, orvo_utility::kCgiTimeoutSeconds);
        std::vector<std::string> targets;
        for (std::size_t want = m_seen + 1; m_simulator.requestLog().waitForSize(want, kLogWait); ++want) {
            const auto entries = m_simulator.requestLog().entries();
            if (entries.back().target() != sentinelTarget || entries.back().status == kChallengeStatus)
                continue;
            for (std::size_t i = m_seen; i + 1 < entries.size(); ++i) {
                if (entries[i].status != kChallengeStatus)
                    targets.push_back(entries[i].target());
            }
            m_seen = entries.size();
            return targets;
        }
        ADD_FAILURE() << "the sentinel request did not reach the camera";
        return targets;
    }

private:
    camsim::CCameraSimulator& m_simulator;
    std::string m_user;
    std::string m_password;
    std::size_t m_seen = 0;
    int m_sentinels = 0;
};

} // namespace test
} // namespace kestrel
