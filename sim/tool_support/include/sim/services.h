// The service manager's side of the simulated machine: the running state of services, shared
// by the stand-in sc and by programs that start or stop a service themselves (the stand-in
// RustDesk installer).
//
// The state lives in <root>/.sim/services, one set of files per service, named by the service's
// lower-case name:
//   <name>.pid         the pid of the service's program
//   <name>.running-at  when the service reports RUNNING: milliseconds on the system's monotonic
//                      clock; before that it is START_PENDING
//   <name>.stopping    present while a stop was asked for and the program has not ended yet
//   <name>.exit        the Win32 exit code a stopped service reports
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Win32 error numbers of the service manager.
inline constexpr unsigned long kServiceRequestTimeout = 1053;
inline constexpr unsigned long kServiceProcessAborted = 1067;
inline constexpr unsigned long kServiceNeverStarted = 1077;

enum class ServiceState { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

// Milliseconds from a setting file <root>/.sim/<name> (a decimal number), else `fallback`.
int setting_ms(const std::filesystem::path& root, const std::string& name, int fallback);

class ServiceRecords {
public:
    ServiceRecords(const std::filesystem::path& root, std::string system_root);

    // Serialises the runs that change services; held until the process ends.
    void lock();

    std::optional<long> pid(const std::string& name) const;
    // The pid while the service's program is alive.
    std::optional<long> live_pid(const std::string& name) const;
    // The state the service manager reports.
    ServiceState state(const std::string& name) const;
    // The Win32 exit code of a service that is not running.
    unsigned long exit_code(const std::string& name) const;

    void record_started(const std::string& name, long pid, std::chrono::milliseconds start_delay);
    void record_stop_asked(const std::string& name);
    void record_stopped(const std::string& name, unsigned long code);
    void forget(const std::string& name);

    const std::string& system_root() const { return system_root_; }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path file(const std::string& name, const char* suffix) const;

    std::filesystem::path root_;
    std::filesystem::path dir_;
    std::string system_root_;
};

// How a start request ended.
struct ServiceStart {
    enum class Result {
        Started,     // the program runs; START_PENDING until the start delay has passed
        NeverRuns,   // "service-wont-start": accepted, but nothing runs; STOPPED with 1053
        TimedOut,    // "service-start-timeout": refused with 1053 after the start timeout
        SpawnFailed, // the program could not be started; `error` holds the errno
    };
    Result result = Result::Started;
    long pid = 0;
    int error = 0;
};

// Starts a service's program the way the service manager does and records it: the fault
// switches "service-wont-start" and "service-start-timeout" apply, the program runs as
// LocalSystem (elevated), and the service reports RUNNING after the start delay
// (<root>/.sim/service-start-delay-ms).
ServiceStart start_service(ServiceRecords& records, const std::string& name, const std::string& program,
                           const std::vector<std::string>& args);

// Ends the service's program (SIGTERM to it, to its process group when it leads one; SIGKILL
// after 3 s) and waits until it is gone.
void terminate_service_program(long pid, const std::string& system_root);

// Asks the service to stop: it reports STOP_PENDING, and its program is ended after the stop
// delay (<root>/.sim/service-stop-delay-ms) by a process of its own, so the caller returns at
// once, as sc does.
void stop_service_later(ServiceRecords& records, const std::string& name, long pid);

} // namespace sim
