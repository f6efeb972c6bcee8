// nvrhost events ADDRESS INPUT [INPUT ...] [--seconds N] [--ping SECONDS]
//   [--subscribers N] [--json] [--user U] [--password P]
// Receives the event streams of a camera's alarm (dry-contact) inputs as a
// host does (createEventStream), one CStreamDriver per input in this one
// process, sharing one device controller, and prints each state change and
// ping as it arrives (CEventPrinter), with what each stream's event source
// says of the camera. A stream that fails is built again with the drivers'
// back-off; an input the camera does not have ends its stream at once.
// --ping sets the streams' ping period (setPingPeriod; whole seconds, as
// the source takes them). --subscribers N reads each input N times over on
// one pipeline (CSharedEventInput): N host streams, each with its driver,
// its sink and its lines. SIGINT and SIGTERM end the run as its end does,
// then a summary per input. Exit status 0 when every input's source
// followed its camera at the end, 1 otherwise.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/nvrhost/commandGetSetCommon.h"
#include "tools/nvrhost/commands.h"
#include "tools/nvrhost/eventPrinter.h"
#include "tools/nvrhost/sharedEventInput.h"
#include "tools/nvrhost/stopSignals.h"
#include "tools/nvrhost/streamOptions.h"
#include "tools/nvrhost/streamRun.h"

namespace kestrel {
namespace nvrhost {

namespace {

using Json = nlohmann::ordered_json;
using device_handler::CAsyncOp;
using device_handler::CCallback;
using device_handler::COptional;
using device_handler::CTimeDiff;
using device_handler::IDeviceController;
using device_handler::IStreamController;

// The controller's refusal of an input the camera does not have.
constexpr int kOutOfRangeCode = 15;

struct SEventsOptions {
    SDeviceOptions device;
    std::vector<int> inputs;
    double seconds = 10;
    std::optional<double> ping;
    std::optional<int> subscribers;  // readers of each input on one pipeline
};

// Every stream the run reads: each input once, or `subscribers` times.
std::vector<SEventReader> readersOf(const SEventsOptions& options) {
    std::vector<SEventReader> readers;
    for (int input : options.inputs) {
        if (!options.subscribers) {
            readers.push_back(SEventReader{input, std::nullopt});
            continue;
        }
        for (int subscriber = 1; subscriber <= *options.subscribers; ++subscriber)
            readers.push_back(SEventReader{input, subscriber});
    }
    return readers;
}

// Sets the ping period of a new stream, and says when it was refused.
void setPing(IStreamController& stream, double seconds, std::ostream& err) {
    COptional<CTimeDiff> period(CTimeDiff::Seconds(seconds));
    stream.setPingPeriod(period, CCallback([&err](const device_handler::CError& result) {
        if (!result.isSuccess())
            err << "nvrhost events: the ping period was refused: " << result.getDetails() << '\n';
    }));
}

// An input refused by the controller is one the camera does not have:
// asking again cannot mend it.
CStreamDriver::Explain explainRefusals(int input) {
    return [input](const SStreamError& failure, std::function<void(std::optional<SFailureCause>)> report) {
        if (failure.request && failure.code == kOutOfRangeCode) {
            report(SFailureCause{"the camera has no alarm input " + std::to_string(input), true});
            return;
        }
        report(std::nullopt);
    };
}

Json summaryJson(const std::string& address, const SEventInputStats& input, const SStreamStats& stream,
                 double seconds) {
    Json json{{"kind", "summary"}, {"address", address}, {"input", input.input}};
    if (input.subscriber)
        json["subscriber"] = *input.subscriber;
    json.update(Json{{"changes", input.changes},
              {"pings", input.pings},
              {"state", input.active ? Json(*input.active ? "active" : "inactive") : Json(nullptr)},
              {"following", input.following},
              {"restarts", stream.restarts},
              {"seconds", seconds}});
    json["trouble"] = input.trouble ? Json(*input.trouble) : Json(nullptr);
    json["cause"] = stream.cause ? Json(*stream.cause) : Json(nullptr);
    json["lastError"] = stream.lastError ? Json(stream.lastError->text) : Json(nullptr);
    return json;
}

void printSummary(std::ostream& out, const std::string& address, const SEventInputStats& input,
                  const SStreamStats& stream) {
    out << "events " << address << ' ' << CEventPrinter::label(input) << ": " << input.changes << " changes, " << input.pings
        << " pings, " << stream.restarts << " restarts, last state "
        << (input.active ? (*input.active ? "active" : "inactive") : "unknown") << ", "
        << (input.following ? "following the camera" : "not following the camera") << '\n';
    if (input.trouble)
        out << "trouble: " << *input.trouble << '\n';
    if (stream.cause)
        out << "cause: " << *stream.cause << (stream.gaveUp ? " (not tried again)" : "") << '\n';
    else if (stream.lastError)
        out << "last error: " << stream.lastError->text << '\n';
}

int runEvents(CCommandEnv& env, const SEventsOptions& options) {
    CStreamRun run;
    // Installed first: a signal while the camera is reached ends the run
    // before it starts.
    CStopSignals signals([&run](int) { run.stop(); });
    device_handler::CError made;
    CDeviceSession session(env, options.device, made);
    if (made) {
        PrintBatchFailure(env.err(), "events", made);
        return kExitFailure;
    }
    IDeviceController& controller = *session.controller();
    const std::vector<SEventReader> readers = readersOf(options);
    CEventPrinter printer(env.out(), options.device.address, readers, options.device.json);
    // The shared pipelines outlive the drivers reading them.
    std::map<int, std::unique_ptr<CSharedEventInput>> shared;
    std::vector<std::unique_ptr<CStreamDriver>> drivers;
    for (std::size_t reader = 0; reader < readers.size(); ++reader) {
        const int input = readers[reader].input;
        CStreamDriver::SOptions driverOptions;
        driverOptions.request = [input](IDeviceController& device, IStreamController*& stream, const CCallback& cb) {
            return device.createEventStream(stream, input, cb);
        };
        if (readers[reader].subscriber) {
            auto& source = shared[input];
            if (!source)
                source = std::make_unique<CSharedEventInput>(input);
            driverOptions.request = [shared = source.get()](IDeviceController& device, IStreamController*& stream,
                                                            const CCallback& cb) {
                return shared->subscribe(device, stream, cb);
            };
        }
        driverOptions.prepare = [&printer, &env, reader, ping = options.ping](IStreamController& stream) {
            printer.streamStarted(reader);
            if (ping)
                setPing(stream, *ping, env.err());
        };
        driverOptions.onMessage = [&printer, reader](GstMessage* message) { printer.sourceSaid(reader, message); };
        driverOptions.sink = [&printer, reader] { return printer.makeSink(reader); };
        driverOptions.onEvent = run.eventHook();
        driverOptions.explain = explainRefusals(input);
        drivers.push_back(std::make_unique<CStreamDriver>(controller, driverOptions));
        run.add(*drivers.back(), options.device.address + " " + printer.label(printer.stats()[reader]));
    }
    const double seconds = run.run(options.seconds, nullptr, &env.err());

    const std::vector<SEventInputStats> inputs = printer.stats();
    bool allFollowing = true;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const SStreamStats stream = drivers[i]->stats();
        allFollowing = allFollowing && inputs[i].following;
        if (options.device.json)
            env.out() << summaryJson(options.device.address, inputs[i], stream, seconds).dump() << '\n';
        else
            printSummary(env.out(), options.device.address, inputs[i], stream);
    }
    drivers.clear();
    return allFollowing ? kExitSuccess : kExitFailure;
}

} // namespace

void AddEventsCommand(CLI::App& app, CCommandTable& table) {
    auto options = std::make_shared<SEventsOptions>();
    CLI::App* command = app.add_subcommand(
        "events", "receive the event streams of a camera's alarm inputs: each state change and ping as it arrives");
    AddDeviceOptions(*command, options->device);
    command->add_option("inputs", options->inputs, "the alarm inputs, numbered from 0 as the handler numbers them")
        ->required()
        ->check(CLI::NonNegativeNumber);
    command->add_option("--seconds", options->seconds, "how long to receive")
        ->capture_default_str()
        ->check(SecondsValidator());
    command->add_option("--ping", options->ping, "ask for a ping every SECONDS (whole seconds; 0 for none)")
        ->check(CLI::Range(0.0, 86400.0));
    command
        ->add_option("--subscribers", options->subscribers,
                     "read each input N times over, as N host streams sharing one pipeline")
        ->check(CLI::Range(1, 64));
    table.add(command, [options](CCommandEnv& env) { return runEvents(env, *options); });
}

} // namespace nvrhost
} // namespace kestrel
