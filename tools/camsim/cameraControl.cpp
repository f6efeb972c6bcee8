#include "tools/camsim/cameraControl.h"

#include <glib.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "tools/camsim/cameraSimulator.h"

namespace kestrel {
namespace camsim {

namespace {

using Json = nlohmann::ordered_json;

constexpr unsigned kOk = 200;
constexpr unsigned kBadRequest = 400;
constexpr unsigned kNotFound = 404;

CCameraControl::SAnswer jsonAnswer(unsigned status, const Json& body) {
    return CCameraControl::SAnswer{status, body.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"};
}

CCameraControl::SAnswer refusal(unsigned status, const std::string& error) {
    return jsonAnswer(status, Json{{"ok", false}, {"error", error}});
}

// The query as typed: a client may percent-encode the '/', '?' and '='
// of a target.
std::string unescaped(const std::string& query) {
    std::unique_ptr<char, decltype(&g_free)> text(g_uri_unescape_string(query.c_str(), nullptr), &g_free);
    return text ? text.get() : query;
}

// A fault target as the fault plans key it: "*" or a path with its slash.
std::string normalTarget(const std::string& target) {
    return target.empty() || target == "*" || target[0] == '/' ? target : "/" + target;
}

Json sessionsJson(const std::vector<SRtspSessionInfo>& sessions) {
    Json list = Json::array();
    for (const SRtspSessionInfo& session : sessions) {
        list.push_back(Json{{"id", session.id},
                            {"path", session.path},
                            {"frames", session.frames},
                            {"state", rtspSessionStateName(session.state)}});
    }
    return list;
}

} // namespace

bool CCameraControl::isControlPath(const std::string& path) {
    return path.compare(0, std::char_traits<char>::length(kPathPrefix), kPathPrefix) == 0;
}

CCameraControl::SAnswer CCameraControl::answer(const std::string& path, const std::string& query) {
    const std::string command = path.substr(std::char_traits<char>::length(kPathPrefix));
    const std::string argument = unescaped(query);
    if (command == "fault") {
        return addFault(argument);
    }
    if (command == "clear") {
        return clearFault(normalTarget(argument));
    }
    if (command == "freeze") {
        return freeze(normalTarget(argument));
    }
    if (command == "cut") {
        return cut(normalTarget(argument));
    }
    if (command == "counters") {
        return counters();
    }
    return refusal(kNotFound, "no control " + path + "; known: fault, clear, freeze, cut, counters");
}

CCameraControl::SAnswer CCameraControl::addFault(const std::string& spec) {
    std::string error;
    const auto fault = parseFaultSpec(spec, error);
    if (!fault) {
        return refusal(kBadRequest, error);
    }
    error = m_camera.addFault(fault->first, fault->second);
    if (!error.empty()) {
        return refusal(kBadRequest, error);
    }
    return jsonAnswer(kOk, Json{{"ok", true}, {"target", fault->first}});
}

CCameraControl::SAnswer CCameraControl::clearFault(const std::string& target) {
    if (target.empty()) {
        m_camera.faults().clear();
        m_camera.rtspFaults().clear();
    } else {
        m_camera.faults().remove(target);
        m_camera.rtspFaults().remove(target);
    }
    const unsigned released = m_camera.releaseHeldAnswersOf(target.empty() ? "*" : target);
    return jsonAnswer(kOk, Json{{"ok", true}, {"released", released}});
}

CCameraControl::SAnswer CCameraControl::freeze(const std::string& path) {
    return jsonAnswer(kOk, Json{{"ok", true}, {"frozen", m_camera.rtspSessions().freeze(path)}});
}

CCameraControl::SAnswer CCameraControl::cut(const std::string& path) {
    return jsonAnswer(kOk, Json{{"ok", true}, {"cut", m_camera.rtspSessions().cut(path)}});
}

CCameraControl::SAnswer CCameraControl::counters() {
    const SMediaStats stats = m_camera.media().stats();
    Json body{{"ok", true}};
    body["framesSent"] = m_camera.media().framesSent();
    body["sessions"] = sessionsJson(m_camera.rtspSessions().sessions());
    body["rtspClients"] = stats.rtspClients;
    body["httpStreamClients"] = stats.httpStreamClients;
    body["rtspSessionsFrozen"] = stats.rtspSessionsFrozen;
    body["rtspSessionsCut"] = stats.rtspSessionsCut;
    body["httpFramesDropped"] = stats.httpFramesDropped;
    body["encodersRunning"] = stats.encodersRunning;
    body["heldAnswers"] = m_camera.heldAnswerCount();
    return jsonAnswer(kOk, body);
}

} // namespace camsim
} // namespace kestrel
