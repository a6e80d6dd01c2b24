// Stand-ins in the middle of a long pause end once their machine is removed or replaced by a
// new one at the same path (a reset of the demo), and change nothing more: RustDesk's installer,
// run by the launcher's elevated setup, never lays the machine's folder out again nor installs
// into the new machine; cmd never runs the rest of its line there.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "test_support.h"

extern char** environ;

namespace {

using namespace testing_support;

// The fields of /proc/PID/stat after the program's name, from the state (field 3) on.
std::vector<std::string> stat_fields(long pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream words(stat.substr(close + 1));
    for (std::string w; words >> w;) fields.push_back(w);
    return fields;
}

// A process seen once: its pid and start time, which tell it from a later one with its pid.
struct Seen {
    long pid = 0;
    std::string started;

    bool alive() const {
        const auto fields = stat_fields(pid);
        return fields.size() > 19 && fields[0] != "Z" && fields[19] == started;
    }
};

std::optional<Seen> child_running(long parent, const std::string& command_line) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::stol(name);
        const auto fields = stat_fields(pid);
        if (fields.size() <= 19 || fields[1] != std::to_string(parent) || fields[0] == "Z") continue;
        if (read_file(entry.path() / "cmdline") == command_line) return Seen{pid, fields[19]};
    }
    return std::nullopt;
}

// The processes running inside a machine at `root` (its SystemRoot in their environment).
std::vector<long> machine_processes(const fs::path& root) {
    const std::string mark = "SystemRoot=" + (root / "Windows").string();
    std::vector<long> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string env = read_file(entry.path() / "environ");
        for (std::size_t at = 0; at < env.size();) {
            std::size_t end = env.find('\0', at);
            if (end == std::string::npos) end = env.size();
            if (env.compare(at, end - at, mark) == 0) found.push_back(std::stol(name));
            at = end + 1;
        }
    }
    return found;
}

template <typename F>
bool within_a_minute(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TEST(SimMachineGone, InstallerEndsAndWritesNothingMore) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced ? "machine replaced" : "machine removed");
        SimMachine machine;
        // About ten minutes for the installation: it is still laying out files when its
        // machine goes, however slow this computer is.
        write_file(machine.root / ".sim" / "install-delay-ms", "600000");
        const fs::path install = machine.root / "Program Files" / "RustDesk";

        // The launcher's elevated setup, which runs the carried installer and waits for it.
        pid_t setup = -1;
        {
            Elevated admin;
            const std::string program = QUILLAN_BIN_DIR "/quillan-page-host";
            char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--setup-rustdesk"), nullptr};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
            ASSERT_EQ(::posix_spawn(&setup, program.c_str(), &actions, nullptr, argv, environ), 0);
            posix_spawn_file_actions_destroy(&actions);
        }
        const std::string installer_line =
            (machine.root / "Users/member/AppData/Local/Temp/VornRemoteSetup/rustdesk-setup.exe").string() +
            std::string("\0--silent-install\0", 18);
        std::optional<Seen> installer;
        const bool laying_out = within_a_minute([&] {
            if (!installer) installer = child_running(setup, installer_line);
            return installer && fs::exists(install / "WindowInjection.dll");
        });
        // The setup is killed outright; its installer runs on.
        ::kill(setup, SIGKILL);
        ::waitpid(setup, nullptr, 0);
        if (!laying_out) {
            if (installer && installer->alive()) ::kill(static_cast<pid_t>(installer->pid), SIGKILL);
            FAIL() << "the installer did not start laying out RustDesk's files";
        }
        ASSERT_TRUE(installer->alive());

        // The reset: the machine's folder removed (again while the installer may be writing
        // into it), and for a replacement a new machine laid out at the same path.
        std::error_code removed;
        EXPECT_TRUE(within_a_minute([&] { return fs::remove_all(machine.root, removed) != 0 && !removed; }))
            << removed.message();
        if (replaced) {
            auto made = platform::run_captured(QUILLAN_SOURCE_DIR "/sim/machine",
                                               {machine.root.string(), QUILLAN_BIN_DIR "/sim"});
            EXPECT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
        }

        const bool ended = within_a_minute([&] { return !installer->alive(); });
        if (!ended) ::kill(static_cast<pid_t>(installer->pid), SIGKILL);
        ASSERT_TRUE(ended) << "the installer runs on after its machine went";

        // Nothing of it is left at the path: no folder laid out again, or in the new machine
        // no installation, no service registered, nothing running.
        if (replaced) {
            EXPECT_FALSE(fs::exists(install));
            EXPECT_EQ(registry_data_word("HKLM\\SYSTEM\\CurrentControlSet\\Services\\RustDesk", "ImagePath"), "");
            EXPECT_FALSE(fs::exists(machine.root / ".sim/services/rustdesk.pid"));
            EXPECT_TRUE(machine_processes(machine.root).empty());
        } else {
            EXPECT_FALSE(fs::exists(machine.root));
        }
    }
}

// The launcher's delayed removal of a folder: a pause, then rmdir. Here a first rmdir takes a
// marker away, which shows that cmd has begun in the old machine.
TEST(SimMachineGone, CmdEndsInItsPauseAndRemovesNothingInTheNewMachine) {
    SimMachine machine;
    const fs::path marker = machine.root / "ProgramData" / "Marker";
    const fs::path kept = machine.root / "ProgramData" / "Kept";
    fs::create_directories(marker);
    fs::create_directories(kept);
    auto cmd = platform::spawn_detached("cmd", {"/C", "rmdir /s /q \"" + marker.string() +
                                                          "\" & ping -n 600 127.0.0.1 >nul & rmdir /s /q \"" +
                                                          kept.string() + "\""});
    ASSERT_TRUE(cmd) << cmd.error();
    const bool begun = within_a_minute([&] { return !fs::exists(marker); });
    if (!begun) ::kill(static_cast<pid_t>(*cmd), SIGKILL);
    ASSERT_TRUE(begun) << "cmd did not begin its line";

    std::error_code removed;
    EXPECT_TRUE(within_a_minute([&] { return fs::remove_all(machine.root, removed) != 0 && !removed; }))
        << removed.message();
    auto made = platform::run_captured(QUILLAN_SOURCE_DIR "/sim/machine", {machine.root.string(), QUILLAN_BIN_DIR "/sim"});
    EXPECT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
    fs::create_directories(kept);

    const bool ended = platform::wait_process_exit(*cmd, std::chrono::seconds(60));
    if (!ended) ::kill(static_cast<pid_t>(*cmd), SIGKILL);
    ASSERT_TRUE(ended) << "cmd pauses on after its machine went";
    EXPECT_TRUE(fs::is_directory(kept));
}

}  // namespace
