#include "sim/services.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "sim/machine.h"
#include "sim/tool_support.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultStartDelayMs = 300;
constexpr int kDefaultStopDelayMs = 300;
constexpr int kDefaultStartTimeoutMs = 300;

long long monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw SimError("cannot write " + file.string());
}

void remove_file(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
}

template <typename T>
std::optional<T> read_number(const fs::path& file) {
    std::ifstream in(file);
    T n{};
    if (!(in >> n)) return std::nullopt;
    return n;
}

} // namespace

int setting_ms(const fs::path& root, const std::string& name, int fallback) {
    auto n = read_number<long long>(root / ".sim" / name);
    if (!n || *n < 0) return fallback;
    return static_cast<int>(std::min<long long>(*n, 3600000));
}

ServiceRecords::ServiceRecords(const fs::path& root, std::string system_root)
    : root_(root), dir_(root / ".sim" / "services"), system_root_(std::move(system_root)) {
    // Only the last folder: a machine that is gone is never laid out again.
    std::error_code ec;
    fs::create_directory(dir_, ec);
}

void ServiceRecords::lock() {
    int fd = ::open((dir_ / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw SimError("cannot open " + (dir_ / ".lock").string());
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

fs::path ServiceRecords::file(const std::string& name, const char* suffix) const {
    return dir_ / (ascii_lower(name) + suffix);
}

std::optional<long> ServiceRecords::pid(const std::string& name) const {
    auto p = read_number<long>(file(name, ".pid"));
    if (!p || *p <= 0) return std::nullopt;
    return p;
}

std::optional<long> ServiceRecords::live_pid(const std::string& name) const {
    auto p = pid(name);
    if (!p || !machine_process_alive(*p, system_root_)) return std::nullopt;
    return p;
}

ServiceState ServiceRecords::state(const std::string& name) const {
    if (!live_pid(name)) return ServiceState::Stopped;
    std::error_code ec;
    if (fs::exists(file(name, ".stopping"), ec)) return ServiceState::StopPending;
    auto running_at = read_number<long long>(file(name, ".running-at"));
    if (running_at && monotonic_ms() < *running_at) return ServiceState::StartPending;
    return ServiceState::Running;
}

unsigned long ServiceRecords::exit_code(const std::string& name) const {
    std::error_code ec;
    if (pid(name)) {
        // Its program ended: asked to stop, a clean stop; by itself, an abort.
        return fs::exists(file(name, ".stopping"), ec) ? 0 : kServiceProcessAborted;
    }
    return read_number<unsigned long>(file(name, ".exit")).value_or(kServiceNeverStarted);
}

void ServiceRecords::record_started(const std::string& name, long pid, std::chrono::milliseconds start_delay) {
    write_text(file(name, ".running-at"), std::to_string(monotonic_ms() + start_delay.count()) + "\n");
    write_text(file(name, ".pid"), std::to_string(pid) + "\n");
    remove_file(file(name, ".exit"));
    remove_file(file(name, ".stopping"));
}

void ServiceRecords::record_stop_asked(const std::string& name) { write_text(file(name, ".stopping"), "\n"); }

void ServiceRecords::record_stopped(const std::string& name, unsigned long code) {
    remove_file(file(name, ".pid"));
    remove_file(file(name, ".running-at"));
    remove_file(file(name, ".stopping"));
    write_text(file(name, ".exit"), std::to_string(code) + "\n");
}

void ServiceRecords::forget(const std::string& name) {
    for (const char* suffix : {".pid", ".running-at", ".stopping", ".exit"}) remove_file(file(name, suffix));
}

ServiceStart start_service(ServiceRecords& records, const std::string& name, const std::string& program,
                           const std::vector<std::string>& args) {
    ServiceStart start;
    if (fault_on(records.root(), "service-start-timeout")) {
        // The program never reports to the service manager, which gives up after its timeout;
        // a machine that goes meanwhile takes the waiting program with it, recording nothing.
        const std::string machine = machine_instance_id(records.root());
        if (!pause_in_machine(records.root(), machine,
                              std::chrono::milliseconds(
                                  setting_ms(records.root(), "service-start-timeout-ms", kDefaultStartTimeoutMs)))) {
            end_as_machine_gone(program_invocation_short_name, 1);
        }
        records.record_stopped(name, kServiceRequestTimeout);
        start.result = ServiceStart::Result::TimedOut;
        return start;
    }
    if (fault_on(records.root(), "service-wont-start")) {
        records.record_stopped(name, kServiceRequestTimeout);
        start.result = ServiceStart::Result::NeverRuns;
        return start;
    }
    auto [pid, error] = spawn_service(records.root(), program, args);
    if (error != 0) {
        start.result = ServiceStart::Result::SpawnFailed;
        start.error = error;
        return start;
    }
    records.record_started(
        name, pid,
        std::chrono::milliseconds(setting_ms(records.root(), "service-start-delay-ms", kDefaultStartDelayMs)));
    start.pid = pid;
    return start;
}

void terminate_service_program(long pid, const std::string& system_root) {
    const bool leads_group = ::getpgid(static_cast<pid_t>(pid)) == static_cast<pid_t>(pid);
    auto send = [&](int sig) { ::kill(static_cast<pid_t>(leads_group ? -pid : pid), sig); };
    auto gone_within = [&](std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (machine_process_alive(pid, system_root)) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    send(SIGTERM);
    if (gone_within(std::chrono::seconds(3))) return;
    send(SIGKILL);
    gone_within(std::chrono::seconds(2));
}

void stop_service_later(ServiceRecords& records, const std::string& name, long pid) {
    records.record_stop_asked(name);
    const int delay = setting_ms(records.root(), "service-stop-delay-ms", kDefaultStopDelayMs);
    const std::string system_root = records.system_root();
    const fs::path root = records.root();
    const std::string machine = machine_instance_id(root);
    pid_t child = ::fork();
    if (child < 0) {
        terminate_service_program(pid, system_root);
        return;
    }
    if (child > 0) return; // the caller goes on
    // The stopper: its own session, no inherited files (neither the caller's pipes nor its
    // lock), so nobody waits for it.
    ::setsid();
    ::close_range(0, ~0U, 0);
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    // A machine that goes meanwhile ends its service itself; a process of a new machine at the
    // same path is not this stopper's to end.
    if (pause_in_machine(root, machine, std::chrono::milliseconds(delay))) terminate_service_program(pid, system_root);
    ::_exit(0);
}

} // namespace sim
