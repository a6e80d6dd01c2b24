// The inventory of changes through the page test host: what get_manifest answers on a
// fresh machine, after a full preparation and after the cleanup, and in the cases where a
// row's condition or check turns on one detail of the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "platform/platform.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string exists_word(const fs::path& p) { return fs::exists(p) ? "存在" : "不存在"; }

// The inventory rows with the machine's folders put in for {R} (roaming), {L} (local
// application data), {T} (temporary folder), {W} (SystemRoot), {P} (ProgramFiles) and
// {T?} (whether the launcher's temporary folder exists: the host's own start-up may make it).
std::string expected_rows(const SimMachine& m, std::string rows) {
    const fs::path temp = fs::path(m.env.at("TEMP")) / "VornRemoteSetup";
    rows = replace_all(rows, "{T?}", exists_word(temp));
    rows = replace_all(rows, "{R}", m.env.at("APPDATA"));
    rows = replace_all(rows, "{L}", m.env.at("LOCALAPPDATA"));
    rows = replace_all(rows, "{T}", m.env.at("TEMP"));
    rows = replace_all(rows, "{W}", m.env.at("SystemRoot"));
    rows = replace_all(rows, "{P}", m.env.at("ProgramFiles"));
    return replace_all(rows, "\n", "");
}

constexpr const char* LAUNCHER_ROWS = R"([
{"group":"启动器","name":"登录状态文件","path":"{R}/vorn-remote-launcher/state.json","state":"{STATE_FILE}","note":"记着账号和令牌"},
{"group":"启动器","name":"临时文件","path":"{T}/VornRemoteSetup","state":"{T?}","note":"安装用的临时文件和 WebView2 日志"},
{"group":"启动器","name":"界面缓存","path":"{L}/vorn.remote.launcher","state":"不存在","note":"启动器窗口的缓存，退出后才能删"},
{"group":"启动器","name":"旧版遗留的内置 RustDesk","path":"{L}/VornRemote","state":"不存在","note":"早期版本释放的免安装版"},
{"group":"启动器","name":"旧版免安装版解压目录","path":"{L}/rustdesk","state":"不存在","note":"早期版本遗留"},)";

// Rows 6 to 17 as a machine without anything of the launcher's shows them, apart from the
// user's RustDesk2.toml ({USER_OPTIONS}: its state).
constexpr const char* UNTOUCHED_ROWS = R"(
{"group":"RustDesk 用户配置","name":"RustDesk2.toml","path":"{R}/RustDesk/config/RustDesk2.toml","state":"{USER_OPTIONS}","note":"没有备份，清理时只删我们写的项"},
{"group":"RustDesk 用户配置","name":"RustDesk.toml","path":"{R}/RustDesk/config/RustDesk.toml","state":"不存在","note":"没有备份，清理时只删我们写的项"},
{"group":"RustDesk 用户配置","name":"RustDesk_local.toml","path":"{R}/RustDesk/config/RustDesk_local.toml","state":"不存在","note":"没有备份，清理时只删我们写的项"},
{"group":"RustDesk 本体","name":"程序文件","path":"","state":"未安装","note":""},
{"group":"RustDesk 本体","name":"系统服务 rustdesk","path":"服务管理器","state":"未运行或不存在","note":"开机自启"},
{"group":"RustDesk 本体","name":"卸载信息（注册表）","path":"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RustDesk","state":"不存在","note":"RustDesk 卸载时一并清理；开机启动项同理"},
{"group":"RustDesk 服务配置","name":"RustDesk2.toml（服务器设置）","path":"{W}/ServiceProfiles/LocalService/AppData/Roaming/RustDesk/config/RustDesk2.toml","state":"未改动或不存在","note":"没有备份，清理时只删我们写的项"},
{"group":"RustDesk 服务配置","name":"RustDesk.toml（访问密码）","path":"{W}/ServiceProfiles/LocalService/AppData/Roaming/RustDesk/config/RustDesk.toml","state":"无","note":""},
{"group":"系统设置","name":"Windows 远程桌面","path":"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server","state":"未开启","note":"不是启动器打开的，清理时不动"},
{"group":"系统设置","name":"RDP 断开后恢复桌面并锁屏","path":"任务计划程序（Quillan 开头的两项）","state":"未设置","note":"清理时删除"},)";

constexpr const char* FIXED_ROWS = R"(
{"group":"其他","name":"WebView2 运行库","path":"系统组件","state":"不会卸载","note":"其他程序（浏览器、Office）可能在用"},
{"group":"服务器","name":"后台里这台电脑的设备记录","path":"http://127.0.0.1:9/_admin/","state":"不能自动清理","note":"要在管理后台的设备管理里手动删除"}])";

// Rows 6 to 15 of a machine prepared by the launcher, with the user's server settings and
// a logout written (both files new, so each has its ".vorn-absent" companion).
constexpr const char* PREPARED_ROWS = R"(
{"group":"RustDesk 用户配置","name":"RustDesk2.toml","path":"{R}/RustDesk/config/RustDesk2.toml","state":"已写入我们的设置","note":"已备份原内容，清理时还原"},
{"group":"RustDesk 用户配置","name":"RustDesk.toml","path":"{R}/RustDesk/config/RustDesk.toml","state":"不存在","note":"没有备份，清理时只删我们写的项"},
{"group":"RustDesk 用户配置","name":"RustDesk_local.toml","path":"{R}/RustDesk/config/RustDesk_local.toml","state":"已写入我们的设置","note":"已备份原内容，清理时还原"},
{"group":"RustDesk 本体","name":"程序文件","path":"{P}/RustDesk/rustdesk.exe","state":"存在","note":"由启动器安装，清理时卸载"},
{"group":"RustDesk 本体","name":"系统服务 rustdesk","path":"服务管理器","state":"运行中","note":"开机自启"},
{"group":"RustDesk 本体","name":"卸载信息（注册表）","path":"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RustDesk","state":"存在","note":"RustDesk 卸载时一并清理；开机启动项同理"},
{"group":"RustDesk 服务配置","name":"RustDesk2.toml（服务器设置）","path":"{W}/ServiceProfiles/LocalService/AppData/Roaming/RustDesk/config/RustDesk2.toml","state":"已写入我们的设置","note":"没有备份，清理时只删我们写的项"},
{"group":"RustDesk 服务配置","name":"RustDesk.toml（访问密码）","path":"{W}/ServiceProfiles/LocalService/AppData/Roaming/RustDesk/config/RustDesk.toml","state":"含密码","note":""},
{"group":"系统设置","name":"Windows 远程桌面","path":"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server","state":"已开启","note":"启动器打开的，清理时关掉；防火墙没有改"},
{"group":"系统设置","name":"RDP 断开后恢复桌面并锁屏","path":"任务计划程序（Quillan 开头的两项）","state":"已设置","note":"清理时删除"},)";

std::string rows_text(const SimMachine& m, const std::string& state_file, const std::string& middle,
                      const std::string& user_options = "不存在") {
    std::string rows = replace_all(LAUNCHER_ROWS, "{STATE_FILE}", state_file) + middle + FIXED_ROWS;
    return expected_rows(m, replace_all(rows, "{USER_OPTIONS}", user_options));
}

// A fresh machine whose API base is a fixed text, so the server row is known.
struct Machine : SimMachine {
    Machine() {
        write_file(root / ".sim" / "settings.json", R"({"api_base":"http://127.0.0.1:9"})");
        write_file(root / ".sim" / "install-delay-ms", "0");
    }
    fs::path user_options() const { return roaming() / "RustDesk/config/RustDesk2.toml"; }
    fs::path service_config() const {
        return fs::path(env.at("SystemRoot")) / "ServiceProfiles/LocalService/AppData/Roaming/RustDesk/config";
    }
};

// Changes the machine as its administrator would.
void reg(const std::vector<std::string>& args) {
    Elevated admin;
    auto run = platform::run_captured("reg", args);
    ASSERT_TRUE(run && run->exit_code == 0) << (run ? run->err : run.error());
}

// The row with this name; an empty object when there is none.
Json row_named(const Json& rows, const std::string& name) {
    for (const auto& row : rows)
        if (row["name"] == name) return row;
    return Json::object();
}

TEST(ManifestCommand, FreshMachineShowsNothingOfTheLaunchers) {
    Machine machine;
    PageHost host;
    auto answer = host.invoke("get_manifest");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, rows_text(machine, "不存在", UNTOUCHED_ROWS));
}

TEST(ManifestCommand, AfterPreparationShowsWhatTheMachineHoldsAndAfterCleanupTurnsBack) {
    Machine machine;
    const std::string theirs = "[options]\ntheme = 'dark'\n";
    write_file(machine.user_options(), theirs);
    {
        PageHost host;
        EXPECT_EQ(host.invoke("get_manifest").body, rows_text(machine, "不存在", UNTOUCHED_ROWS, "存在（未改动）"));

        ASSERT_EQ(host.invoke("prepare_rustdesk").body, "null");
        ASSERT_EQ(host.invoke("ensure_rustdesk").body, "false");
        ASSERT_EQ(host.invoke("logout").body, "null");
        // The user's file existed before the launcher's edit: a byte copy was kept.
        EXPECT_EQ(host.invoke("get_manifest").body, rows_text(machine, "存在", PREPARED_ROWS));
        EXPECT_TRUE(fs::exists(machine.user_options().string() + ".vorn-backup"));

        auto cleaned = host.invoke("cleanup_all");
        EXPECT_EQ(cleaned.json(), "已清理完成，启动器即将关闭。下次打开会重新安装和设置。") << cleaned.body;
        EXPECT_EQ(host.wait_exit(10s), 0);
    }
    PageHost host;
    EXPECT_EQ(host.invoke("get_manifest").body, rows_text(machine, "不存在", UNTOUCHED_ROWS, "存在（未改动）"));
    EXPECT_EQ(read_file(machine.user_options()), theirs);
}

// Tasks that the cleanup could not delete stay listed as set, and the next cleanup deletes
// them and then lists them as gone.
TEST(ManifestCommand, TasksTheCleanupCouldNotDeleteStayListedUntilTheNextCleanup) {
    Machine machine;
    const fs::path tasks = machine.root / "Windows/System32/Tasks";
    const auto tasks_state = [](const PageHost& host) {
        return row_named(Json::parse(host.invoke("get_manifest").body), "RDP 断开后恢复桌面并锁屏")["state"];
    };
    const auto clean = [](PageHost& host) {
        EXPECT_EQ(host.invoke("cleanup_all").json(), "已清理完成，启动器即将关闭。下次打开会重新安装和设置。");
        EXPECT_EQ(host.wait_exit(10s), 0);
    };
    {
        PageHost host;
        ASSERT_EQ(host.invoke("prepare_rustdesk").body, "null");
        EXPECT_EQ(tasks_state(host), "已设置");
        machine.set_fault("schtasks-fails");
        clean(host);
    }
    EXPECT_TRUE(fs::exists(tasks / "Quillan Lock"));
    EXPECT_TRUE(fs::exists(tasks / "Quillan Return Desktop"));
    machine.set_fault("schtasks-fails", false);
    {
        PageHost host;
        EXPECT_EQ(tasks_state(host), "已设置");
        clean(host);
    }
    EXPECT_FALSE(fs::exists(tasks / "Quillan Lock"));
    EXPECT_FALSE(fs::exists(tasks / "Quillan Return Desktop"));
    PageHost host;
    EXPECT_EQ(tasks_state(host), "未设置");
}

TEST(ManifestCommand, RowsTurnOnOneDetailOfTheMachine) {
    struct Expect {
        const char* row;
        std::string state, path_or_empty, note;
    };
    struct Case {
        const char* what;
        std::function<void(const Machine&)> arrange;
        std::vector<Expect> rows;
    };
    const Case cases[] = {
        {"a missing user file with its .vorn-absent companion",
         [](const Machine& m) { write_file(m.user_options().string() + ".vorn-absent", ""); },
         {{"RustDesk2.toml", "不存在", "", "已备份原内容，清理时还原"}}},
        {"a service file with our key and only a .vorn-absent companion",
         [](const Machine& m) {
             write_file(m.service_config() / "RustDesk2.toml", "[options]\nkey = 'abc'\n");
             write_file(m.service_config() / "RustDesk2.toml.vorn-absent", "");
         },
         {{"RustDesk2.toml（服务器设置）", "已写入我们的设置", "", "没有备份，清理时只删我们写的项"}}},
        {"a service password file whose password sits in a table, not at the root",
         [](const Machine& m) { write_file(m.service_config() / "RustDesk.toml", "[options]\npassword = 'x'\n"); },
         {{"RustDesk.toml（访问密码）", "无", "", ""}}},
        {"Remote Desktop switched on by someone else",
         [](const Machine&) {
             reg({"add", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server", "/v", "fDenyTSConnections",
                  "/t", "REG_DWORD", "/d", "0", "/f"});
         },
         {{"Windows 远程桌面", "已开启", "", "不是启动器打开的，清理时不动"}}},
        {"RustDesk found without a session record",
         [](const Machine& m) { write_file(fs::path(m.env.at("ProgramFiles")) / "RustDesk/rustdesk.exe", ""); },
         {{"程序文件", "存在", "RustDesk/rustdesk.exe", "原本就有，清理时不卸载"}}},
        {"RustDesk found without a session record, with the machine's word that the launcher began to install it",
         [](const Machine& m) {
             write_file(fs::path(m.env.at("ProgramFiles")) / "RustDesk/rustdesk.exe", "");
             write_file(fs::path(m.env.at("ProgramData")) / "Quillan/rustdesk-installed-by-us", "1");
         },
         {{"程序文件", "存在", "RustDesk/rustdesk.exe", "由启动器安装，清理时卸载"}}},
        {"files of RustDesk without its program, and no word that the launcher began them",
         [](const Machine& m) { write_file(fs::path(m.env.at("ProgramFiles")) / "RustDesk/data/icudtl.dat", ""); },
         {{"程序文件", "未安装", "", ""}}},
        {"a user file that is not TOML and the old folders of earlier versions",
         [](const Machine& m) {
             write_file(m.user_options(), "custom-rendezvous-server = \n");
             write_file(fs::path(m.env.at("LOCALAPPDATA")) / "VornRemote/rustdesk.exe", "");
         },
         {{"RustDesk2.toml", "存在（未改动）", "", "没有备份，清理时只删我们写的项"},
          {"旧版遗留的内置 RustDesk", "存在", "", "早期版本释放的免安装版"}}},
        {"reg and sc cannot be started: the checks show the negative state",
         [](const Machine& m) {
             reg({"add", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server", "/v", "fDenyTSConnections",
                  "/t", "REG_DWORD", "/d", "0", "/f"});
             reg({"add", "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RustDesk", "/v",
                  "DisplayName", "/t", "REG_SZ", "/d", "RustDesk", "/f"});
             fs::create_directories(m.root / "empty-bin");
             setenv("PATH", (m.root / "empty-bin").c_str(), 1);
         },
         {{"卸载信息（注册表）", "不存在", "", "RustDesk 卸载时一并清理；开机启动项同理"},
          {"Windows 远程桌面", "未开启", "", "不是启动器打开的，清理时不动"},
          {"系统服务 rustdesk", "未运行或不存在", "", "开机自启"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine machine;
        c.arrange(machine);
        PageHost host;
        const Json rows = Json::parse(host.invoke("get_manifest").body, nullptr, false);
        ASSERT_TRUE(rows.is_array());
        EXPECT_EQ(rows.size(), 17u);
        for (const auto& want : c.rows) {
            const Json row = row_named(rows, want.row);
            EXPECT_EQ(row.value("state", ""), want.state) << want.row;
            EXPECT_EQ(row.value("note", ""), want.note) << want.row;
            if (!want.path_or_empty.empty())
                EXPECT_TRUE(row.value("path", "").ends_with(want.path_or_empty)) << row.dump();
        }
    }
}

TEST(ManifestCommand, WithoutTheLocalFolderRowsThreeToFiveAreLeftOut) {
    Machine machine;
    for (const char* name : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) unsetenv(name);
    PageHost host;
    const Json rows = host.invoke("get_manifest").json();
    ASSERT_EQ(rows.size(), 14u) << rows.dump();
    EXPECT_EQ(rows[1]["name"], "临时文件");
    EXPECT_EQ(rows[2]["name"], "RustDesk2.toml");
}

TEST(ManifestCommand, PathsAreTheSystemsTextAsJsonStrings) {
    Machine machine;
    // A roaming folder with Chinese and a backslash in its name, a local one with a byte
    // that is not UTF-8.
    const fs::path roaming = machine.root / "用户\\漫游";
    const fs::path local = machine.root / "local\xff";
    fs::create_directories(roaming);
    fs::create_directories(local / "rustdesk");
    setenv("APPDATA", roaming.c_str(), 1);
    setenv("LOCALAPPDATA", local.c_str(), 1);
    PageHost host;
    const std::string body = host.invoke("get_manifest").body;
    const std::string root = machine.root.string();
    EXPECT_NE(body.find("\"path\":\"" + root + "/用户\\\\漫游/vorn-remote-launcher/state.json\""), std::string::npos)
        << body;
    EXPECT_NE(body.find("\"path\":\"" + root + "/local\xEF\xBF\xBD/rustdesk\",\"state\":\"存在\""), std::string::npos)
        << body;
}

}  // namespace
