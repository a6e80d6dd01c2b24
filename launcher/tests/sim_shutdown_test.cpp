// sim/shutdown: every process running inside a simulated machine ends, whether it ends on
// SIGTERM or ignores it; processes of another machine and of the host run on.
#include <gtest/gtest.h>

#include <csignal>

#include "platform/platform.h"
#include "test_support.h"

using namespace testing_support;

namespace {

bool running(long pid) { return !platform::wait_process_exit(pid, std::chrono::milliseconds(0)); }

TEST(SimShutdown, EndsEveryProcessOfItsMachineAndNoOther) {
    SimMachine machine;
    const fs::path other = machine.dir.path / "other";
    auto made = platform::run_captured(QUILLAN_SOURCE_DIR "/sim/machine", {other.string(), QUILLAN_BIN_DIR "/sim"});
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());

    struct Started {
        std::string what;
        long pid;
    };
    std::vector<Started> inside, outside;
    auto start = [](std::vector<Started>& into, const std::string& what, const std::string& program,
                    const std::vector<std::string>& args) {
        auto pid = platform::spawn_detached(program, args);
        EXPECT_TRUE(pid) << what << ": " << pid.error();
        if (pid) into.push_back({what, *pid});
    };
    const std::string stand_in = QUILLAN_BIN_DIR "/sim/rustdesk.exe";
    start(inside, "a window", stand_in, {});
    start(inside, "a service's program", stand_in, {"--service"});
    // SIGTERM stays ignored across exec: only SIGKILL ends this one.
    start(inside, "a program that ignores SIGTERM", "sh", {"-c", "trap '' TERM; exec sleep 600"});
    start(outside, "a program of another machine", "env",
          {"SystemRoot=" + (other / "Windows").string(), "sleep", "600"});
    start(outside, "a program of the host", "env", {"-u", "SystemRoot", "sleep", "600"});
    // The shell has set SIGTERM aside and become sleep.
    const std::string stubborn = "/proc/" + std::to_string(inside.back().pid) + "/cmdline";
    EXPECT_TRUE(eventually([&] { return read_file(stubborn).starts_with("sleep"); }));

    auto shutdown = platform::run_captured(QUILLAN_SOURCE_DIR "/sim/shutdown", {machine.root.string()});
    ASSERT_TRUE(shutdown) << shutdown.error();
    EXPECT_EQ(shutdown->exit_code, 0) << shutdown->err;
    for (const auto& p : inside) {
        EXPECT_TRUE(platform::wait_process_exit(p.pid, std::chrono::seconds(10))) << p.what;
    }
    for (const auto& p : outside) {
        EXPECT_TRUE(running(p.pid)) << p.what;
        ::kill(static_cast<pid_t>(p.pid), SIGKILL);
        platform::wait_process_exit(p.pid, std::chrono::seconds(10));
    }
    for (const auto& p : inside) ::kill(static_cast<pid_t>(p.pid), SIGKILL);
}

}  // namespace
