// The stand-in RustDesk (sim/rustdesk) on a fresh simulated machine: the effects the launcher
// relies on, seen the way the launcher sees them (files, reg, window records), and the
// RustDesk executable the launcher carries.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sstream>
#include <thread>

#include "deploy/payload.h"
#include "platform/platform.h"
#include "test_support.h"

using namespace testing_support;

namespace {

const std::string kStandIn = QUILLAN_BIN_DIR "/sim/rustdesk.exe";
const std::string kServiceKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\rustdesk";
const std::string kUninstallKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RustDesk";

bool alive(long pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' &&
           stat[close + 2] != 'X';
}

class SimRustDesk : public ::testing::Test {
protected:
    void SetUp() override { write_file(machine.root / ".sim" / "install-delay-ms", "0"); }

    void TearDown() override {
        if (long pid = service_pid(); pid > 0 && alive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }

    ExecResult rustdesk(const std::vector<std::string>& args) const { return run_bin("sim/rustdesk.exe", args); }

    platform::RunResult reg_query(const std::string& key) const {
        auto run = platform::run_captured("reg", {"query", key});
        EXPECT_TRUE(run) << run.error();
        return run ? *run : platform::RunResult{};
    }

    fs::path install_dir() const { return fs::path(machine.env.at("ProgramFiles")) / "RustDesk"; }
    fs::path service_config() const {
        return fs::path(machine.env.at("SystemRoot")) / "ServiceProfiles/LocalService/AppData/Roaming/RustDesk/config";
    }
    fs::path user_config() const { return machine.roaming() / "RustDesk" / "config"; }
    fs::path pid_file() const { return machine.root / ".sim" / "services" / "rustdesk.pid"; }
    long service_pid() const { return fs::exists(pid_file()) ? std::stol(read_file(pid_file())) : 0; }

    SimMachine machine;
    // RustDesk's installation, service and settings are an administrator's business.
    Elevated admin;
};

TEST_F(SimRustDesk, SilentInstallLaysOutRustDeskAndStartsItsService) {
    auto run = rustdesk({"--silent-install"});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(install_dir())) {
        if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(install_dir()).generic_string());
    }
    EXPECT_EQ(files.size(), 104u);
    EXPECT_EQ(read_file(install_dir() / "rustdesk.exe"), read_file(kStandIn));
    EXPECT_GT(fs::file_size(install_dir() / "data" / "app.so"), 0u);
    EXPECT_FALSE(fs::exists(install_dir() / "vorn-build.txt"));

    const std::string exe = (install_dir() / "rustdesk.exe").string();
    auto service = reg_query(kServiceKey);
    EXPECT_EQ(service.exit_code, 0);
    EXPECT_NE(service.out.find("ImagePath    REG_EXPAND_SZ    \"" + exe + "\" --service\r\n"), std::string::npos)
        << service.out;
    EXPECT_NE(service.out.find("Start    REG_DWORD    0x2\r\n"), std::string::npos) << service.out;
    EXPECT_NE(service.out.find("DisplayName    REG_SZ    RustDesk Service\r\n"), std::string::npos) << service.out;

    auto record = reg_query(kUninstallKey);
    EXPECT_EQ(record.exit_code, 0);
    EXPECT_NE(record.out.find("DisplayVersion    REG_SZ    1.5.3\r\n"), std::string::npos) << record.out;
    EXPECT_NE(record.out.find("InstallLocation    REG_SZ    " + install_dir().string() + "\r\n"), std::string::npos);

    long pid = service_pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(alive(pid));
    auto cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
    EXPECT_EQ(cmdline, exe + '\0' + "--service" + '\0');
}

TEST_F(SimRustDesk, OptionsAndPasswordLandInTheServiceProfileKeepingOtherLines) {
    const auto config2 = service_config() / "RustDesk2.toml";
    write_file(config2, "# kept\nenc_id = 'x'\n\n[options]\nstop-service = 'Y'\nrelay-server = 'old'\n\n[other]\na = 1\n");
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"custom-rendezvous-server", "127.0.0.1"}, {"relay-server", "127.0.0.1"},
             {"api-server", "http://127.0.0.1:21114"}, {"key", "a'b\"c=="}}) {
        EXPECT_EQ(rustdesk({"--option", key, value}).exit_code, 0);
        auto back = rustdesk({"--option", key});
        EXPECT_EQ(back.out, value + "\n");
    }
    EXPECT_EQ(read_file(config2),
              "# kept\nenc_id = 'x'\n\n[options]\nstop-service = 'Y'\nrelay-server = '127.0.0.1'\n"
              "custom-rendezvous-server = '127.0.0.1'\napi-server = 'http://127.0.0.1:21114'\n"
              "key = \"a'b\\\"c==\"\n\n[other]\na = 1\n");

    EXPECT_EQ(rustdesk({"--get-id"}).exit_code, 0);
    EXPECT_EQ(rustdesk({"--password", "Qv7mK2pX9rT4wN8z"}).exit_code, 0);
    auto config = read_file(service_config() / "RustDesk.toml");
    EXPECT_NE(config.find("\npassword = 'Qv7mK2pX9rT4wN8z'\n"), std::string::npos) << config;
    EXPECT_EQ(config.rfind("id = '", 0), 0u) << config;
}

TEST_F(SimRustDesk, GetIdIsNineDigitsKeptInBothRustDeskTomlAndStableForTheMachine) {
    auto first = rustdesk({"--get-id"});
    ASSERT_EQ(first.exit_code, 0);
    std::string id = first.out.substr(0, first.out.find('\n'));
    ASSERT_EQ(id.size(), 9u);
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos);
    for (const auto& dir : {service_config(), user_config()}) {
        EXPECT_EQ(read_file(dir / "RustDesk.toml"), "id = '" + id + "'\n");
    }
    EXPECT_EQ(rustdesk({"--get-id"}).out, id + "\n");

    // Made afresh from the machine's GUID, it is the same ID.
    fs::remove_all(service_config());
    fs::remove_all(user_config());
    EXPECT_EQ(rustdesk({"--get-id"}).out, id + "\n");
}

TEST_F(SimRustDesk, WindowStartsAreLoggedWithTheirLoginAndLastUntilEnded) {
    write_file(user_config() / "RustDesk_local.toml",
               "[options]\naccess_token = 'tok-1'\nuser_info = '{\"name\":\"alice\"}'\n");
    struct Case {
        std::vector<std::string> args;
        std::string mode, id;
        bool relay;
    };
    const std::vector<Case> cases = {
        {{"--connect", "123456789", "--password", "secret", "--relay"}, "connect", "123456789", true},
        {{"--rdp", "peer-7", "--password", "secret"}, "rdp", "peer-7", false},
        {{}, "main", "", false},
    };
    const auto log = machine.root / ".sim" / "rustdesk-sessions.log";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.mode);
        auto pid = platform::spawn_detached(kStandIn, c.args);
        ASSERT_TRUE(pid) << pid.error();
        ASSERT_TRUE(eventually([&] {
            for (const auto& w : platform::top_level_windows()) {
                if (w.pid == *pid) {
                    return w.class_name == "FLUTTER_RUNNER_WIN32_WINDOW" && w.title == "RustDesk" && w.visible &&
                           !w.minimized;
                }
            }
            return false;
        }));

        std::istringstream lines(read_file(log));
        std::vector<nlohmann::json> entries;
        for (std::string line; std::getline(lines, line);) entries.push_back(nlohmann::json::parse(line));
        ASSERT_EQ(entries.size(), i + 1);
        const auto& entry = entries.back();
        EXPECT_EQ(entry["pid"], *pid);
        EXPECT_EQ(entry["mode"], c.mode);
        EXPECT_EQ(entry["access_token"], "tok-1");
        EXPECT_EQ(entry["user_info"], "{\"name\":\"alice\"}");
        if (c.mode != "main") {
            EXPECT_EQ(entry["id"], c.id);
            EXPECT_EQ(entry["relay"], c.relay);
            // SHA-256 of "secret"; the password itself is never written.
            EXPECT_EQ(entry["password_sha256"], "2bb80d537b1da3e38bd30361aa855686bde0eacd7162fef6a25fe97bf527a25b");
        }

        const auto record = machine.root / ".sim" / "windows" / ("rustdesk-" + std::to_string(*pid) + ".txt");
        EXPECT_TRUE(fs::exists(record));
        ::kill(static_cast<pid_t>(*pid), SIGTERM);
        EXPECT_TRUE(platform::wait_process_exit(*pid, std::chrono::seconds(10)));
        EXPECT_FALSE(fs::exists(record));
    }
    EXPECT_EQ(read_file(log).find("secret"), std::string::npos);
}

// A program that stays alive (here a window; the service's program waits the same way) ends
// once its machine's folder holds no machine or another one: removed, or replaced by a new
// machine at the same path the way a reset makes one. The new machine is laid out beside the
// old one and the two are swapped by renames, so a .sim folder is always at that path.
TEST(SimRustDeskMachine, ProgramsEndWhenTheirMachineIsRemovedOrReplaced) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"main window, machine removed", {}, false},
        {"main window, machine replaced", {}, true},
        {"session window, machine replaced", {"--connect", "123456789", "--password", "secret"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimMachine machine;
        auto pid = platform::spawn_detached(kStandIn, c.args);
        ASSERT_TRUE(pid) << pid.error();
        // Its window record shows it running, its machine's id read.
        const bool shown = eventually([&] {
            return fs::exists(machine.root / ".sim" / "windows" / ("rustdesk-" + std::to_string(*pid) + ".txt"));
        });
        EXPECT_TRUE(shown);
        if (shown && c.replaced) {
            const fs::path fresh = machine.dir.path / "fresh";
            auto made = platform::run_captured(QUILLAN_SOURCE_DIR "/sim/machine", {fresh.string(), QUILLAN_BIN_DIR "/sim"});
            EXPECT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
            fs::rename(machine.root, machine.dir.path / "old");
            fs::rename(fresh, machine.root);
        } else if (shown) {
            fs::remove_all(machine.root);
        }
        const bool ended = shown && platform::wait_process_exit(*pid, std::chrono::seconds(30));
        if (!ended) ::kill(static_cast<pid_t>(*pid), SIGKILL);
        EXPECT_TRUE(ended);
    }
}

TEST_F(SimRustDesk, UninstallRemovesServiceRecordFilesAndServiceProfile) {
    ASSERT_EQ(rustdesk({"--silent-install"}).exit_code, 0);
    ASSERT_EQ(rustdesk({"--option", "relay-server", "127.0.0.1"}).exit_code, 0);
    long pid = service_pid();
    ASSERT_TRUE(alive(pid));

    // Run as the launcher runs it: the installed copy uninstalls itself.
    auto run = platform::run_captured((install_dir() / "rustdesk.exe").string(), {"--uninstall"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 0) << run->err;

    EXPECT_TRUE(eventually([&] { return !alive(pid); }));
    EXPECT_FALSE(fs::exists(pid_file()));
    EXPECT_NE(reg_query(kServiceKey).exit_code, 0);
    EXPECT_NE(reg_query(kUninstallKey).exit_code, 0);
    EXPECT_FALSE(fs::exists(install_dir()));
    EXPECT_FALSE(fs::exists(service_config().parent_path()));
}

TEST_F(SimRustDesk, FaultSwitches) {
    struct Case {
        std::string fault;
        bool install_first;
        std::vector<std::string> args;
        int exit_code;
        std::function<void()> check;
    };
    const std::vector<Case> cases = {
        {"rustdesk-option-refused", false, {"--option", "key", "abc"}, 1,
         [&] { EXPECT_FALSE(fs::exists(service_config() / "RustDesk2.toml")); }},
        {"rustdesk-password-refused", false, {"--password", "pw"}, 1,
         [&] { EXPECT_FALSE(fs::exists(service_config() / "RustDesk.toml")); }},
        {"rustdesk-install-never-appears", false, {"--silent-install"}, 0,
         [&] {
             EXPECT_FALSE(fs::exists(install_dir()));
             EXPECT_NE(reg_query(kServiceKey).exit_code, 0);
         }},
        {"rustdesk-uninstall-leaves-files", true, {"--uninstall"}, 0,
         [&] {
             EXPECT_TRUE(fs::exists(install_dir() / "rustdesk.exe"));
             EXPECT_EQ(reg_query(kServiceKey).exit_code, 0);
         }},
        {"rustdesk-service-dies", false, {"--service"}, 1, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        if (c.install_first) ASSERT_EQ(rustdesk({"--silent-install"}).exit_code, 0);
        machine.set_fault(c.fault);
        EXPECT_EQ(rustdesk(c.args).exit_code, c.exit_code);
        c.check();
        machine.set_fault(c.fault, false);
    }
}

// Without administrator rights RustDesk changes nothing machine-wide: the installer and the
// uninstaller end without effect, --option and --password are refused, and --get-id keeps the
// ID in the user's file only. Reading a setting stays open.
TEST(SimRustDeskRights, WithoutRightsNothingMachineWideChanges) {
    SimMachine machine;
    write_file(machine.root / ".sim" / "install-delay-ms", "0");
    const auto run = [](const std::vector<std::string>& args) { return run_bin("sim/rustdesk.exe", args); };
    const fs::path install = fs::path(machine.env.at("ProgramFiles")) / "RustDesk";
    const fs::path service_config =
        fs::path(machine.env.at("SystemRoot")) / "ServiceProfiles/LocalService/AppData/Roaming/RustDesk/config";

    EXPECT_EQ(run({"--silent-install"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(install));
    EXPECT_NE(platform::run_captured("reg", {"query", kServiceKey})->exit_code, 0);

    const std::string refusal = "Installation and administrative privileges required!\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--option", "relay-server", "127.0.0.1"}, {"--password", "pw"}}) {
        const ExecResult r = run(args);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_EQ(r.out, refusal) << args[0];
    }
    EXPECT_FALSE(fs::exists(service_config));

    const std::string id = run({"--get-id"}).out;
    EXPECT_EQ(read_file(machine.roaming() / "RustDesk/config/RustDesk.toml"), "id = '" + id.substr(0, 9) + "'\n");
    EXPECT_FALSE(fs::exists(service_config / "RustDesk.toml"));

    {
        Elevated admin;
        ASSERT_EQ(run({"--silent-install"}).exit_code, 0);
        ASSERT_EQ(run({"--option", "relay-server", "127.0.0.1"}).exit_code, 0);
    }
    EXPECT_EQ(run({"--option", "relay-server"}).out, "127.0.0.1\n");
    EXPECT_EQ(run({"--uninstall"}).exit_code, 0);
    EXPECT_TRUE(fs::exists(install / "rustdesk.exe"));
    EXPECT_EQ(platform::run_captured("reg", {"query", kUninstallKey})->exit_code, 0);
    Elevated admin;
    EXPECT_EQ(run({"--uninstall"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(install));
}

#ifdef QUILLAN_RUSTDESK_PAYLOAD_FILE
TEST(Payload, CarriesTheConfiguredRustDeskExecutable) {
    auto carried = payload::rustdesk_executable();
    EXPECT_GT(carried.size(), 0u);
    EXPECT_TRUE(carried == read_file(QUILLAN_RUSTDESK_PAYLOAD_FILE));
}
#endif

}  // namespace
