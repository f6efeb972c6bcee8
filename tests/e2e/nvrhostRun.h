// Runs the nvrhost program as a host would run it: a process of its own
// with the built plug-in, the shipped data and a database of the test's, its
// standard output and error read to the end, its exit status returned. A
// process that outlives the bound is killed and reported with status -1.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// A program running as a process of its own, its standard output and error
// read as they come. `command` is the program and its arguments, no shell
// between; `environment` replaces the process's own when not empty.
class CRunningProcess {
public:
    CRunningProcess(const std::vector<std::string>& command, const std::vector<std::string>& environment = {})
        : m_deadline(std::chrono::steady_clock::now() + kNvrhostBound) {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        if (pipe2(err, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            return;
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
        const int spawned =
            posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), env.empty() ? environ : envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        if (spawned != 0) {
            m_pid = -1;
            close(out[0]);
            close(err[0]);
            return;
        }
        m_fds[0] = {out[0], POLLIN, 0};
        m_fds[1] = {err[0], POLLIN, 0};
    }
    ~CRunningProcess() { finish(); }
    CRunningProcess(const CRunningProcess&) = delete;
    CRunningProcess& operator=(const CRunningProcess&) = delete;

    // Reads until the standard error holds `text` (after what an earlier
    // call found), the process closed its streams, or `timeout` passed;
    // true when the text came.
    bool waitForError(const std::string& text, std::chrono::milliseconds timeout) {
        return waitFor(m_run.err, m_errSeen, text, timeout);
    }
    // The same on the standard output.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
        return waitFor(m_run.out, m_outSeen, text, timeout);
    }

    void signal(int number) {
        if (m_pid > 0) kill(m_pid, number);
    }

    // Reads to the end and waits for the exit; a process that outlives the
    // bound is killed and reported with status -1.
    const SNvrhostRun& finish() {
        if (m_pid <= 0) return m_run;
        while (readSome(m_deadline)) {
        }
        const bool killed = m_open > 0;
        if (killed) kill(m_pid, SIGKILL);
        for (pollfd& fd : m_fds)
            if (fd.fd >= 0) close(fd.fd);
        m_open = 0;
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        m_run.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_run;
    }

    const SNvrhostRun& run() const { return m_run; }

private:
    bool waitFor(const std::string& stream, std::size_t& seen, const std::string& text,
                 std::chrono::milliseconds timeout) {
        const auto deadline = std::min(m_deadline, std::chrono::steady_clock::now() + timeout);
        for (;;) {
            const std::size_t found = stream.find(text, seen);
            if (found != std::string::npos) {
                seen = found + text.size();
                return true;
            }
            if (!readSome(deadline)) return false;
        }
    }

    // One poll and the reads it allows; false when both streams are closed
    // or `deadline` passed.
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        if (m_open == 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(m_fds, 2, static_cast<int>(left.count())) <= 0) return false;
        std::string* sinks[2] = {&m_run.out, &m_run.err};
        for (int i = 0; i < 2; ++i) {
            if (m_fds[i].fd < 0 || m_fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(m_fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            close(m_fds[i].fd);
            m_fds[i].fd = -1;
            --m_open;
        }
        return true;
    }

    const std::chrono::steady_clock::time_point m_deadline;
    pid_t m_pid = -1;
    pollfd m_fds[2] = {{-1, POLLIN, 0}, {-1, POLLIN, 0}};
    int m_open = 2;
    std::size_t m_errSeen = 0;
    std::size_t m_outSeen = 0;
    SNvrhostRun m_run;
};

// `arguments` follow the program name as they are, no shell between.
// `environment` replaces the process's own when not empty.
inline SNvrhostRun RunProcess(const std::vector<std::string>& command,
                              const std::vector<std::string>& environment = {}) {
    CRunningProcess process(command, environment);
    return process.finish();
}

// A loopback address whose port nothing listens on: bound once to learn a
// free one, then closed.
inline std::string ClosedAddress() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// This process's environment with `entries` ("NAME=VALUE") added.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& entries) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    environment.insert(environment.end(), entries.begin(), entries.end());
    return environment;
}

// The nvrhost command line with the built plug-in, the data folder `data`
// and the database `db`, before `arguments`.
inline std::vector<std::string> NvrhostCommand(const std::string& db, const std::vector<std::string>& arguments,
                                               const std::string& data = BRISA_DATA_DIR) {
    std::vector<std::string> command = {BRISA_BIN_DIR "/nvrhost", "--plugin", BRISA_LIB_DIR "/libbrisahandler.so",
                                        "--data", data, "--db", db};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// nvrhost with the built plug-in, the data folder `data` (the shipped one
// by default) and the database `db`.
inline SNvrhostRun RunNvrhost(const std::string& db, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment = {},
                              const std::string& data = BRISA_DATA_DIR) {
    return RunProcess(NvrhostCommand(db, arguments, data), environment);
}

} // namespace test
} // namespace kestrel
