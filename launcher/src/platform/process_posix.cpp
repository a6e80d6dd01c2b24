// Child processes on posix: spawn by bare name through PATH, collect output through
// pipes without ever blocking on a full one.
#include "platform/platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

std::string os_error_text(int err) { return platform::os_error_text(std::error_code(err, std::generic_category())); }

std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

struct Pipe {
    int fd[2] = {-1, -1};
    ~Pipe() { close_both(); }
    bool open() { return pipe2(fd, O_CLOEXEC) == 0; }
    void close_end(int i) {
        if (fd[i] >= 0) ::close(fd[i]);
        fd[i] = -1;
    }
    void close_both() { close_end(0); close_end(1); }
};

int wait_exit_code(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

// A descriptor that becomes readable when the process ends; -1 where the kernel has none.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Reads what is in the pipe now without waiting for more: a grandchild may hold the pipe
// open long after the program itself has ended.
void drain(int fd, std::string& sink) {
    if (fd < 0) return;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buf[65536];
    for (std::size_t total = 0; total < (16u << 20);) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got > 0) {
            sink.append(buf, static_cast<std::size_t>(got));
            total += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
}

// The simulated machine's mark of an elevated process: run_elevated puts it into the
// environment of the program it starts, and that program's children inherit it, as the
// children of an elevated process on Windows are elevated too.
constexpr std::string_view ELEVATED_VARIABLE = "QUILLAN_SIM_ELEVATED";
// The command line the child would receive on Windows (windows_command_line), for the
// stand-ins that read their command line as one text, as cmd.exe does.
constexpr std::string_view COMMAND_LINE_VARIABLE = "QUILLAN_SIM_COMMAND_LINE";

// This process's environment for a child: its Windows command line set, and the elevation
// mark set when the child runs elevated.
struct ChildEnvironment {
    ChildEnvironment(const std::string& program, const std::vector<std::string>& args, bool elevated) {
        const std::string line = std::string(COMMAND_LINE_VARIABLE) + "=";
        const std::string mark = std::string(ELEVATED_VARIABLE) + "=";
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            if (entry.starts_with(line) || (elevated && entry.starts_with(mark))) continue;
            entries.emplace_back(entry);
        }
        entries.push_back(line + windows_command_line(program, args));
        if (elevated) entries.push_back(mark + "1");
        for (auto& entry : entries) pointers.push_back(entry.data());
        pointers.push_back(nullptr);
    }
    char* const* envp() { return pointers.data(); }

    std::vector<std::string> entries;
    std::vector<char*> pointers;
};

Result<RunResult> run_captured_in(const std::string& program, const std::vector<std::string>& args,
                                  const RunOptions& options, char* const* envp) {
    Pipe in, out, err;
    if (!in.open() || !out.open() || !err.open()) return Failure{os_error_text(errno)};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    auto argv = make_argv(program, args);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Failure{os_error_text(rc)};

    in.close_end(0);
    out.close_end(1);
    err.close_end(1);
    if (options.input.empty()) in.close_end(1);
    else fcntl(in.fd[1], F_SETFL, fcntl(in.fd[1], F_GETFL) | O_NONBLOCK);
    const int pidfd = open_pidfd(pid);

    // The run ends when the program ends, not when its pipes close: collect its output
    // while it runs, and once it has exited take what is left in the pipes.
    RunResult result;
    int status = 0;
    bool exited = false;
    const auto reap = [&](int flags) {
        pid_t r;
        do r = waitpid(pid, &status, flags);
        while (r < 0 && errno == EINTR);
        if (r == pid || r < 0) exited = true;
    };
    std::size_t written = 0;
    const auto deadline = options.timeout ? std::chrono::steady_clock::now() + *options.timeout
                                          : std::chrono::steady_clock::time_point::max();
    char buf[65536];
    while (!exited) {
        int wait_ms = pidfd >= 0 ? -1 : 20;
        if (options.timeout) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                kill(pid, SIGKILL);
                result.timed_out = true;
                reap(0);
                break;
            }
            wait_ms = wait_ms < 0 ? static_cast<int>(std::min<long long>(left.count(), 1000))
                                  : static_cast<int>(std::min<long long>(left.count(), wait_ms));
        }
        pollfd fds[4];
        int n = 0;
        if (out.fd[0] >= 0) fds[n++] = {out.fd[0], POLLIN, 0};
        if (err.fd[0] >= 0) fds[n++] = {err.fd[0], POLLIN, 0};
        if (in.fd[1] >= 0) fds[n++] = {in.fd[1], POLLOUT, 0};
        if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
        int r = poll(fds, n, wait_ms);
        if (r < 0 && errno != EINTR) {
            reap(0);
            break;
        }
        bool ended = pidfd < 0;
        for (int k = 0; r > 0 && k < n; ++k) {
            if (fds[k].revents == 0) continue;
            if (fds[k].fd == pidfd) {
                ended = true;
                continue;
            }
            if (fds[k].fd == in.fd[1]) {
                ssize_t w = ::write(in.fd[1], options.input.data() + written, options.input.size() - written);
                if (w > 0) written += static_cast<std::size_t>(w);
                if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
                if (written >= options.input.size()) in.close_end(1);
                continue;
            }
            Pipe& p = fds[k].fd == out.fd[0] ? out : err;
            std::string& sink = fds[k].fd == out.fd[0] ? result.out : result.err;
            ssize_t got = ::read(fds[k].fd, buf, sizeof buf);
            if (got > 0) sink.append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) p.close_end(0);
        }
        if (ended) reap(WNOHANG);
    }
    if (pidfd >= 0) ::close(pidfd);
    drain(out.fd[0], result.out);
    drain(err.fd[0], result.err);
    in.close_end(1);
    out.close_end(0);
    err.close_end(0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (result.timed_out) result.exit_code = -1;
    return result;
}

// Standard handles on /dev/null and no other open files: a program that has no console.
void quiet_stdio_actions(posix_spawn_file_actions_t& actions) {
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

}  // namespace

Result<RunResult> run_captured(const std::string& program, const std::vector<std::string>& args,
                               const RunOptions& options) {
    ChildEnvironment env(program, args, false);
    return run_captured_in(program, args, options, env.envp());
}

Result<int> run_uncaptured(const std::string& program, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    quiet_stdio_actions(actions);
    auto argv = make_argv(program, args);
    ChildEnvironment env(program, args, false);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), env.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Failure{os_error_text(rc)};
    return wait_exit_code(pid);
}

Result<long> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    auto argv = make_argv(program, args);
    ChildEnvironment env(program, args, false);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), env.envp());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return Failure{os_error_text(rc)};
    // Reap it in the background so it leaves no zombie; nobody waits for its result.
    std::thread([pid] { wait_exit_code(pid); }).detach();
    return static_cast<long>(pid);
}

int run_elevated(const ElevatedCommand& command) {
    // No elevation prompt exists here; the simulated machine can play a declined one. The
    // program runs marked as elevated (QUILLAN_SIM_ELEVATED=1), its window hidden or not
    // alike (it has none), its standard handles on /dev/null as a program started by the
    // shell has no console to write to.
    if (sim_fault("decline-elevation")) return ELEVATED_NOT_STARTED;
    posix_spawn_file_actions_t actions;
    quiet_stdio_actions(actions);
    auto argv = make_argv(command.program, command.arguments);
    ChildEnvironment env(command.program, command.arguments, true);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, command.program.c_str(), &actions, nullptr, argv.data(), env.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return ELEVATED_NOT_STARTED;
    // It started: from here on only its own exit code, or the mark of a run that ended
    // without one (a signal), is answered.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return ELEVATED_ENDED_ABNORMALLY;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : ELEVATED_ENDED_ABNORMALLY;
}

}  // namespace platform
