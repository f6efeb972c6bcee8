// Runs the nvrhost program as a host would run it: a process of its own
// with the built plug-in, the shipped data and a database of the test's, its
// standard output and error read to the end, its exit status returned. A
// process that outlives the bound is killed and reported with status -1.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace kestrel {
namespace test {

struct SNvrhostRun {
    int status = -1;  // the exit status; -1 when it did not exit by itself
    std::string out;
    std::string err;
};

// Bound on one nvrhost run: every command's own bounds are below it.
constexpr std::chrono::seconds kNvrhostBound{90};

// `arguments` follow the program name as they are, no shell between.
// `environment` replaces the process's own when not empty.
inline SNvrhostRun RunProcess(const std::vector<std::string>& command,
                              const std::vector<std::string>& environment = {}) {
    SNvrhostRun run;
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        return run;
    }

    const auto deadline = std::chrono::steady_clock::now() + kNvrhostBound;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            close(fds[i].fd);
            fds[i].fd = -1;
            --open;
        }
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// nvrhost with the built plug-in, the data folder `data` (the shipped one
// by default) and the database `db`.
inline SNvrhostRun RunNvrhost(const std::string& db, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment = {},
                              const std::string& data = BRISA_DATA_DIR) {
    std::vector<std::string> command = {BRISA_BIN_DIR "/nvrhost", "--plugin", BRISA_LIB_DIR "/libbrisahandler.so",
                                        "--data", data, "--db", db};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return RunProcess(command, environment);
}

} // namespace test
} // namespace kestrel
