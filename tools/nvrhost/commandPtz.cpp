// nvrhost ptz ADDRESS [--camera N] [--user U] [--password P] [--json] COMMAND
//   features                          what the head does (axes, presets, patterns)
//   move-at PAN TILT ZOOM [--for S]   continuous move; with --for a stop after S seconds
//   move-by PAN TILT ZOOM             relative move (a step)
//   move-to PAN TILT ZOOM             absolute move
//   stop                              ends a continuous move
//   position                          where the head is
//   preset add | set N | go N | clear N | list
//   pattern begin N | end | cancel | go N | clear N
//   host-preset add | set N | go N | delete N | list
//                                     presets the host keeps itself: the
//                                     head's coded position in the host's
//                                     database, recalled by a coded move
// Drives the PTZ controller of one camera input as a host does: a device
// controller for the address, its createPtzController, one operation with a
// bound. Exit status 0 when the operation succeeded; otherwise the error's
// code, origin and text on the error stream and a non-zero status.
#include <CLI/CLI.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "handlerkit/dhiPresetStore.h"
#include "tools/nvrhost/callbackWaiter.h"
#include "tools/nvrhost/commandGetSetCommon.h"
#include "tools/nvrhost/commands.h"
#include "tools/nvrhost/pluginHost.h"
#include "tools/nvrhost/ptzQueries.h"

namespace kestrel {
namespace nvrhost {

namespace {

using device_handler::CAsyncOp;
using device_handler::CCallback;
using device_handler::CError;
using device_handler::COptional;
using device_handler::IPtzController;
using device_handler::PtzAxis;
using device_handler::PtzMovement;
using Json = nlohmann::ordered_json;

// Longest wait for one operation: a pattern's end may wait out the
// recording's shortest time before the camera is asked.
constexpr std::chrono::seconds kOperationBound{20};
const char kCommand[] = "ptz";

struct SPtzOptions {
    SDeviceOptions device;
    int camera = 0;
    std::vector<int> triple;           // PAN TILT ZOOM of the moves
    std::optional<double> forSeconds;  // move-at --for
    std::string slotAction;            // preset and pattern
    std::optional<int> slot;
};

// The PTZ controller of one input of one device, for the length of a
// command. Deleted before the device session.
class CPtzSession {
public:
    CPtzSession(CCommandEnv& env, const SPtzOptions& options, CError& error)
        : m_device(env, options.device, error), m_env(env), m_options(options) {
        if (error)
            return;
        COptional<CError> refused;
        m_ptz.reset(m_device.controller()->createPtzController(options.camera, refused));
        if (!m_ptz)
            error = refused ? *refused : CError(2, 1, "the handler gave no PTZ controller");
    }
    ~CPtzSession() { m_ptz.reset(); }

    IPtzController& ptz() { return *m_ptz; }
    CDeviceSession& device() { return m_device; }
    CCommandEnv& env() { return m_env; }
    const SPtzOptions& options() const { return m_options; }

    // Runs one operation and waits for its report. `outputs` holds what the
    // operation writes; the callback keeps it alive should the wait give up.
    CError run(const std::shared_ptr<void>& outputs, const std::function<CAsyncOp(const CCallback&)>& start) {
        return RunAsync(kOperationBound, outputs, start);
    }
    CError run(const std::function<CAsyncOp(const CCallback&)>& start) { return run(nullptr, start); }

    // Success: "done" or {"ok": true}.
    int done(const std::string& what) {
        if (m_options.device.json)
            PrintJson(m_env.out(), Json{{"ok", true}});
        else
            m_env.out() << what << ": done\n";
        return kExitSuccess;
    }

private:
    CDeviceSession m_device;
    CCommandEnv& m_env;
    const SPtzOptions& m_options;
    std::unique_ptr<IPtzController> m_ptz;
};

int failed(CCommandEnv& env, const CError& error) {
    PrintBatchFailure(env.err(), kCommand, error);
    return kExitFailure;
}

// A run function's answer: done when `result` is success.
int finish(CPtzSession& session, const CError& result, const std::string& what) {
    return result ? failed(session.env(), result) : session.done(what);
}

// ---------------------------------------------------------------------------
// features

int runFeatures(CPtzSession& session) {
    Json features;
    if (CError e = ReadPtzFeatures(session.ptz(), kOperationBound, features))
        return failed(session.env(), e);
    std::ostream& out = session.env().out();
    if (session.options().device.json) {
        PrintJson(out, features);
        return kExitSuccess;
    }
    for (const char* axis : {"pan", "tilt", "zoom"}) {
        std::string kinds;
        for (const auto& kind : features["axes"][axis])
            kinds += (kinds.empty() ? "" : " ") + kind.get<std::string>();
        out << axis << ": " << (kinds.empty() ? "no moves" : kinds) << '\n';
    }
    out << "presets: " << (features["presets"].get<bool>() ? "yes" : "no") << '\n';
    out << "patterns: " << (features["patterns"].get<bool>() ? "yes" : "no") << '\n';
    return kExitSuccess;
}

// ---------------------------------------------------------------------------
// moves and position

std::string tripleText(const std::vector<int>& triple) {
    return std::to_string(triple[0]) + " " + std::to_string(triple[1]) + " " + std::to_string(triple[2]);
}

int runMoveAt(CPtzSession& session) {
    const std::vector<int>& v = session.options().triple;
    if (CError e = session.run([&](const CCallback& cb) { return session.ptz().moveAt(v[0], v[1], v[2], cb); }))
        return failed(session.env(), e);
    if (!session.options().forSeconds)
        return session.done("move-at " + tripleText(v));
    std::this_thread::sleep_for(std::chrono::duration<double>(*session.options().forSeconds));
    return finish(session, session.run([&](const CCallback& cb) { return session.ptz().moveAt(0, 0, 0, cb); }),
                  "move-at " + tripleText(v) + " then stop");
}

int runMoveBy(CPtzSession& session) {
    const std::vector<int>& v = session.options().triple;
    return finish(session, session.run([&](const CCallback& cb) {
        return session.ptz().moveBy(v[0], v[1], v[2], 0, 0, 0, 0, cb);
    }), "move-by " + tripleText(v));
}

int runMoveTo(CPtzSession& session) {
    const std::vector<int>& v = session.options().triple;
    return finish(session, session.run([&](const CCallback& cb) { return session.ptz().moveTo(v[0], v[1], v[2], cb); }),
                  "move-to " + tripleText(v));
}

int runStop(CPtzSession& session) {
    return finish(session, session.run([&](const CCallback& cb) { return session.ptz().moveAt(0, 0, 0, cb); }),
                  "stop");
}

int runPosition(CPtzSession& session) {
    auto position = std::make_shared<std::vector<int>>(3, 0);
    if (CError e = session.run(position, [&](const CCallback& cb) {
            return session.ptz().getPosition((*position)[0], (*position)[1], (*position)[2], cb);
        }))
        return failed(session.env(), e);
    if (session.options().device.json)
        PrintJson(session.env().out(), Json{{"pan", (*position)[0]}, {"tilt", (*position)[1]}, {"zoom", (*position)[2]}});
    else
        session.env().out() << "pan " << (*position)[0] << " tilt " << (*position)[1] << " zoom " << (*position)[2]
                            << '\n';
    return kExitSuccess;
}

// ---------------------------------------------------------------------------
// presets and patterns

// The slot number the action needs, or a usage error.
std::optional<int> requiredSlot(CPtzSession& session, const char* group) {
    if (!session.options().slot)
        session.env().err() << "nvrhost ptz " << group << " " << session.options().slotAction << ": give the "
                            << group << " number\n";
    return session.options().slot;
}

// The presets the records hold, with their names, read through the device
// controller's properties as a host does.
int listPresets(CPtzSession& session) {
    Json list;
    if (CError e = ReadPtzPresets(session.device(), session.options().camera, list))
        return failed(session.env(), e);
    if (session.options().device.json) {
        PrintJson(session.env().out(), list);
        return kExitSuccess;
    }
    if (list.empty())
        session.env().out() << "no presets\n";
    for (const Json& preset : list)
        session.env().out() << "preset " << preset["preset"].get<int>() << ": \"" << preset["name"].get<std::string>()
                            << "\"\n";
    return kExitSuccess;
}

int runPreset(CPtzSession& session) {
    const std::string& action = session.options().slotAction;
    if (action == "list")
        return listPresets(session);
    IPtzController& ptz = session.ptz();
    if (action == "add") {
        auto index = std::make_shared<int>(-1);
        if (CError e = session.run(index, [&](const CCallback& cb) { return ptz.addPreset(*index, cb); }))
            return failed(session.env(), e);
        if (session.options().device.json)
            PrintJson(session.env().out(), Json{{"preset", *index}});
        else
            session.env().out() << "preset " << *index << " stored\n";
        return kExitSuccess;
    }
    const std::optional<int> slot = requiredSlot(session, "preset");
    if (!slot)
        return kExitUsage;
    const int n = *slot;
    CError result;
    if (action == "set")
        result = session.run([&](const CCallback& cb) { return ptz.setPreset(n, cb); });
    else if (action == "go")
        result = session.run([&](const CCallback& cb) { return ptz.selectPreset(n, cb); });
    else
        result = session.run([&](const CCallback& cb) { return ptz.clearPreset(n, cb); });
    return finish(session, result, "preset " + action + " " + std::to_string(n));
}

int runPattern(CPtzSession& session) {
    const std::string& action = session.options().slotAction;
    IPtzController& ptz = session.ptz();
    if (action == "end")
        return finish(session, session.run([&](const CCallback& cb) { return ptz.endPatternRecord(cb); }),
                      "pattern end");
    if (action == "cancel")
        return finish(session, session.run([&](const CCallback& cb) { return ptz.cancelPatternRecord(cb); }),
                      "pattern cancel");
    const std::optional<int> slot = requiredSlot(session, "pattern");
    if (!slot)
        return kExitUsage;
    const int n = *slot;
    CError result;
    if (action == "begin")
        result = session.run([&](const CCallback& cb) { return ptz.beginPatternRecord(n, cb); });
    else if (action == "go")
        result = session.run([&](const CCallback& cb) { return ptz.selectPattern(n, cb); });
    else
        result = session.run([&](const CCallback& cb) { return ptz.clearPattern(n, cb); });
    return finish(session, result, "pattern " + action + " " + std::to_string(n));
}

// ---------------------------------------------------------------------------
// presets the host keeps

// The key space of the host's own presets of this camera input, apart from
// the handler's records of the camera's presets.
handler_impl::ConfigDbFactory hostPresetDatabase(CPtzSession& session) {
    std::shared_ptr<CConfigDb> db = session.env().host().requireDatabase();
    const SKeySpace space = SKeySpace::HostPresets(session.options().device.address, session.options().camera);
    return [db, space]() -> device_handler::IConfigDbProxy* { return db->createProxy(space); };
}

// The stored coded position of a used slot; empty when none was stored.
std::string storedPosition(const handler_impl::ConfigDbFactory& factory, int slot) {
    const std::unique_ptr<device_handler::IConfigDbProxy> db(factory());
    device_handler::CString position;
    const device_handler::CString key(handler_impl::getPresetPosKey(slot));
    if (!db || !db->hasKey(key) || db->getString(key, position))
        return "";
    return position.str();
}

int listHostPresets(CPtzSession& session, const handler_impl::ConfigDbFactory& factory) {
    std::vector<int> slots;
    if (CError e = handler_impl::GetPresetList(factory, slots))
        return failed(session.env(), e);
    Json list = Json::array();
    for (int slot : slots) {
        std::string name;
        handler_impl::GetPresetName(factory, slot, name);  // a slot without a name lists as ""
        list.push_back(Json{{"preset", slot}, {"name", name}, {"position", storedPosition(factory, slot)}});
    }
    std::ostream& out = session.env().out();
    if (session.options().device.json) {
        PrintJson(out, list);
        return kExitSuccess;
    }
    if (list.empty())
        out << "no host presets\n";
    for (const Json& preset : list)
        out << "host preset " << preset["preset"].get<int>() << ": \"" << preset["name"].get<std::string>()
            << "\" at " << preset["position"].get<std::string>() << '\n';
    return kExitSuccess;
}

int runHostPreset(CPtzSession& session) {
    const std::string& action = session.options().slotAction;
    const handler_impl::ConfigDbFactory factory = hostPresetDatabase(session);
    if (action == "list")
        return listHostPresets(session, factory);
    IPtzController* ptz = &session.ptz();
    if (action == "add") {
        auto index = std::make_shared<int>(-1);
        if (CError e = session.run(
                index, [&](const CCallback& cb) { return handler_impl::AddPreset(factory, ptz, *index, cb); }))
            return failed(session.env(), e);
        if (session.options().device.json)
            PrintJson(session.env().out(), Json{{"preset", *index}});
        else
            session.env().out() << "host preset " << *index << " stored\n";
        return kExitSuccess;
    }
    const std::optional<int> slot = requiredSlot(session, "host-preset");
    if (!slot)
        return kExitUsage;
    const int n = *slot;
    CError result;
    if (action == "set")
        result = session.run([&](const CCallback& cb) { return handler_impl::SetPreset(factory, ptz, n, cb); });
    else if (action == "go")
        result = session.run([&](const CCallback& cb) { return handler_impl::SelectPreset(factory, ptz, n, cb); });
    else
        result = session.run([&](const CCallback& cb) { return handler_impl::ClearPreset(factory, n, cb); });
    return finish(session, result, "host-preset " + action + " " + std::to_string(n));
}

// ---------------------------------------------------------------------------
// Command line

using PtzRun = int (*)(CPtzSession&);

int runPtz(CCommandEnv& env, const SPtzOptions& options, PtzRun run) {
    if (options.forSeconds && *options.forSeconds < 0) {
        env.err() << "nvrhost ptz move-at: --for takes a number of seconds from 0\n";
        return kExitUsage;
    }
    CError made;
    CPtzSession session(env, options, made);
    if (made)
        return failed(env, made);
    return run(session);
}

CLI::App* addTripleCommand(CLI::App& ptz, const char* name, const char* description, SPtzOptions& options) {
    CLI::App* sub = ptz.add_subcommand(name, description);
    sub->add_option("pan-tilt-zoom", options.triple, "PAN TILT ZOOM")->expected(3)->required();
    return sub;
}

} // namespace

void AddPtzCommand(CLI::App& app, CCommandTable& table) {
    auto options = std::make_shared<SPtzOptions>();
    CLI::App* ptz = app.add_subcommand(kCommand, "move a camera's PTZ head and manage its presets and patterns");
    AddDeviceOptions(*ptz, options->device);
    ptz->get_option("--json")->description("print the answer as JSON");
    ptz->add_option("--camera", options->camera, "camera input of the head")->capture_default_str();
    ptz->require_subcommand(1);
    ptz->fallthrough();

    std::vector<std::pair<CLI::App*, PtzRun>> runs;
    runs.emplace_back(ptz->add_subcommand("features", "what the head does: moves per axis, presets, patterns"),
                      &runFeatures);
    CLI::App* moveAt = addTripleCommand(*ptz, "move-at", "move continuously at these speeds", *options);
    moveAt->add_option("--for", options->forSeconds, "stop after this many seconds");
    runs.emplace_back(moveAt, &runMoveAt);
    runs.emplace_back(addTripleCommand(*ptz, "move-by", "move by these steps", *options), &runMoveBy);
    runs.emplace_back(addTripleCommand(*ptz, "move-to", "move to this position", *options), &runMoveTo);
    runs.emplace_back(ptz->add_subcommand("stop", "end a continuous move"), &runStop);
    runs.emplace_back(ptz->add_subcommand("position", "where the head is"), &runPosition);
    CLI::App* preset = ptz->add_subcommand("preset", "store, recall, clear or list presets");
    preset->add_option("action", options->slotAction, "add | set N | go N | clear N | list")
        ->required()
        ->check(CLI::IsMember({"add", "set", "go", "clear", "list"}));
    preset->add_option("number", options->slot, "the preset number");
    runs.emplace_back(preset, &runPreset);
    CLI::App* pattern = ptz->add_subcommand("pattern", "record, replay or clear patterns");
    pattern->add_option("action", options->slotAction, "begin N | end | cancel | go N | clear N")
        ->required()
        ->check(CLI::IsMember({"begin", "end", "cancel", "go", "clear"}));
    pattern->add_option("number", options->slot, "the pattern number");
    runs.emplace_back(pattern, &runPattern);
    CLI::App* hostPreset = ptz->add_subcommand(
        "host-preset", "presets the host keeps in its database: store, recall, delete or list them");
    hostPreset->add_option("action", options->slotAction, "add | set N | go N | delete N | list")
        ->required()
        ->check(CLI::IsMember({"add", "set", "go", "delete", "list"}));
    hostPreset->add_option("number", options->slot, "the host preset number (0 to 49)");
    runs.emplace_back(hostPreset, &runHostPreset);
    for (const auto& run : runs)
        run.first->fallthrough();

    table.add(ptz, [options, runs](CCommandEnv& env) {
        for (const auto& run : runs)
            if (run.first->parsed())
                return runPtz(env, *options, run.second);
        return kExitUsage;  // CLI11 requires one of them
    });
}

} // namespace nvrhost
} // namespace kestrel
