/*
 * Builds the surroundings the tests run in: temporary folders, a simulated machine described by
 * environment variables, and child processes that are stopped again. The machine changes this
 * process's own environment, so programs started afterwards inherit it, and its destructor puts
 * the earlier one back. Server helpers fork a child and block until its first output line tells
 * the port, so a test can connect as soon as they return. Setup problems are mostly reported as
 * test failures rather than thrown.
 */
#include "test_support.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"

extern char** environ;

namespace testing_support {

namespace {
// The temporary folder as the test process found it, before any machine changed TEMP.
const fs::path host_temp = fs::temp_directory_path();
}  // namespace

// Process id and random number keep parallel test runs apart. The folder is made under host_temp
// because TEMP may by now point into a simulated machine.
TempDir::TempDir() {
    std::random_device rd;
    path = host_temp / ("quillan-test-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    fs::remove_all(path, ec);
}

SimMachine::SimMachine() {
    // The copy is taken before anything is set, since the destructor rebuilds the environment from
    // it.
    for (char** e = environ; *e; ++e) saved_environment_.emplace_back(*e);
    root = dir.path / "machine";
    auto run = platform::run_captured(QUILLAN_SOURCE_DIR "/sim/machine",
                                      {root.string(), QUILLAN_BIN_DIR "/sim"});
    if (!run || run->exit_code != 0) {
        ADD_FAILURE() << "sim/machine failed: " << (run ? run->err : run.error());
        return;
    }
    std::istringstream lines(run->out);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first equals sign, so "A=b=c" sets A to "b=c". Lines with no name before
        // the sign are skipped.
        auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
}

SimMachine::~SimMachine() {
    // Clearing first also removes variables that the machine or the test added.
    clearenv();
    for (const auto& entry : saved_environment_) {
        auto eq = entry.find('=');
        setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
}

// A fault is on while an empty file of its name exists; removing one that is not there is
// harmless.
void SimMachine::set_fault(const std::string& name, bool on) const {
    auto file = root / ".sim" / "faults" / name;
    if (on) write_file(file, "");
    else fs::remove(file);
}

Elevated::Elevated() {
    // An earlier value is kept so that the destructor can tell restoring from unsetting.
    if (const char* v = getenv("QUILLAN_SIM_ELEVATED")) saved_ = v;
    setenv("QUILLAN_SIM_ELEVATED", "1", 1);
}

Elevated::~Elevated() {
    if (saved_) setenv("QUILLAN_SIM_ELEVATED", saved_->c_str(), 1);
    else unsetenv("QUILLAN_SIM_ELEVATED");
}

PageHost::PageHost(const std::string& executable) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_t child = fork();
    if (child == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(executable.c_str(), "quillan-page-host", "--port", "0", nullptr);
        // Reached only if execl fails. _exit leaves without running the test process's exit
        // handlers in the child.
        _exit(127);
    }
    // With the parent's write end still open, the read loop would never see end of file if the
    // child died early.
    close(fds[1]);
    pid = child;
    std::string first;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') first.push_back(c);
    close(fds[0]);
    // The port follows the last colon, as the address itself may contain others.
    auto colon = first.rfind(':');
    if (first.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
        ADD_FAILURE() << "page host did not start: " << first;
        return;
    }
    port = std::atoi(first.c_str() + colon + 1);
}

PageHost::~PageHost() {
    if (pid > 0) {
        kill(static_cast<pid_t>(pid), SIGKILL);
        waitpid(static_cast<pid_t>(pid), nullptr, 0);
    }
}

// Polls until the limit and returns -1 if the process still runs. A process ended by signal 9
// gives 128 + 9 = 137.
int PageHost::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(static_cast<pid_t>(pid), &status, WNOHANG) == pid) {
            // The child has been reaped, so its id may be reused; zero keeps the destructor from
            // killing a stranger.
            pid = 0;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(20000);
    }
    return -1;
}

HttpAnswer PageHost::invoke(const std::string& command, const std::string& body) const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    auto res = client.Post(("/invoke/" + command).c_str(), body, "application/json");
    // No answer at all gives a default HttpAnswer, so callers can tell it from an HTTP error by
    // its status.
    if (!res) return {};
    return {res->status, res->body};
}

HttpAnswer PageHost::get(const std::string& path) const {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get(path.c_str());
    if (!res) return {};
    return {res->status, res->body};
}

ExecResult run_bin(const std::string& name, const std::vector<std::string>& args) {
    auto run = platform::run_captured(std::string(QUILLAN_BIN_DIR "/") + name, args);
    if (!run) return {-1, "", run.error()};
    return {run->exit_code, run->out, run->err};
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Returns the last word printed by the query, so data containing spaces yields only its final
// word. A failed query gives an empty string.
std::string registry_data_word(const std::string& key, const std::string& name) {
    auto run = platform::run_captured("reg", {"query", key, "/v", name});
    if (!run || run->exit_code != 0) return "";
    std::istringstream words(run->out);
    std::string w, last;
    while (words >> w) last = w;
    return last;
}

ListeningServer start_listening_server(const std::vector<std::string>& argv, const fs::path& error_log,
                                       const std::string& scheme, const std::string& what) {
    ListeningServer server;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << what << " did not start: no pipe";
        return server;
    }
    std::vector<char*> args;
    // The pointers refer to argv's own strings, which outlive the fork and execv.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string log = error_log.string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log_fd >= 0) dup2(log_fd, 2);
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    std::string first;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') first.push_back(c);
    close(fds[0]);
    // Stored before the first line is checked, so the caller can still end a child that started
    // wrongly.
    server.pid = pid;
    const std::string prefix = "listening on " + scheme + "://127.0.0.1:";
    if (pid < 0 || first.rfind(prefix, 0) != 0) {
        ADD_FAILURE() << what << " did not start: " << first << read_file(error_log);
        return server;
    }
    server.port = std::stoi(first.substr(prefix.size()));
    return server;
}

// Zero or a negative id would make kill address a whole group of processes, hence the early
// return. Waiting afterwards leaves no zombie.
void end_process(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace testing_support
