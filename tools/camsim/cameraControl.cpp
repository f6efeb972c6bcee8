/*
 * Turns a control request under /camsim/ into a JSON answer. answer() strips the prefix to find
 * the command, unescapes the query for the fault, clear, freeze and cut commands, and hands each
 * one to a private method that acts on the simulator it holds by reference. Freeze and cut share
 * onStreams, which chooses between the event streamer and the RTSP session tracker by path. Every
 * answer goes through jsonAnswer, so a refusal and a success differ only in their status and their
 * ok field.
 */
#include "tools/camsim/cameraControl.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "tools/camsim/alarmEventStreamer.h"
#include "tools/camsim/cameraSimulator.h"
#include "tools/camsim/cgiValues.h"

namespace kestrel {
namespace camsim {

namespace {

using Json = nlohmann::ordered_json;

constexpr unsigned kOk = 200;
constexpr unsigned kBadRequest = 400;
constexpr unsigned kNotFound = 404;

CCameraControl::SAnswer jsonAnswer(unsigned status, const Json& body) {
    // Dumps compact JSON with no indent, replaces invalid UTF-8 instead of throwing, and ends the
    // body with a newline.
    return CCameraControl::SAnswer{status, body.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"};
}

CCameraControl::SAnswer refusal(unsigned status, const std::string& error) {
    return jsonAnswer(status, Json{{"ok", false}, {"error", error}});
}

// The query as typed: a client may percent-encode the '/', '?' and '='
// of a target.
std::string unescaped(const std::string& query) {
    // g_uri_unescape_string returns a new string that must be freed, or null when the text cannot
    // be unescaped, and in that case the raw query is used.
    std::unique_ptr<char, decltype(&g_free)> text(g_uri_unescape_string(query.c_str(), nullptr), &g_free);
    return text ? text.get() : query;
}

// A fault target as the fault plans key it: "*" or a path with its slash.
std::string normalTarget(const std::string& target) {
    // An empty target and "*" pass unchanged, since an empty target means every target.
    // "video/h264" becomes "/video/h264".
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
    // This is a prefix test: "/camsim/" and "/camsim/anything" match, but "/camsim" without its
    // slash does not.
    return path.compare(0, std::char_traits<char>::length(kPathPrefix), kPathPrefix) == 0;
}

CCameraControl::SAnswer CCameraControl::answer(const std::string& path, const std::string& query) {
    // substr throws when the path is shorter than the prefix, so a caller must check isControlPath
    // first, as the simulator's handler does.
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
    if (command == "alarm") {
        // alarm gets the raw query, because soup_form_decode percent-decodes names and values
        // itself.
        return alarm(query);
    }
    return refusal(kNotFound, "no control " + path + "; known: fault, clear, freeze, cut, counters, alarm");
}

CCameraControl::SAnswer CCameraControl::addFault(const std::string& spec) {
    std::string error;
    // The spec is parsed here and then routed by the camera to its CGI and RTSP plans. An error
    // from either step becomes a 400.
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
    // An empty target clears both plans, and the release below then matches every held answer
    // through "*".
    if (target.empty()) {
        m_camera.faults().clear();
        m_camera.rtspFaults().clear();
    } else {
        m_camera.faults().remove(target);
        m_camera.rtspFaults().remove(target);
    }
    // Held answers whose request matches the target are answered now. The count of them goes back
    // to the client, for example {"ok":true,"released":2}.
    const unsigned released = m_camera.releaseHeldAnswersOf(target.empty() ? "*" : target);
    return jsonAnswer(kOk, Json{{"ok", true}, {"released", released}});
}

CCameraControl::SAnswer CCameraControl::freeze(const std::string& path) {
    return onStreams(
        path, "frozen", [this](const std::string& rtsp) { return m_camera.rtspSessions().freeze(rtsp); },
        [this] { return m_camera.freezeAlarmEvents(); });
}

CCameraControl::SAnswer CCameraControl::cut(const std::string& path) {
    return onStreams(
        path, "cut", [this](const std::string& rtsp) { return m_camera.rtspSessions().cut(rtsp); },
        [this] { return m_camera.cutAlarmEvents(); });
}

// A freeze or cut: of the held-open event streams for their path, of the
// RTSP sessions of any other path, of both without one; answers how many
// under `key`.
CCameraControl::SAnswer CCameraControl::onStreams(const std::string& path, const char* key,
                                                  const std::function<unsigned(const std::string&)>& rtsp,
                                                  const std::function<unsigned()>& events) {
    unsigned count = 0;
    // "/cgi-bin/event" reaches only the event streams. An empty path reaches every RTSP session
    // and the event streams and adds the two counts. Any other path reaches only the RTSP sessions
    // of that path.
    if (path == CAlarmEventStreamer::kPath) {
        count = events();
    } else {
        count = rtsp(path) + (path.empty() ? events() : 0);
    }
    return jsonAnswer(kOk, Json{{"ok", true}, {key, count}});
}

// Sets an input when the query names one and a state, then answers every
// input's state.
CCameraControl::SAnswer CCameraControl::alarm(const std::string& query) {
    // The decoded table owns its keys and values, so both are copied into strings before the table
    // is unreferenced.
    GHashTable* params = soup_form_decode(query.c_str());
    const char* inputText = static_cast<const char*>(g_hash_table_lookup(params, "input"));
    const char* stateText = static_cast<const char*>(g_hash_table_lookup(params, "state"));
    const std::string typedInput = inputText != nullptr ? inputText : "";
    const std::string state = stateText != nullptr ? stateText : "";
    // Either parameter on its own counts as a request, so "state=on" without an input is refused
    // rather than ignored.
    const bool asked = inputText != nullptr || stateText != nullptr;
    g_hash_table_unref(params);
    if (asked) {
        // A missing or non-numeric input becomes 0. No camera has input 0, so the request is
        // refused with the camera's input count.
        const int input = parseDecimal(typedInput).value_or(0);
        const std::optional<bool> current = m_camera.alarmInput(input);
        if (!current) {
            return refusal(kBadRequest, "no alarm input '" + typedInput + "'; the camera has " +
                                            std::to_string(m_camera.state().alarms.count()));
        }
        // "toggle" inverts the state just read, so an active input becomes inactive. Any other
        // word goes through parseAlarmState.
        const std::optional<bool> wanted = state == "toggle" ? std::optional<bool>(!*current) : parseAlarmState(state);
        if (!wanted) {
            return refusal(kBadRequest, "state '" + state + "': expected active, inactive or toggle");
        }
        // setAlarmInput also hands the change to the held-open event streams.
        m_camera.setAlarmInput(input, *wanted);
    }
    Json inputs = Json::array();
    // The state is copied once, so the list is one snapshot. active(n) is never empty, because n
    // stays within count().
    const CAlarmInputs alarms = m_camera.state().alarms;
    for (int n = 1; n <= alarms.count(); ++n) {
        inputs.push_back(Json{{"input", n}, {"state", alarmStateName(*alarms.active(n))}});
    }
    return jsonAnswer(kOk, Json{{"ok", true}, {"inputs", inputs}});
}

CCameraControl::SAnswer CCameraControl::counters() {
    // stats() is read once, so its fields come from one call. framesSent, the sessions and the
    // event clients are read separately.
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
    body["alarmEventClients"] = m_camera.alarmEventClients();
    return jsonAnswer(kOk, body);
}

} // namespace camsim
} // namespace kestrel
