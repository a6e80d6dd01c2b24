// Running the stand-in Windows tools inside a fresh simulated machine, without going through
// the launcher's platform layer: a machine laid out by sim/machine in a temporary folder, and
// programs started with posix_spawn and that machine's environment passed explicitly (the
// test process's own environment is left alone).
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace sim_test {

namespace fs = std::filesystem;

struct Outcome {
    int exit_code = -1; // -1 when the program was ended by a signal
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] a path) with exactly the environment `env` ("NAME=value" entries),
// standard input closed, and collects both output streams.
inline Outcome run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }

    Outcome run;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_streams = 2;
    while (open_streams > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "quillan-sim-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A simulated machine in a fresh temporary folder, removed at the end.
class Machine {
public:
    // `extra_env` ("NAME=value") is added to the environment sim/machine runs in, e.g.
    // QUILLAN_SIM_EDITION=Core.
    explicit Machine(const std::vector<std::string>& extra_env = {}) : root_(dir_.path()) {
        std::vector<std::string> base;
        for (char** e = environ; *e != nullptr; ++e) base.emplace_back(*e);
        std::vector<std::string> creation_env = base;
        creation_env.insert(creation_env.end(), extra_env.begin(), extra_env.end());
        Outcome made = run_process({QUILLAN_SOURCE_DIR "/sim/machine", root_.string(), QUILLAN_BIN_DIR "/sim"},
                               creation_env);
        if (made.exit_code != 0) throw std::runtime_error("sim/machine failed: " + made.err);

        std::istringstream lines(made.out);
        for (std::string line; std::getline(lines, line);) {
            auto eq = line.find('=');
            if (eq != std::string::npos) vars_[line.substr(0, eq)] = line.substr(eq + 1);
        }
        for (const auto& entry : base) {
            auto eq = entry.find('=');
            if (eq == std::string::npos || vars_.count(entry.substr(0, eq)) == 0) env_.push_back(entry);
        }
        for (const auto& [name, value] : vars_) env_.push_back(name + "=" + value);
    }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const fs::path& root() const { return root_; }
    // A variable of the machine's environment as sim/machine printed it.
    const std::string& var(const std::string& name) const { return vars_.at(name); }
    const std::vector<std::string>& env() const { return env_; }

    // Runs one of the stand-in tools by name (the build's bin/sim folder) inside the machine,
    // elevated after set_elevated(true) (QUILLAN_SIM_ELEVATED=1), else as the user.
    Outcome tool(const std::string& name, const std::vector<std::string>& args) const {
        std::vector<std::string> argv{std::string(QUILLAN_BIN_DIR "/sim/") + name};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env;
        for (const auto& entry : env_) {
            if (!entry.starts_with("QUILLAN_SIM_ELEVATED=")) env.push_back(entry);
        }
        if (elevated_) env.push_back("QUILLAN_SIM_ELEVATED=1");
        return run_process(argv, env);
    }
    // Whether tool() runs programs elevated, as from an administrator's command prompt.
    void set_elevated(bool on) { elevated_ = on; }

    void set_fault(const std::string& name, bool on = true) const {
        fs::path file = root_ / ".sim" / "faults" / name;
        if (on) {
            std::ofstream(file).put('\n');
        } else {
            fs::remove(file);
        }
    }

private:
    TempDir dir_;
    fs::path root_;
    std::map<std::string, std::string> vars_;
    std::vector<std::string> env_;
    bool elevated_ = false;
};

} // namespace sim_test
