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

// Parses every property argument; on the first that does not follow the syntax
// prints why ("nvrhost COMMAND: ...") and returns false.
bool ParsePropertyArgs(const std::vector<std::string>& texts, bool withValue, const char* command,
                        std::ostream& err, std::vector<SPropertyArg>& args);

// Options both commands take.
struct SDeviceOptions {
    std::string address;
    std::optional<std::string> user;
    std::optional<std::string> password;
    bool json = false;
};

// Adds ADDRESS, --user, --password and --json to a command.
void AddDeviceOptions(CLI::App& command, SDeviceOptions& options);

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

    // Throws CHostError when the plug-in cannot be loaded; `error` tells why
    // no controller was made (then controller() is null).
    CDeviceSession(CCommandEnv& env, const SDeviceOptions& options, device_handler::CError& error);
    ~CDeviceSession();

    // The device's controller; null when none was made.
    device_handler::IDeviceController* controller() const { return m_controller.get(); }

    // Runs a read batch; the overall result, or a time-out error.
    device_handler::CError read(const std::vector<SPropertyArg>& args, std::vector<SPropertyRow>& rows);
    device_handler::CError write(const std::vector<SPropertyArg>& args, std::vector<SPropertyRow>& rows);

private:
    // Starts the batch on the controller: answers into the vector, outcome
    // through the callback.
    using BatchStart = std::function<void(device_handler::CVector<device_handler::CPropertyResponse>&,
                                          const device_handler::CCallback&)>;

    device_handler::CError learnFamily(const device_handler::CAuthentication& auth);
    // Runs a batch with a bound and pairs each answer with its request.
    device_handler::CError runBatch(const std::vector<SPropertyArg>& args, std::vector<SPropertyRow>& rows,
                                    const BatchStart& start);

    CCommandEnv& m_env;
    std::string m_address;
    std::unique_ptr<device_handler::IDeviceController> m_controller;
};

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

} // namespace nvrhost
} // namespace kestrel
