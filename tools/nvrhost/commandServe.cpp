// nvrhost serve [--listen ADDRESS:PORT] [--token T | --token-file F]
//   [--page-folder DIR] [--user U] [--password P | --password-file F]
//   [CAMERA...]
// Serves the web page and its JSON API (CServeServer) until SIGINT or
// SIGTERM. CAMERA is ADDRESS[,user=U] (the password from the credential
// options, as the other commands take it); the cameras are kept in the
// configuration database with those the database held. Listening off
// loopback needs a token. Prints the page's address as its first line.
#include <CLI/CLI.hpp>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "tools/nvrhost/commands.h"
#include "tools/nvrhost/deviceOptions.h"
#include "tools/nvrhost/hostError.h"
#include "tools/nvrhost/serveServer.h"
#include "tools/nvrhost/stopSignals.h"

namespace kestrel {
namespace nvrhost {

namespace {

// Options that CLI11 fills for `serve` before runServe reads them. `listen` defaults to the
// default host and port joined by a colon, so a run without --listen still passes through
// parseListen. `token` and `tokenFile` stay empty unless given.
struct SServeCommandOptions {
    std::string listen = std::string(SServeOptions::kDefaultHost) + ":" + std::to_string(SServeOptions::kDefaultPort);
    std::optional<std::string> token;
    std::optional<std::string> tokenFile;
    std::string pageFolder;
    SDeviceOptions credentials;
    std::vector<std::string> cameras;
};

// "HOST:PORT" or "[IPV6]:PORT" into the options; CUsageError otherwise.
void parseListen(const std::string& text, SServeOptions& options) {
    // Splits at the last colon so that a bracketed IPv6 host keeps its inner colons. For example,
    // "[::1]:8080" gives colon 5, host "[::1]" and port "8080".
    const std::size_t colon = text.rfind(':');
    // A text without a colon, or one that ends in it such as "host:", is refused before any port
    // is read.
    if (colon == std::string::npos || colon + 1 == text.size())
        throw CUsageError("--listen takes ADDRESS:PORT, not '" + text + "'");
    std::string host = text.substr(0, colon);
    // Brackets come off only when both are present, so "[::1]" becomes "::1" while "[::1" stays as
    // it is.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // "localhost" becomes the default host, and that is what the loopback test in runServe then
    // judges.
    if (host == "localhost")
        host = SServeOptions::kDefaultHost;
    const std::string port = text.substr(colon + 1);
    // The digit and length tests run first, so stoul never sees a sign, a space or a number too
    // long to convert. "99999" passes both and is then refused by the range test. Port 0 is
    // accepted.
    if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 || std::stoul(port) > 65535)
        throw CUsageError("--listen: '" + port + "' is no port (0 to 65535)");
    options.host = host;
    options.port = static_cast<unsigned>(std::stoul(port));
}

// Only the first line of the file is the token. A file that cannot be opened, or is empty, is a
// usage error. An empty first line is returned, and runServe refuses it.
std::string tokenFromFile(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line))
        throw CUsageError("cannot read the token file " + path);
    // Drops a trailing carriage return, so a file with CRLF line ends gives the same token.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// ADDRESS[,user=U] with the password of the credential options.
SDeviceOptions cameraOptions(const std::string& text, const SDeviceOptions& credentials,
                             const device_handler::IDeviceHandler& handler) {
    // Starts from the credential options, so --user, --password and --password-file apply to every
    // camera, and the text can only override the user.
    SDeviceOptions options = credentials;
    const std::size_t comma = text.find(',');
    options.address = NormalizeDeviceAddress(text.substr(0, comma));
    if (comma != std::string::npos) {
        const std::string rest = text.substr(comma + 1);
        // rfind at position 0 is a prefix test, so anything after the comma that does not start
        // with "user=" is refused.
        if (rest.rfind("user=", 0) != 0)
            throw CUsageError("'" + text + "': a camera is ADDRESS[,user=U]");
        options.user = rest.substr(5);
    }
    // The password the options and the environment give is kept as text, so
    // that the database holds the camera's credentials.
    const device_handler::CAuthentication auth = DeviceCredentials(options, handler);
    // The user that DeviceCredentials resolved fills in only when neither the text nor --user gave
    // one.
    if (!options.user)
        options.user = auth.getUsername().str();
    options.password = auth.getPassword().str();
    // With the password now held as text, the file reference is dropped so the stored options no
    // longer depend on the file.
    options.passwordFile.reset();
    return options;
}

int runServe(CCommandEnv& env, const SServeCommandOptions& command) {
    SServeOptions options;
    parseListen(command.listen, options);
    options.pageFolder = command.pageFolder;
    // --token is read before --token-file; the parser's `excludes` refuses both together anyway.
    if (command.token)
        options.token = *command.token;
    else if (command.tokenFile)
        options.token = tokenFromFile(*command.tokenFile);
    if (options.token && options.token->empty())
        throw CUsageError("the token must not be empty");
    // Without a token, only a host that IsLoopback accepts may be served. All of these usage
    // errors are thrown before signals, the server or the cameras are set up.
    if (!options.token && !CServeServer::IsLoopback(options.host))
        throw CUsageError("listening on " + options.host + ", which is not loopback, needs --token or --token-file");

    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    // The handler only sets the flag under the mutex and wakes the waiting thread; stopping the
    // server happens on the command's thread after the wait.
    CStopSignals signals([&](int) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        stopped.notify_all();
    });

    CServeServer server(env, options);
    // Cameras the database already held are loaded first. Each failure is printed, and the run
    // goes on.
    for (const std::string& failed : server.registry().load())
        env.err() << "nvrhost serve: " << failed << '\n';
    for (const std::string& camera : command.cameras) {
        device_handler::CError error;
        // A camera fails when add returns false or leaves the error set. Either way only its line
        // is printed and the rest are still added, but a malformed camera text throws from
        // cameraOptions and ends the command.
        if (!server.registry().add(cameraOptions(camera, command.credentials, env.host().handler()), error) || error)
            env.err() << "nvrhost serve: " << camera << ": " << error.getDetails().str() << '\n';
    }
    try {
        // When start fails, the command exits with failure before the address is printed, so the
        // first output line appears only for a started server.
        server.start();
    } catch (const std::runtime_error& error) {
        env.err() << "nvrhost serve: " << error.what() << '\n';
        return kExitFailure;
    }
    // endl flushes, so a process reading the output gets the address at once.
    env.out() << server.url() << std::endl;
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers spurious wake-ups and a signal that came before the wait began.
    stopped.wait(lock, [&] { return stopping; });
    lock.unlock();
    // The lock is released first, so a further signal during stop can still take the mutex.
    server.stop();
    return kExitSuccess;
}

} // namespace

void AddServeCommand(CLI::App& app, CCommandTable& table) {
    // Shared so the options outlive this function: CLI11 writes into them while parsing, and the
    // table's lambda reads them when the command runs.
    auto options = std::make_shared<SServeCommandOptions>();
    CLI::App* command =
        app.add_subcommand("serve", "serve a web page and a JSON API for cameras: live view, settings, PTZ, alarms");
    command->add_option("cameras", options->cameras, "cameras to add: ADDRESS[,user=U]");
    command->add_option("--listen", options->listen, "address and port to listen on")->capture_default_str();
    CLI::Option* token = command->add_option("--token", options->token, "the token every request must carry");
    command->add_option("--token-file", options->tokenFile, "read the token from the first line of FILE")
        ->excludes(token);
    command->add_option("--page-folder", options->pageFolder, "serve the page's files from this folder");
    command->add_option("--user", options->credentials.user, "user name of the cameras given");
    CLI::Option* password =
        command->add_option("--password", options->credentials.password, "password of the cameras given");
    command->add_option("--password-file", options->credentials.passwordFile, "read the password from FILE")
        ->excludes(password);
    table.add(command, [options](CCommandEnv& env) { return runServe(env, *options); });
}

} // namespace nvrhost
} // namespace kestrel
