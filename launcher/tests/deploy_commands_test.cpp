// The page's deployment commands through the page test host, as the page calls them.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "base/state.h"
#include "deploy/prepare.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

fs::path user_options(const SimMachine& m) { return m.roaming() / "RustDesk/config/RustDesk2.toml"; }

TEST(PrepareCommand, FreshMachineWalksTheStepsAndListsTheFilesAsTheyAppear) {
    SimMachine machine;
    // An installation of 4 s: polls 200 ms apart see its files even on a busy machine.
    write_file(machine.root / ".sim" / "install-delay-ms", "4000");
    PageHost host;
    auto first = host.invoke("get_prepare_status").json();
    EXPECT_EQ(first, nlohmann::json::parse(R"({"text":"","step":0,"files":[],"total":104})"));

    auto prepare = std::async(std::launch::async, [&] { return host.invoke("prepare_rustdesk"); });
    std::vector<int> steps;
    std::set<std::string> files;
    std::size_t most_files = 0;
    while (prepare.wait_for(200ms) != std::future_status::ready) {
        auto status = host.invoke("get_prepare_status").json();
        steps.push_back(status["step"].get<int>());
        for (const auto& f : status["files"]) files.insert(f.get<std::string>());
        if (status["step"] == 1) most_files = std::max(most_files, status["files"].size());
    }
    auto answer = prepare.get();
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, "null");
    ASSERT_FALSE(steps.empty());
    // The first poll may still find the short check (step 0) going on, and the last one the
    // step before the wait for the service (a test build's waits are short); the status after
    // the end is step 4, below.
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end())) << testing::PrintToString(steps);
    EXPECT_LE(steps.front(), 1);
    EXPECT_GE(steps.back(), 1);
    EXPECT_GT(most_files, 0u) << "the install's files show while step 1 lasts";
    EXPECT_TRUE(files.count("rustdesk.exe"));

    auto last = host.invoke("get_prepare_status").json();
    EXPECT_EQ(last["text"], "准备好了");
    EXPECT_EQ(last["step"], 4);
    EXPECT_EQ(last["files"], nlohmann::json::array());
    EXPECT_EQ(load_state(), (State{"", "", false, 3, true}));

    // The log shows the decision and the elevated run's exit code.
    const std::string log = host.invoke("get_log").json();
    EXPECT_NE(log.find("已安装=false，服务运行中=false，设置版本=0/3，需要安装/设置=true"), std::string::npos) << log;
    EXPECT_NE(log.find("安装/设置程序结束，退出码 0"), std::string::npos);

    // ensure_rustdesk puts back a server setting that was changed.
    const std::string mine = "[options]\ncustom-rendezvous-server = 'elsewhere.example'\n# mine\n";
    write_file(user_options(machine), mine);
    auto ensured = host.invoke("ensure_rustdesk");
    EXPECT_EQ(ensured.body, "false");
    const std::string options = read_file(user_options(machine));
    EXPECT_EQ(options.find("elsewhere.example"), std::string::npos) << options;
    EXPECT_NE(options.find("# mine"), std::string::npos);

    // A second preparation finds everything in place and goes straight to step 4.
    EXPECT_EQ(host.invoke("prepare_rustdesk").body, "null");
    EXPECT_NE(host.invoke("get_log").json().get<std::string>().find("需要安装/设置=false"), std::string::npos);

    // The cleanup answers, then the launcher ends by itself with 0 about 3 s later.
    save_state(State{"li", "token-abcdefgh", true, 3, true});
    const fs::path webview_data = fs::path(machine.env.at("LOCALAPPDATA")) / "vorn.remote.launcher";
    write_file(webview_data / "Local Storage" / "leveldb", "x");
    auto cleaned = host.invoke("cleanup_all");
    EXPECT_EQ(cleaned.json(), "已清理完成，启动器即将关闭。下次打开会重新安装和设置。") << cleaned.body;
    EXPECT_EQ(host.wait_exit(10s), 0);
    // The web view's folder goes once the launcher has ended, by the delayed command.
    EXPECT_TRUE(eventually([&] { return !fs::exists(webview_data); }));
    EXPECT_FALSE(fs::exists(machine.roaming() / "vorn-remote-launcher"));
    EXPECT_FALSE(fs::exists(machine.root / "Program Files/RustDesk/rustdesk.exe")) << "installed by us: uninstalled";
    EXPECT_EQ(read_file(user_options(machine)), mine) << "the user's file as it was before the launcher's edit";
}

TEST(PrepareCommand, DeclinedElevationKeepsStepOneAndTheRecord) {
    SimMachine machine;
    machine.set_fault("decline-elevation");
    PageHost host;
    auto answer = host.invoke("prepare_rustdesk");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.json(), "需要点「是」允许一次，才能完成安装，请点重试");
    auto status = host.invoke("get_prepare_status").json();
    EXPECT_EQ(status["step"], 1);
    EXPECT_EQ(status["text"], "需要点「是」允许一次，才能完成安装，请点重试");
    EXPECT_EQ(load_state(), State{});

    auto cleanup = host.invoke("cleanup_all");
    EXPECT_EQ(cleanup.json(), "需要点「是」允许一次，才能清理");
    EXPECT_EQ(host.wait_exit(4s), -1) << "the launcher keeps running";
}

// A member who set their own server in RustDesk, in a file the launcher never edited (no
// first-edit backup), keeps it through the cleanup.
TEST(CleanupCommand, KeepsTheMembersOwnServerWhereTheLauncherTookNoBackup) {
    SimMachine machine;
    const std::string mine =
        "[options]\ncustom-rendezvous-server = 'my.example'\nrelay-server = 'relay.my.example'\n"
        "api-server = 'https://my.example'\nkey = 'MYKEY='\n";
    write_file(user_options(machine), mine);
    PageHost host;
    auto cleaned = host.invoke("cleanup_all");
    EXPECT_EQ(cleaned.json(), "已清理完成，启动器即将关闭。下次打开会重新安装和设置。") << cleaned.body;
    EXPECT_EQ(host.wait_exit(10s), 0);
    EXPECT_EQ(read_file(user_options(machine)), mine);
}

TEST(PrepareCommand, TwoAtOnceBothSucceedAndInstallOnce) {
    SimMachine machine;
    PageHost host;
    auto a = std::async(std::launch::async, [&] { return host.invoke("prepare_rustdesk"); });
    auto b = std::async(std::launch::async, [&] { return host.invoke("prepare_rustdesk"); });
    EXPECT_EQ(a.get().body, "null");
    EXPECT_EQ(b.get().body, "null");
    const std::string log = host.invoke("get_log").json();
    std::size_t runs = 0;
    for (auto at = log.find("安装/设置程序结束"); at != std::string::npos; at = log.find("安装/设置程序结束", at + 1)) ++runs;
    EXPECT_EQ(runs, 1u) << log;
}

const char* FAILED_SETUP = "RustDesk 安装/设置失败，请点重试；还不行请联系管理员";
const char* UNINSTALL_KEY = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RustDesk";
const char* CLEANED = "已清理完成，启动器即将关闭。下次打开会重新安装和设置。";

// The inventory's row of that name.
nlohmann::json manifest_row(const PageHost& host, const std::string& name) {
    for (const auto& row : host.invoke("get_manifest").json())
        if (row["name"] == name) return row;
    return nullptr;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Nothing of RustDesk is left: files, service, uninstall record, and the launcher's word
// that it owned one.
void expect_rustdesk_gone(const SimMachine& machine) {
    EXPECT_FALSE(fs::exists(machine.root / "Program Files/RustDesk"));
    EXPECT_FALSE(fs::exists(machine.root / "ProgramData/Quillan/rustdesk-installed-by-us"));
    PageHost host;
    EXPECT_EQ(manifest_row(host, "程序文件")["state"], "未安装");
    EXPECT_EQ(manifest_row(host, "系统服务 rustdesk")["state"], "未运行或不存在");
    EXPECT_EQ(manifest_row(host, "卸载信息（注册表）")["state"], "不存在");
    auto qc = platform::run_captured("sc", {"qc", "rustdesk"});
    ASSERT_TRUE(qc);
    EXPECT_TRUE(contains(qc->out, "FAILED 1060")) << qc->out;
}

// The first installation on a computer without RustDesk is killed while its files are
// laid out. The run that died reads as a failed setup, not a declined prompt; the next
// preparation finds RustDesk present and finishes it, and the launcher still owns it: the
// cleanup removes it.
TEST(PrepareCommand, AFirstInstallationKilledHalfWayStaysOursThroughTheNextPreparation) {
    SimMachine machine;
    const fs::path install = machine.root / "Program Files/RustDesk";
    {
        PageHost host;
        machine.set_fault("rustdesk-install-ends-caller");
        auto killed = host.invoke("prepare_rustdesk");
        EXPECT_EQ(killed.status, 400);
        EXPECT_EQ(killed.json(), FAILED_SETUP);
        EXPECT_EQ(host.invoke("get_prepare_status").json()["text"], FAILED_SETUP);
        EXPECT_TRUE(contains(host.invoke("get_log").json(), "安装/设置程序结束，退出码 -2"));
        EXPECT_TRUE(fs::exists(install / "rustdesk.exe"));
        EXPECT_FALSE(fs::exists(install / "data/app.so"));
        EXPECT_EQ(load_state(), State{});
        machine.set_fault("rustdesk-install-ends-caller", false);

        EXPECT_EQ(host.invoke("prepare_rustdesk").body, "null");
        EXPECT_TRUE(contains(host.invoke("get_log").json(), "已安装=true，服务运行中=false"));
        EXPECT_TRUE(load_state().installed_by_us);
        EXPECT_TRUE(fs::exists(install / "data/app.so"));
        EXPECT_EQ(manifest_row(host, "程序文件")["note"], "由启动器安装，清理时卸载");
        EXPECT_EQ(manifest_row(host, "卸载信息（注册表）")["state"], "存在");

        EXPECT_EQ(host.invoke("cleanup_all").json(), CLEANED);
        EXPECT_TRUE(contains(host.invoke("get_log").json(), "开始一键清理（卸载 RustDesk = true）"));
        EXPECT_EQ(host.wait_exit(10s), 0);
    }
    expect_rustdesk_gone(machine);
}

// Killed half-way and never prepared again, RustDesk is still the launcher's; a cleanup
// that is killed itself reads as a failed cleanup and keeps the launcher running, and the
// next one removes RustDesk.
TEST(CleanupCommand, AKilledRunIsAFailedCleanupAndAKilledFirstInstallationIsRemoved) {
    SimMachine machine;
    {
        PageHost host;
        machine.set_fault("rustdesk-install-ends-caller");
        EXPECT_EQ(host.invoke("prepare_rustdesk").json(), FAILED_SETUP);
        machine.set_fault("rustdesk-install-ends-caller", false);
        EXPECT_EQ(load_state(), State{});
        EXPECT_EQ(manifest_row(host, "程序文件")["note"], "由启动器安装，清理时卸载");

        machine.set_fault("rustdesk-uninstall-ends-caller");
        auto killed = host.invoke("cleanup_all");
        EXPECT_EQ(killed.status, 400);
        EXPECT_EQ(killed.json(), "清理没有完成（退出码 -2），请再试一次");
        EXPECT_EQ(host.wait_exit(4s), -1) << "the launcher keeps running";
        EXPECT_TRUE(fs::exists(machine.root / "Program Files/RustDesk/rustdesk.exe"));
        machine.set_fault("rustdesk-uninstall-ends-caller", false);

        EXPECT_EQ(host.invoke("cleanup_all").json(), CLEANED);
        EXPECT_EQ(host.wait_exit(10s), 0);
    }
    expect_rustdesk_gone(machine);
}

std::size_t files_under(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) ++n;
    return n;
}

const fs::path OWNER_MARKER = "ProgramData/Quillan/rustdesk-installed-by-us";

// A first installation cut short before rustdesk.exe is laid out (its installer stopped, or
// the whole run killed) leaves files that no uninstaller can remove and a RustDesk nobody
// finds; it is still the launcher's, and the cleanup removes what was laid out.
TEST(CleanupCommand, RemovesAFirstInstallationCutShortBeforeItsProgram) {
    struct Case {
        const char* fault;
        std::string answer;
    };
    const Case cases[] = {
        {"rustdesk-install-stops-halfway", "RustDesk 更新没有成功，请重启电脑后再试"},
        {"rustdesk-install-ends-caller-halfway", FAILED_SETUP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        SimMachine machine;
        const fs::path install = machine.root / "Program Files/RustDesk";
        {
            PageHost host;
            machine.set_fault(c.fault);
            EXPECT_EQ(host.invoke("prepare_rustdesk").json(), c.answer);
            machine.set_fault(c.fault, false);
            EXPECT_EQ(files_under(install), 52u);
            EXPECT_FALSE(fs::exists(install / "rustdesk.exe"));
            EXPECT_TRUE(fs::exists(machine.root / OWNER_MARKER));
            EXPECT_EQ(manifest_row(host, "程序文件"),
                      (nlohmann::json{{"group", "RustDesk 本体"},
                                      {"name", "程序文件"},
                                      {"path", (fs::path(machine.env.at("ProgramFiles")) / "RustDesk").string()},
                                      {"state", "未装完"},
                                      {"note", "由启动器安装，没有装完，清理时删除"}}));

            EXPECT_EQ(host.invoke("cleanup_all").json(), CLEANED);
            EXPECT_TRUE(contains(host.invoke("get_log").json(), "开始一键清理（卸载 RustDesk = true）"));
            EXPECT_EQ(host.wait_exit(10s), 0);
        }
        expect_rustdesk_gone(machine);
    }
}

// A cleanup that cannot make sure that nothing of such an installation is left answers the
// uninstall text and keeps the word that RustDesk is the launcher's, the member's record and
// what was left: the next one tries again. A tool that fails says nothing about what is gone.
TEST(CleanupCommand, KeepsTheOwnershipWhileSomethingOfACutShortInstallationMayBeLeft) {
    struct Case {
        const char* what;
        const char* fault;
        std::string program;
        std::vector<std::string> left;  // the administrator's command that leaves it
        std::string key;                // the registry key that is the thing left
    };
    const Case cases[] = {
        {"its service, which the service manager refuses to delete", "sc-fails", "sc",
         {"create", "RustDesk", "binpath=", "\"x.exe\" --service"}, "HKLM\\SYSTEM\\CurrentControlSet\\Services\\RustDesk"},
        {"its uninstall record, while reg is refused", "reg-fails", "reg",
         {"add", UNINSTALL_KEY, "/v", "DisplayName", "/d", "RustDesk", "/f"}, UNINSTALL_KEY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimMachine machine;
        PageHost host;
        machine.set_fault("rustdesk-install-stops-halfway");
        EXPECT_EQ(host.invoke("prepare_rustdesk").json(), "RustDesk 更新没有成功，请重启电脑后再试");
        machine.set_fault("rustdesk-install-stops-halfway", false);
        const State record{"li", "token-abcdefgh", true, 0, false};
        save_state(record);
        {
            Elevated admin;
            auto left = platform::run_captured(c.program, c.left);
            ASSERT_TRUE(left && left->exit_code == 0);
        }
        const auto key_there = [&] {
            auto query = platform::run_captured("reg", {"query", c.key});
            return query && query->exit_code == 0;
        };

        machine.set_fault(c.fault);
        auto refused = host.invoke("cleanup_all");
        machine.set_fault(c.fault, false);
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.json(), "RustDesk 卸载没有完成，请再点一次，还不行请联系管理员");
        EXPECT_EQ(host.wait_exit(4s), -1) << "the launcher keeps running";
        EXPECT_TRUE(fs::exists(machine.root / OWNER_MARKER));
        EXPECT_EQ(load_state(), record);
        EXPECT_TRUE(key_there());

        EXPECT_EQ(host.invoke("cleanup_all").json(), CLEANED);
        EXPECT_TRUE(contains(host.invoke("get_log").json(), "开始一键清理（卸载 RustDesk = true）"));
        EXPECT_EQ(host.wait_exit(10s), 0);
        EXPECT_FALSE(key_there());
        EXPECT_FALSE(fs::exists(machine.roaming() / "vorn-remote-launcher/state.json"));
        expect_rustdesk_gone(machine);
    }
}

// A setup whose installer laid out nothing leaves nothing of the launcher's: a RustDesk an
// administrator installs afterwards is theirs through the member's next preparation, the
// inventory and the cleanup, which keeps it.
TEST(PrepareCommand, AnInstallationThatLaidOutNothingClaimsNoRustDeskInstalledLater) {
    struct Case {
        std::string what;
        std::string answer;
        bool stale_word;  // a word left by an earlier setup killed before its installer laid out a file
    };
    const Case cases[] = {
        {"the installer lays out nothing", "RustDesk 更新没有成功，请重启电脑后再试", false},
        {"the installer cannot be written", "RustDesk 安装没有成功，请点重试；还不行请联系管理员", false},
        {"a stale word, and an installer that lays out nothing", "RustDesk 更新没有成功，请重启电脑后再试", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimMachine machine;
        const fs::path install = machine.root / "Program Files/RustDesk";
        // A folder where the setup writes the installer's copy makes that write fail.
        const fs::path setup_copy = fs::path(machine.env.at("TEMP")) / "VornRemoteSetup/rustdesk-setup.exe";
        {
            PageHost host;
            if (c.stale_word) write_file(machine.root / OWNER_MARKER, "1");
            if (c.answer.starts_with("RustDesk 更新")) machine.set_fault("rustdesk-install-never-appears");
            else fs::create_directories(setup_copy);
            EXPECT_EQ(host.invoke("prepare_rustdesk").json(), c.answer);
            machine.set_fault("rustdesk-install-never-appears", false);
            fs::remove_all(setup_copy);
            EXPECT_FALSE(fs::exists(install));
            EXPECT_FALSE(fs::exists(machine.root / OWNER_MARKER));

            {
                Elevated admin;
                write_file(machine.root / ".sim/install-delay-ms", "0");
                ASSERT_EQ(platform::run_captured("rustdesk.exe", {"--silent-install"})->exit_code, 0);
            }
            EXPECT_EQ(host.invoke("prepare_rustdesk").body, "null");
            EXPECT_FALSE(load_state().installed_by_us);
            EXPECT_EQ(manifest_row(host, "程序文件")["note"], "原本就有，清理时不卸载");

            EXPECT_EQ(host.invoke("cleanup_all").json(), CLEANED);
            EXPECT_TRUE(contains(host.invoke("get_log").json(), "开始一键清理（卸载 RustDesk = false）"));
            EXPECT_EQ(host.wait_exit(10s), 0);
        }
        EXPECT_TRUE(fs::exists(install / "rustdesk.exe"));
        PageHost host;
        EXPECT_EQ(manifest_row(host, "卸载信息（注册表）")["state"], "存在");
        auto qc = platform::run_captured("sc", {"qc", "rustdesk"});
        ASSERT_TRUE(qc);
        EXPECT_TRUE(contains(qc->out, "BINARY_PATH_NAME")) << qc->out;
    }
}

TEST(EnsureCommand, WithoutRustDeskAnswersTheNotInstalledText) {
    SimMachine machine;
    PageHost host;
    EXPECT_EQ(host.invoke("ensure_rustdesk").json(), "RustDesk 还没有安装好，请点重试");
    EXPECT_FALSE(fs::exists(user_options(machine)));
}

TEST(PrepareStatus, EffectiveStepFromTheProgressFile) {
    struct Case { int in_process; std::optional<std::string> file; int step; };
    const Case cases[] = {
        {1, "2\n", 2}, {1, "7", 3}, {1, "0", 1}, {1, "+3", 3}, {1, "-1", 1}, {1, "x", 1},
        {1, "256", 1}, {1, "", 1}, {1, std::nullopt, 1}, {3, "1", 3}, {4, "3", 4}, {0, "3", 0},
        {1, "0002", 2}, {1, " +0003\r\n", 3}, {1, "00000000000000000000000002", 2}, {1, "0255", 3},
        {1, "0256", 1}, {1, "99999999999999999999", 1}, {1, "+", 1}, {1, "++2", 1}, {1, "0x2", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(deploy::effective_step(c.in_process, c.file), c.step) << c.in_process << " " << c.file.value_or("-");
}

}  // namespace
