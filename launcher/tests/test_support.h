// Test fixtures that drive the real thing: a fresh simulated Windows machine whose
// environment the test process takes on, and the page test host started on it.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace testing_support {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed at the end.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path path;
};

// Lays out a simulated machine in a fresh folder and puts its environment into this
// process (tests run one process each), so the launcher's code and every child process
// see the machine.
struct SimMachine {
    SimMachine();
    ~SimMachine();
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;
    TempDir dir;
    fs::path root;
    std::map<std::string, std::string> env;

    fs::path roaming() const { return env.at("APPDATA"); }
    // Sets or clears one of the machine's fault switches.
    void set_fault(const std::string& name, bool on = true) const;

private:
    // The process's environment before the machine's was put in, restored at the end.
    std::vector<std::string> saved_environment_;
};

// While it lives, this process and every program it starts are elevated on the simulated
// machine (QUILLAN_SIM_ELEVATED=1), as the launcher's elevated modes and an administrator's
// own changes to the machine are; afterwards the variable is as it was.
struct Elevated {
    Elevated();
    ~Elevated();
    Elevated(const Elevated&) = delete;
    Elevated& operator=(const Elevated&) = delete;

private:
    std::optional<std::string> saved_;
};

struct HttpAnswer {
    int status = 0;
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// The page test host running on the current environment, on a free port; by default the
// build's own executable, or a copy of it elsewhere.
struct PageHost {
    explicit PageHost(const std::string& executable = QUILLAN_BIN_DIR "/quillan-page-host");
    ~PageHost();
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    HttpAnswer invoke(const std::string& command, const std::string& body = "{}") const;
    HttpAnswer get(const std::string& path) const;
    // Waits up to `limit` for the host to end by itself; its exit code, or -1 when it
    // is still running.
    int wait_exit(std::chrono::milliseconds limit);

    long pid = 0;
    int port = 0;
};

struct ExecResult {
    int exit_code = -1;
    std::string out, err;
};

// Runs one of the build's executables (by name under the bin folder) with arguments, in
// this process's environment.
ExecResult run_bin(const std::string& name, const std::vector<std::string>& args);

// Polls `done` every 20 ms for up to ten seconds; its last answer.
template <typename F>
bool eventually(F done) {
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);

// The last word of what `reg query KEY /v NAME` prints on this machine (the value's data
// when it holds no blank), or "" when reg finds no such value.
std::string registry_data_word(const std::string& key, const std::string& name = "pv");

// A server program of the simulated machine started on a free port of 127.0.0.1: `argv`
// (the program first) with its standard error appended to `error_log`; its first line must
// be "listening on SCHEME://127.0.0.1:PORT/". pid -1 and port 0 (and a test failure naming
// `what`, with the error log) when it is not.
struct ListeningServer {
    pid_t pid = -1;
    int port = 0;
};
ListeningServer start_listening_server(const std::vector<std::string>& argv, const fs::path& error_log,
                                       const std::string& scheme, const std::string& what);

// Kills a process this test started and reaps it; nothing for pid -1.
void end_process(pid_t pid);

}  // namespace testing_support
