// The elevated setup and cleanup modes on a simulated machine, run the way the launcher
// runs them: its own executable started with the mode word.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/settings.h"
#include "deploy/rdp_tasks.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using Json = nlohmann::json;

// Every file and folder of the machine with its content, and the registry.
struct Snapshot {
    std::map<std::string, std::string> files;
    Json registry;
};

Snapshot snapshot(const SimMachine& m, const std::vector<std::string>& leave_out = {}) {
    Snapshot s;
    for (auto it = fs::recursive_directory_iterator(m.root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), m.root).string();
        bool skip = rel == ".sim" || rel.find("registry.") != std::string::npos;
        for (const auto& l : leave_out) skip = skip || rel.starts_with(l);
        if (skip) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) s.files[rel] = read_file(it->path());
        else if (it->is_directory()) s.files[rel + "/"] = "";
    }
    s.registry = Json::parse(read_file(m.root / "Windows/System32/config/registry.json"));
    return s;
}

std::vector<std::string> differences(const Snapshot& a, const Snapshot& b) {
    std::vector<std::string> out;
    for (const auto& [k, v] : a.files) {
        auto it = b.files.find(k);
        if (it == b.files.end()) out.push_back("gone: " + k);
        else if (it->second != v) out.push_back("changed: " + k);
    }
    for (const auto& [k, v] : b.files)
        if (!a.files.count(k)) out.push_back("new: " + k);
    if (a.registry != b.registry) out.push_back("registry: " + Json::diff(a.registry, b.registry).dump());
    return out;
}

std::string last_word(const std::string& output) {
    std::istringstream words(output);
    std::string w, last;
    while (words >> w) last = w;
    return last;
}

std::string reg_query(const std::string& key, const std::string& name) {
    auto run = platform::run_captured("reg", {"query", key, "/v", name});
    return run && run->exit_code == 0 ? last_word(run->out) : "";
}

std::string sc_out(const std::vector<std::string>& args) {
    auto run = platform::run_captured("sc", args);
    return run ? run->out : "";
}

// The modes run elevated, as run_elevated starts them.
int setup(const std::vector<std::string>& extra = {}) {
    Elevated admin;
    std::vector<std::string> args{"--setup-rustdesk"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_bin("quillan-page-host", args).exit_code;
}

int cleanup(bool uninstall) {
    Elevated admin;
    std::vector<std::string> args{"--cleanup-rustdesk"};
    if (uninstall) args.push_back("uninstall");
    return run_bin("quillan-page-host", args).exit_code;
}

const char* TS_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server";

// Changes the registry as the machine's administrator; true when reg did it.
bool admin_reg(const std::vector<std::string>& args) {
    Elevated admin;
    auto run = platform::run_captured("reg", args);
    return run && run->exit_code == 0;
}

// Killed right after switching Remote Desktop on, the setup has already left the word
// that it did, so the cleanup switches it off again.
TEST(DeployModes, SetupKilledRightAfterSwitchingRemoteDesktopLeavesItsMarker) {
    SimMachine machine;
    ASSERT_EQ(reg_query(TS_KEY, "fDenyTSConnections"), "0x1");
    machine.set_fault("rdp-switch-ends-caller");
    EXPECT_NE(setup(), 0);
    machine.set_fault("rdp-switch-ends-caller", false);
    EXPECT_EQ(reg_query(TS_KEY, "fDenyTSConnections"), "0x0");
    EXPECT_EQ(read_file(machine.root / "ProgramData/Quillan/rdp-enabled-by-us"), "1");

    ASSERT_EQ(cleanup(false), 0);
    EXPECT_EQ(reg_query(TS_KEY, "fDenyTSConnections"), "0x1");
    EXPECT_FALSE(fs::exists(machine.root / "ProgramData/Quillan/rdp-enabled-by-us"));
}

// Without a first-edit backup nothing says the launcher wrote a server key: the cleanup
// takes out only the values that are the launcher's own.
TEST(DeployModes, CleanupWithoutBackupsKeepsValuesTheLauncherNeverWrote) {
    SimMachine machine;
    const auto settings = settings::launcher_settings();
    ASSERT_EQ(setup(), 0);
    const fs::path service_dir = machine.root / "Windows/ServiceProfiles/LocalService/AppData/Roaming/RustDesk/config";
    ASSERT_FALSE(fs::exists(service_dir / "RustDesk2.toml.vorn-backup"));
    write_file(service_dir / "RustDesk2.toml", "[options]\ncustom-rendezvous-server = '" + settings.server_host +
                                                   "'\nrelay-server = 'relay.example.org'\napi-server = '" +
                                                   settings.api_base + "'\nkey = 'their-own-key'\nother = 'kept'\n");
    write_file(service_dir / "RustDesk.toml", "password = 'member-own'\nsalt = 'x'\n");

    ASSERT_EQ(cleanup(false), 0);
    EXPECT_EQ(read_file(service_dir / "RustDesk2.toml"),
              "[options]\nrelay-server = 'relay.example.org'\nkey = 'their-own-key'\nother = 'kept'\n");
    EXPECT_EQ(read_file(service_dir / "RustDesk.toml"), "password = 'member-own'\nsalt = 'x'\n");

    write_file(service_dir / "RustDesk.toml", "password = '" + settings.connection_password + "'\nsalt = 'x'\n");
    ASSERT_EQ(cleanup(false), 0);
    EXPECT_EQ(read_file(service_dir / "RustDesk.toml"), "salt = 'x'\n");
}

TEST(DeployModes, SetupPreparesAFreshMachineAndCleanupUndoesIt) {
    SimMachine machine;
    const auto settings = settings::launcher_settings();
    const Snapshot before = snapshot(machine);

    ASSERT_EQ(setup(), 0);
    const fs::path install = machine.root / "Program Files/RustDesk";
    EXPECT_EQ(read_file(install / "vorn-build.txt"), "1.5.3-stretch3");
    EXPECT_TRUE(fs::exists(install / "data/app.so"));
    EXPECT_NE(sc_out({"query", "rustdesk"}).find("RUNNING"), std::string::npos);
    EXPECT_NE(sc_out({"qc", "rustdesk"}).find("\"" + (install / "rustdesk.exe").string() + "\" --service"),
              std::string::npos);

    const fs::path service_dir = machine.root / "Windows/ServiceProfiles/LocalService/AppData/Roaming/RustDesk/config";
    const std::string options = read_file(service_dir / "RustDesk2.toml");
    for (const std::string& v : {settings.server_host, settings.api_base, settings.server_key})
        EXPECT_NE(options.find(v), std::string::npos) << v;
    EXPECT_NE(read_file(service_dir / "RustDesk.toml").find(settings.connection_password), std::string::npos);

    EXPECT_EQ(reg_query(TS_KEY, "fDenyTSConnections"), "0x0");
    EXPECT_TRUE(fs::exists(machine.root / "Windows/System32/Tasks/Quillan Lock"));
    EXPECT_TRUE(fs::exists(machine.root / "Windows/System32/Tasks/Quillan Return Desktop"));
    EXPECT_EQ(read_file(machine.root / "ProgramData/Quillan/rdp-enabled-by-us"), "1");
    EXPECT_EQ(read_file(machine.root / "ProgramData/Quillan/rdp-return-installed"), "1");
    EXPECT_FALSE(fs::exists(machine.root / "Users/member/AppData/Local/Temp/VornRemoteSetup/rustdesk-setup.exe"));
    EXPECT_FALSE(fs::exists(machine.root / "Users/member/AppData/Local/Temp/quillan-task.xml"));

    // A second run on the prepared machine leaves everything as it is; it only takes the
    // first-edit backups of the service's files, which now exist.
    const Snapshot prepared = snapshot(machine);
    ASSERT_EQ(setup(), 0);
    const std::string service_files = "Windows/ServiceProfiles/LocalService/AppData/Roaming/RustDesk/config/";
    EXPECT_EQ(differences(prepared, snapshot(machine)),
              (std::vector<std::string>{"new: " + service_files + "RustDesk.toml.vorn-backup",
                                        "new: " + service_files + "RustDesk2.toml.vorn-backup"}));

    // Cleanup, then cleanup with uninstall: back to the machine before the launcher came,
    // but for the launcher's ProgramData folder and the progress file, which stay.
    ASSERT_EQ(cleanup(false), 0);
    // Restarted after the restore: sc answers START_PENDING, and the service reports RUNNING soon after.
    EXPECT_TRUE(eventually([] { return sc_out({"query", "rustdesk"}).find("RUNNING") != std::string::npos; }))
        << "restarted after restore";
    EXPECT_EQ(reg_query(TS_KEY, "fDenyTSConnections"), "0x1");
    ASSERT_EQ(cleanup(true), 0);
    EXPECT_EQ(differences(before, snapshot(machine, {"ProgramData/Quillan", "Users/member/AppData/Local/Temp/VornRemoteSetup"})),
              std::vector<std::string>{});
}

// "rdp-return-installed" stands for both tasks: it stays while either is still there, and a
// task that is gone, whoever removed it, no longer holds it.
TEST(DeployModes, ReturnMarkerStaysUntilBothTasksAreGone) {
    SimMachine machine;
    const fs::path tasks = machine.root / "Windows/System32/Tasks";
    const fs::path marker = machine.root / "ProgramData/Quillan/rdp-return-installed";
    ASSERT_EQ(setup(), 0);

    machine.set_fault("schtasks-fails");
    ASSERT_EQ(cleanup(false), 0);
    EXPECT_TRUE(fs::exists(tasks / "Quillan Lock"));
    EXPECT_TRUE(fs::exists(tasks / "Quillan Return Desktop"));
    EXPECT_EQ(read_file(marker), "1");
    machine.set_fault("schtasks-fails", false);

    // Run as the member, the cleanup may delete only the task that runs as the member.
    EXPECT_EQ(run_bin("quillan-page-host", {"--cleanup-rustdesk"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(tasks / "Quillan Lock"));
    EXPECT_TRUE(fs::exists(tasks / "Quillan Return Desktop"));
    EXPECT_EQ(read_file(marker), "1");

    ASSERT_EQ(cleanup(false), 0);
    EXPECT_FALSE(fs::exists(tasks / "Quillan Return Desktop"));
    EXPECT_FALSE(fs::exists(marker));
}

TEST(DeployModes, SetupKeepsRemoteDesktopItDidNotSwitchAndSkipsItOnHomeEditions) {
    SimMachine machine;
    // The member's administrator switched Remote Desktop on.
    ASSERT_TRUE(admin_reg({"add", TS_KEY, "/v", "fDenyTSConnections", "/t", "REG_DWORD", "/d", "0", "/f"}));
    ASSERT_EQ(setup(), 0);
    EXPECT_FALSE(fs::exists(machine.root / "ProgramData/Quillan/rdp-enabled-by-us"));
    EXPECT_TRUE(fs::exists(machine.root / "ProgramData/Quillan/rdp-return-installed"));
    ASSERT_EQ(cleanup(false), 0);
    EXPECT_EQ(reg_query(TS_KEY, "fDenyTSConnections"), "0x0") << "switched on by someone else: stays on";

    // A Home edition: Remote Desktop is not switched on, so no tasks either.
    ASSERT_TRUE(admin_reg({"add", TS_KEY, "/v", "fDenyTSConnections", "/t", "REG_DWORD", "/d", "1", "/f"}));
    ASSERT_TRUE(admin_reg({"add", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "/v", "EditionID", "/d",
                           "Core", "/f"}));
    ASSERT_EQ(setup(), 0);
    EXPECT_EQ(reg_query(TS_KEY, "fDenyTSConnections"), "0x1");
    EXPECT_FALSE(fs::exists(machine.root / "Windows/System32/Tasks/Quillan Lock"));
}

// Whether Remote Desktop was off is taken from reg's answer only: a setup that cannot read
// the switch leaves it alone and claims nothing, so the cleanup leaves the administrator's
// Remote Desktop on.
TEST(DeployModes, SetupThatCannotReadTheSwitchClaimsNoRemoteDesktop) {
    SimMachine machine;
    ASSERT_TRUE(admin_reg({"add", TS_KEY, "/v", "fDenyTSConnections", "/t", "REG_DWORD", "/d", "0", "/f"}));
    machine.set_fault("reg-query-fails");
    EXPECT_EQ(setup(), 0);
    machine.set_fault("reg-query-fails", false);
    EXPECT_FALSE(fs::exists(machine.root / "ProgramData/Quillan/rdp-enabled-by-us"));
    ASSERT_EQ(cleanup(false), 0);
    EXPECT_EQ(reg_query(TS_KEY, "fDenyTSConnections"), "0x0");
}

// A cleanup that cannot ask the service manager where RustDesk is does not take the
// RustDesk in its default folder for an installation cut short: it removes nothing of it
// and answers 6; the next cleanup uninstalls it.
TEST(DeployModes, CleanupWithoutTheServiceManagerKeepsAnInstalledRustDesk) {
    SimMachine machine;
    ASSERT_EQ(setup(), 0);
    const fs::path install = machine.root / "Program Files/RustDesk";
    const fs::path service_profile = machine.root / "Windows/ServiceProfiles/LocalService/AppData/Roaming/RustDesk";
    const fs::path owner = machine.root / "ProgramData/Quillan/rustdesk-installed-by-us";
    ASSERT_TRUE(fs::exists(owner));

    // Every stand-in tool but sc.
    const fs::path tools = machine.root / "tools-without-sc";
    fs::create_directories(tools);
    for (const auto& entry : fs::directory_iterator(QUILLAN_BIN_DIR "/sim"))
        if (entry.path().filename() != "sc") fs::create_symlink(entry.path(), tools / entry.path().filename());
    const std::string path = machine.env.at("PATH");
    setenv("PATH", tools.c_str(), 1);
    EXPECT_EQ(cleanup(true), 6);
    setenv("PATH", path.c_str(), 1);
    EXPECT_TRUE(fs::exists(install / "rustdesk.exe"));
    EXPECT_TRUE(fs::exists(service_profile));
    EXPECT_EQ(reg_query("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RustDesk", "DisplayVersion"),
              "1.5.3");
    EXPECT_TRUE(fs::exists(owner));

    ASSERT_EQ(cleanup(true), 0);
    EXPECT_FALSE(fs::exists(install));
    EXPECT_FALSE(fs::exists(owner));
}

// Each failure ends the setup with its own code, and nothing after the failing step runs.
class SetupFailure : public ::testing::TestWithParam<std::pair<std::string, int>> {};

TEST_P(SetupFailure, EndsWithItsOwnCodeBeforeRemoteDesktop) {
    const auto& [fault, code] = GetParam();
    SimMachine machine;
    machine.set_fault(fault);
    EXPECT_EQ(setup(), code);
    EXPECT_EQ(reg_query(TS_KEY, "fDenyTSConnections"), "0x1") << "Remote Desktop untouched";
    EXPECT_FALSE(fs::exists(machine.root / "Windows/System32/Tasks/Quillan Lock"));
}

INSTANTIATE_TEST_SUITE_P(DeployModes, SetupFailure,
                         ::testing::Values(std::pair<std::string, int>{"rustdesk-option-refused", 3},
                                           std::pair<std::string, int>{"rustdesk-password-refused", 5},
                                           std::pair<std::string, int>{"rustdesk-service-dies", 4},
                                           // The service never comes up, also after the installer's own start.
                                           std::pair<std::string, int>{"service-wont-start", 4}));

TEST(DeployModes, InstallThatNeverAppearsEndsWith6) {
    SimMachine machine;
    machine.set_fault("rustdesk-install-never-appears");
    EXPECT_EQ(setup(), 6);
    EXPECT_FALSE(fs::exists(machine.root / "Users/member/AppData/Local/Temp/VornRemoteSetup/rustdesk-setup.exe"));
}

TEST(DeployModes, UninstallerThatLeavesRustDeskEndsCleanupWith6) {
    SimMachine machine;
    ASSERT_EQ(setup(), 0);
    machine.set_fault("rustdesk-uninstall-leaves-files");
    EXPECT_EQ(cleanup(true), 6);
    EXPECT_TRUE(fs::exists(machine.root / "Windows/ServiceProfiles/LocalService/AppData/Roaming/RustDesk"));
}

// The machine-wide writes of the setup need an elevated process: from the user's own process
// the simulated machine refuses them as Windows does, and nothing changes.
TEST(DeployModes, MachineWideWritesFailFromTheUsersProcess) {
    SimMachine machine;
    EXPECT_FALSE(deploy::set_rdp_enabled(true));
    EXPECT_EQ(reg_query(TS_KEY, "fDenyTSConnections"), "0x1");
    EXPECT_FALSE(deploy::create_task_from_xml(deploy::RETURN_TASK, deploy::return_task_xml())) << "runs as SYSTEM";
    EXPECT_FALSE(fs::exists(machine.root / "Windows/System32/Tasks/Quillan Return Desktop"));
    auto sc = platform::run_captured("sc", {"create", "RustDesk", "binpath=", "\"x.exe\" --service"});
    ASSERT_TRUE(sc);
    EXPECT_EQ(sc->out, "[SC] OpenSCManager FAILED 5:\r\n\r\nAccess is denied.\r\n\r\n");

    Elevated admin;
    EXPECT_TRUE(deploy::set_rdp_enabled(true));
    EXPECT_EQ(reg_query(TS_KEY, "fDenyTSConnections"), "0x0");
    EXPECT_TRUE(deploy::create_task_from_xml(deploy::RETURN_TASK, deploy::return_task_xml()));
}

TEST(TaskDefinitions, ReturnTaskHoldsTheEventQueryEscapedOnce) {
    const std::string xml = deploy::return_task_xml();
    EXPECT_NE(xml.find("<Subscription>&lt;QueryList&gt;&lt;Query Id=\"0\""), std::string::npos);
    EXPECT_EQ(xml.find("&amp;lt;"), std::string::npos);
    EXPECT_NE(xml.find("Address!='LOCAL'"), std::string::npos);
    EXPECT_NE(xml.find("if ($line -and \\\"$line\\\" -notmatch 'rdp-tcp')"), std::string::npos);
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Task version=\"1.2\" xmlns="));
    EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 12);
    EXPECT_EQ(deploy::xml_escape("a<b>&c"), "a&lt;b&gt;&amp;c");
    const std::string bytes = deploy::utf16le_bom_bytes("A中");
    EXPECT_EQ(bytes, std::string("\xFF\xFE" "A\0" "\x2D\x4E", 6));
}

}  // namespace
