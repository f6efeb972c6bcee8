// What the property commands (get, set) share: the property argument
// syntax of the command line, the connection to one device (credentials,
// family, controller), running a batch with a bound, and printing the
// answers as a table or as JSON.
//
// Argument syntax:
//   get:  NAME[:param=value,...]          "CameraName:camera=0"
//   set:  NAME=VALUE[:param=value,...]    "VpaBrightness=60:camera=0"
// A value runs up to the first ':'; parameter values up to the next ','.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hostapi/handlerapi.h"
#include "tools/nvrhost/commandTable.h"
#include "tools/nvrhost/deviceOptions.h"
#include "tools/nvrhost/propertyCatalog.h"

namespace kestrel {
namespace nvrhost {

// One property named on the command line.
struct SPropertyArg {
    std::string name;
    std::vector<std::pair<std::string, std::string>> params;
    std::optional<std::string> value;  // set only

    // "NAME:p=v,q=w" (the parameters the request carries).
    std::string label() const;
    device_handler::CProperty toProperty() const;
    device_handler::CValueProperty toValueProperty() const;
};

// Parses one property argument; `withValue` for set. Empty with `error` set
// when the text does not follow the syntax.
std::optional<SPropertyArg> ParsePropertyArg(const std::string& text, bool withValue, std::string& error);

// Parses every property argument and checks each name and parameter against
// the interface's properties; throws CUsageError for the first that does
// not follow the syntax, names no property ("did you mean ...?") or gives a
// parameter the property does not take.
std::vector<SPropertyArg> ParsePropertyArgs(const std::vector<std::string>& texts, bool withValue);

// One answered property, as both commands print it.
struct SPropertyRow {
    SPropertyArg arg;
    device_handler::CPropertyResponse response;
};

// A device controller for the address, with the host's record of the
// device holding the credentials and the device's family. Deleted before
// the host (the command environment) goes.
class CDeviceSession {
public:
    // Per camera request of a batch, and once more for identification.
    static constexpr std::chrono::seconds kPerRequestBound{5};
    static constexpr std::chrono::seconds kBatchBaseBound{15};

    // Throws CHostError when the plug-in cannot be loaded and CUsageError
    // when the password file cannot be read; `error` tells why no controller
    // was made (then controller() is null).
    CDeviceSession(CCommandEnv& env, const SDeviceOptions& options, device_handler::CError& error);
    ~CDeviceSession();

    // The device's controller; null when none was made.
    device_handler::IDeviceController* controller() const { return m_controller.get(); }

    // Runs a read batch; the overall result, or a time-out error. The
    // arguments end up in the rows: pass them moved when they are not
    // needed after.
    device_handler::CError read(std::vector<SPropertyArg> args, std::vector<SPropertyRow>& rows);
    device_handler::CError write(std::vector<SPropertyArg> args, std::vector<SPropertyRow>& rows);

private:
    // Starts the batch on the controller: answers into the vector, outcome
    // through the callback.
    using BatchStart = std::function<void(device_handler::CVector<device_handler::CPropertyResponse>&,
                                          const device_handler::CCallback&)>;

    device_handler::CError learnFamily(const device_handler::CAuthentication& auth);
    // Runs a batch with a bound and pairs each answer with its request,
    // moving the request's argument into the row.
    device_handler::CError runBatch(std::vector<SPropertyArg>& args, std::vector<SPropertyRow>& rows,
                                    const BatchStart& start);

    CCommandEnv& m_env;
    std::string m_address;
    std::unique_ptr<device_handler::IDeviceController> m_controller;
};

// What a camera lists: its group lists ("UnitProperties", "VpaProperties",
// ...) that answered, and the properties they name, each with the
// parameters of the first input, codec and stream.
struct SCameraListing {
    std::vector<SPropertyRow> lists;
    std::vector<SPropertyArg> named;
    SFirstStreams first;
};

// Reads the camera's lists. When not one list answered, fails with the
// first list's error, and `lists` holds every list's failed answer.
device_handler::CError ReadCameraListing(CDeviceSession& session, SCameraListing& listing);

// The rows as the command's answer: a table a person reads at a glance, or
// JSON with `json`.
void PrintPropertyRows(std::ostream& out, const std::vector<SPropertyRow>& rows, bool json);
// The rows as a table.
void PrintPropertyTable(std::ostream& out, const std::vector<SPropertyRow>& rows);
// The rows as a JSON list: name, params, values, default, range, info and,
// for a failed property, error.
nlohmann::ordered_json PropertyRowsJson(const std::vector<SPropertyRow>& rows);
// Prints the JSON with texts from the plug-in that may not be UTF-8.
void PrintJson(std::ostream& out, const nlohmann::ordered_json& json);
// The batch's overall failure, on the error stream.
void PrintBatchFailure(std::ostream& err, const char* command, const device_handler::CError& error);

// Ends a property command: prints the answers (with --json also when the
// batch failed as a whole: the rows it has, else each asked property with
// the batch's error), says on the error stream what failed, and returns the
// exit status:
// kExitSuccess only when the batch ran and every property succeeded. With
// `exploring` (a read of everything a camera lists, with parameters the
// user did not choose), an answer "not supported" is shown but not counted
// as a failure.
int FinishPropertyCommand(CCommandEnv& env, const char* command, const std::vector<SPropertyArg>& args,
                          std::vector<SPropertyRow> rows, const device_handler::CError& result, bool json,
                          bool exploring = false);

} // namespace nvrhost
} // namespace kestrel
