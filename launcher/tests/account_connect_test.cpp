// Connecting to a computer: the computer-ID rule (shared with the rename), the display
// options written into RustDesk's per-computer file, and whole connections through the page
// test host on a simulated machine with the stand-in RustDesk installed, against the
// stand-in API server: what is written, which RustDesk window is ended, and how the
// stand-in RustDesk is started.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "account/connect.h"
#include "base/state.h"
#include "api_server_process.h"
#include "base/toml_edit.h"
#include "deploy/rustdesk_writers.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using testing_support::ApiServerProcess;
using testing_support::Elevated;
using testing_support::HttpAnswer;
using testing_support::PageHost;
using testing_support::read_file;
using testing_support::run_bin;
using testing_support::SimMachine;
using testing_support::write_file;
using testing_support::eventually;
namespace fs = std::filesystem;

const std::string kPassword = "Zr4Access9Pass7Q";
const std::string kExpiredText = "登录已过期，请点「切换账号」重新登录";

bool has_window(long pid) {
    for (const auto& w : platform::top_level_windows())
        if (w.pid == pid) return true;
    return false;
}

std::string sha256_hex(const std::string& text) {
    platform::RunOptions options;
    options.input = text;
    auto run = platform::run_captured("sha256sum", {}, options);
    return run ? run->out.substr(0, 64) : "";
}

std::string connect_args(const std::string& id, bool relay = false, bool rdp = false, bool stretch = false,
                         bool privacy = false, bool split = false) {
    return json{{"id", id}, {"relay", relay}, {"stretch", stretch}, {"rdp", rdp}, {"privacy", privacy}, {"split", split}}
        .dump();
}

// ---- the computer-ID rule ---------------------------------------------------------------

// A bad ID is refused before anything else: before the missing RustDesk is noticed and
// before the server is asked. A good one gets past the check to those later steps.
TEST(AccountConnect, ComputerIdRuleGuardsConnectAndRename) {
    SimMachine machine;
    write_file(machine.root / ".sim" / "settings.json", R"({"api_base":"http://127.0.0.1:1"})");
    PageHost host;

    const std::vector<std::string> bad = {"",    " 123",  "123 ",  "12 34", "a.b", "../etc", "a/b",
                                          "a\\b", "é",     "电脑1", "abc\n", "a\tb", "a%2fb",  "a:b",
                                          "a;b",  "a\"b", "ａ1",   std::string("x\0y", 3)};
    for (const auto& id : bad) {
        SCOPED_TRACE(json(id).dump());
        for (const auto& [command, body] :
             {std::pair{"connect", connect_args(id)}, std::pair{"rename_peer", json{{"id", id}, {"alias", "x"}}.dump()}}) {
            const auto answer = host.invoke(command, body);
            EXPECT_EQ(answer.status, 400) << command;
            EXPECT_EQ(answer.json(), "电脑 ID 不对") << command;
        }
    }

    const std::vector<std::string> good = {"123456789", "Ab-Cd_09", "-", "_", "x", "peer-7_B"};
    for (const auto& id : good) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(account::valid_computer_id(id));
        const auto answer = host.invoke("connect", connect_args(id));
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.json(), "RustDesk 还没有安装好，请点重试");
        const auto renamed = host.invoke("rename_peer", json{{"id", id}, {"alias", "x"}}.dump());
        EXPECT_EQ(renamed.status, 400);
        EXPECT_NE(renamed.json(), "电脑 ID 不对");
    }
    // Nothing was written for any of them: RustDesk's configuration folder was never made.
    EXPECT_FALSE(fs::exists(machine.roaming() / "RustDesk"));
}

// ---- display options in the per-computer file ------------------------------------------------

TEST(AccountConnect, ViewOptionsSetFiveKeysAndKeepTheRest) {
    struct Case {
        const char* name;
        std::string doc;
        account::ConnectRequest request;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"empty file, all off", "", {"1", false, false, false, false, false},
         "view_style = \"adaptive\"\nprivacy_mode = false\ndisplays_as_individual_windows = \"\"\n"
         "use_all_my_displays_for_the_remote_session = \"\"\n\n[options]\ncollapse_toolbar = \"Y\"\n"},
        {"existing keys change in place, comments and other keys stay",
         "# RustDesk's own file\npassword = 'x' # saved\nview_style = 'original'\nprivacy_mode = 'true'\n\n"
         "[options]\n# toolbar\ncollapse_toolbar = 'N'\nzoom-cursor = 'Y'\n\n[info]\nusername = \"u\"\n",
         {"1", true, true, true, true, true},
         "# RustDesk's own file\npassword = 'x' # saved\nview_style = \"stretch\"\nprivacy_mode = true\n"
         "displays_as_individual_windows = \"Y\"\nuse_all_my_displays_for_the_remote_session = \"Y\"\n\n"
         "[options]\n# toolbar\ncollapse_toolbar = \"Y\"\nzoom-cursor = 'Y'\n\n[info]\nusername = \"u\"\n"},
        {"an inline options table becomes a section carrying its entries",
         "options = { a = 'b' }\n", {"1", false, false, false, true, false},
         "view_style = \"adaptive\"\nprivacy_mode = true\ndisplays_as_individual_windows = \"\"\n"
         "use_all_my_displays_for_the_remote_session = \"\"\n\n[options]\na = 'b'\ncollapse_toolbar = \"Y\"\n"},
        {"a plain options value gives way to a table", "options = 'x'\nkeep = 1\n",
         {"1", false, true, false, false, true},
         "keep = 1\nview_style = \"stretch\"\nprivacy_mode = false\ndisplays_as_individual_windows = \"Y\"\n"
         "use_all_my_displays_for_the_remote_session = \"Y\"\n\n[options]\ncollapse_toolbar = \"Y\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto edited = account::apply_view_options(c.doc, c.request);
        ASSERT_TRUE(edited) << edited.error();
        EXPECT_EQ(*edited, c.expected);
        // The types RustDesk reads: privacy_mode a boolean, the rest strings.
        const auto parsed = toml::parse(*edited);
        EXPECT_TRUE(parsed["privacy_mode"].is_boolean());
        EXPECT_EQ(parsed["privacy_mode"].value<bool>(), c.request.privacy);
        EXPECT_TRUE(parsed["displays_as_individual_windows"].is_string());
    }

    auto broken = account::apply_view_options("view_style = [\n", {"1"});
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), toml_edit::check("view_style = [\n").error());
}

// ---- whole connections --------------------------------------------------------------------

class AccountConnectE2E : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(machine.root / ".sim" / "install-delay-ms", "0");
        {
            Elevated admin;  // RustDesk is installed by an administrator
            ASSERT_EQ(run_bin("sim/rustdesk.exe", {"--silent-install"}).exit_code, 0);
        }

        const json data = {
            {"accounts",
             {{{"name", "alice"}, {"password", "secret-1"}, {"display_name", "爱丽丝"}},
              {{"name", "bob"}, {"password", "secret-2"}, {"display_name", "鲍勃"}}}},
            {"devices", {{{"id", "100200300"}, {"hostname", "ALICE-PC"}, {"os", "Windows 10 Pro"}, {"account", "alice"}}}},
        };
        write_file(machine.root / "api-data.json", data.dump());
        server = std::make_unique<ApiServerProcess>(machine.root / "api-data.json");
        ASSERT_GT(server->port, 0);
        write_file(machine.root / ".sim" / "settings.json",
                   json{{"api_base", server->base()}, {"server_host", "10.9.8.7"}, {"server_key", "test-key"},
                        {"connection_password", kPassword}}
                       .dump());
        token = server->login("alice", "secret-1");
        ASSERT_FALSE(token.empty());
        save_state({"爱丽丝", token});
    }

    void TearDown() override {
        host.reset();
        for (const auto& w : platform::top_level_windows()) ::kill(static_cast<pid_t>(w.pid), SIGTERM);
        const auto service = machine.root / ".sim" / "services" / "rustdesk.pid";
        if (fs::exists(service)) ::kill(static_cast<pid_t>(std::stol(read_file(service))), SIGKILL);
    }

    fs::path config_dir() const { return machine.roaming() / "RustDesk" / "config"; }
    fs::path sessions_log() const { return machine.root / ".sim" / "rustdesk-sessions.log"; }

    std::vector<json> sessions() const {
        std::vector<json> entries;
        std::istringstream lines(read_file(sessions_log()));
        for (std::string line; std::getline(lines, line);) entries.push_back(json::parse(line, nullptr, false));
        return entries;
    }

    // A RustDesk main window opened by the user, shown before the call returns.
    long open_rustdesk_window() const {
        auto pid = platform::spawn_detached(QUILLAN_BIN_DIR "/sim/rustdesk.exe", {});
        EXPECT_TRUE(pid) << pid.error();
        if (!pid) return 0;
        EXPECT_TRUE(eventually([&] { return has_window(*pid); }));
        return *pid;
    }

    std::string launcher_log() const { return host->invoke("get_log").json().get<std::string>(); }

    SimMachine machine;
    std::unique_ptr<ApiServerProcess> server;
    std::string token;
    std::unique_ptr<PageHost> host = std::make_unique<PageHost>();
};

// Every mode starts the stand-in RustDesk with its arguments and the current login, after
// the computer's display options, the server settings and the login were written. A RustDesk
// window opened after the last login change stays open.
TEST_F(AccountConnectE2E, StartsRustDeskWithTheRightArgumentsForEachMode) {
    // The login is in RustDesk already and was last changed an hour ago.
    ASSERT_TRUE(deploy::write_rustdesk_login("爱丽丝", token));
    const auto marker = *deploy::login_changed_marker_path();
    fs::last_write_time(marker, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const auto marker_time = fs::last_write_time(marker);
    const long user_window = open_rustdesk_window();

    const std::string peer_file_text =
        "# per-computer settings\npassword = 'saved'\nview_style = 'original'\n\n[options]\nzoom-cursor = 'Y'\n";
    write_file(config_dir() / "peers" / "Peer-7_x.toml", peer_file_text);

    const std::size_t before = sessions().size();  // the user's window
    struct Case {
        std::string id;
        bool relay, rdp, stretch, privacy, split;
        std::string mode;
    };
    const std::vector<Case> cases = {
        {"Peer-7_x", true, false, true, true, true, "connect"},
        {"Peer-7_x", false, false, false, false, false, "connect"},
        {"100200300", false, true, false, true, false, "rdp"},
        {"100200300", true, true, true, false, true, "rdp"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.id + " relay=" + std::to_string(c.relay) + " rdp=" + std::to_string(c.rdp));
        const auto answer = host->invoke("connect", connect_args(c.id, c.relay, c.rdp, c.stretch, c.privacy, c.split));
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.json(), nullptr);

        ASSERT_TRUE(eventually([&] { return sessions().size() == before + i + 1; }));
        const json entry = sessions().back();
        EXPECT_EQ(entry["mode"], c.mode);
        EXPECT_EQ(entry["id"], c.id);
        EXPECT_EQ(entry["relay"], c.relay);
        EXPECT_EQ(entry["password_sha256"], sha256_hex(kPassword));
        EXPECT_EQ(entry["access_token"], token);

        const auto peer_file = config_dir() / "peers" / (c.id + ".toml");
        const auto options = toml::parse_file(peer_file.string());
        EXPECT_EQ(options["view_style"].value<std::string>(), c.stretch ? "stretch" : "adaptive");
        EXPECT_EQ(options["privacy_mode"].value<bool>(), c.privacy);
        EXPECT_EQ(options["displays_as_individual_windows"].value<std::string>(), c.split ? "Y" : "");
        EXPECT_EQ(options["use_all_my_displays_for_the_remote_session"].value<std::string>(), c.split ? "Y" : "");
        EXPECT_EQ(options["options"]["collapse_toolbar"].value<std::string>(), "Y");
    }

    // RustDesk's own keys and comments of the per-computer file stayed.
    const std::string peer_file = read_file(config_dir() / "peers" / "Peer-7_x.toml");
    EXPECT_EQ(peer_file.rfind("# per-computer settings\npassword = 'saved'\n", 0), 0u) << peer_file;
    EXPECT_NE(peer_file.find("[options]\nzoom-cursor = 'Y'\n"), std::string::npos) << peer_file;

    // The group's server settings and the login.
    const auto server_config = toml::parse_file((config_dir() / "RustDesk2.toml").string());
    EXPECT_EQ(server_config["options"]["custom-rendezvous-server"].value<std::string>(), "10.9.8.7");
    EXPECT_EQ(server_config["options"]["relay-server"].value<std::string>(), "10.9.8.7");
    EXPECT_EQ(server_config["options"]["api-server"].value<std::string>(), server->base());
    EXPECT_EQ(server_config["options"]["key"].value<std::string>(), "test-key");
    const auto local = toml::parse_file((config_dir() / "RustDesk_local.toml").string());
    EXPECT_EQ(local["options"]["access_token"].value<std::string>(), token);

    // The same login written again is no change: the user's window stays open.
    EXPECT_EQ(fs::last_write_time(marker), marker_time);
    EXPECT_TRUE(has_window(user_window));

    const std::string log = launcher_log();
    EXPECT_NE(log.find("连接 Peer-7_x（relay=true，rdp=false），已带上共用访问密码"), std::string::npos) << log;
    EXPECT_NE(log.find("连接 100200300（relay=false，rdp=true），已带上共用访问密码"), std::string::npos) << log;
    EXPECT_EQ(log.find("RustDesk 开着旧的登录"), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(read_file(sessions_log()).find(kPassword), std::string::npos);
}

// A RustDesk window that was open before the login in RustDesk changed holds the old login:
// the connection ends it and starts RustDesk afresh with the new one.
TEST_F(AccountConnectE2E, EndsARustDeskWindowStartedBeforeTheLoginChanged) {
    ASSERT_TRUE(deploy::write_rustdesk_login("someone else", "an-older-token-of-another-login"));
    const long old_window = open_rustdesk_window();

    const auto answer = host->invoke("connect", connect_args("100200300"));
    ASSERT_EQ(answer.status, 200) << answer.body;

    EXPECT_FALSE(has_window(old_window));
    EXPECT_TRUE(platform::wait_process_exit(old_window, std::chrono::milliseconds(0)));
    ASSERT_TRUE(eventually([&] { return sessions().size() == 2; }));
    EXPECT_EQ(sessions()[0]["mode"], "main");
    EXPECT_EQ(sessions()[0]["access_token"], "an-older-token-of-another-login");
    EXPECT_EQ(sessions()[1]["mode"], "connect");
    EXPECT_EQ(sessions()[1]["access_token"], token);
    const std::string log = launcher_log();
    EXPECT_NE(log.find("RustDesk 开着旧的登录，已自动关掉重开"), std::string::npos) << log;
}

// Connections that run together, while RustDesk holds another login: the login changes once,
// before any of them starts RustDesk, so none ends the RustDesk that another has just started
// with the new login. Several rounds, as the connections meet in a different order each time.
TEST_F(AccountConnectE2E, ConnectionsTogetherLeaveEachOthersRustDeskOpen) {
    const std::vector<std::string> ids = {"100200300", "Peer-1", "Peer-2", "Peer-3", "Peer-4", "Peer-5", "Peer-6", "Peer-7"};
    const auto marker = *deploy::login_changed_marker_path();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(deploy::write_rustdesk_login("someone else", "an-older-token-" + std::to_string(round)));
        // The connections wait at the login check until all of them are there, then go on at once.
        server->set_faults({{"mode", "slow"}, {"seconds", 60}, {"together", ids.size()}, {"paths", {"/api/user/info"}}});
        const std::size_t before = sessions().size();

        std::vector<std::thread> calls;
        std::vector<HttpAnswer> answers(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i)
            calls.emplace_back([&, i] { answers[i] = host->invoke("connect", connect_args(ids[i])); });
        for (auto& call : calls) call.join();
        for (const auto& answer : answers) EXPECT_EQ(answer.status, 200) << answer.body;

        ASSERT_TRUE(eventually([&] { return sessions().size() == before + ids.size(); }));
        const auto changed = std::chrono::file_clock::to_sys(fs::last_write_time(marker));
        const auto started = sessions();
        for (std::size_t i = before; i < started.size(); ++i) {
            const json& session = started[i];
            const long pid = session["pid"].get<long>();
            EXPECT_EQ(session["access_token"], token);
            EXPECT_TRUE(eventually([&] { return has_window(pid); })) << session.dump();
            const auto since = platform::process_start_time(pid);
            ASSERT_TRUE(since) << session.dump();
            EXPECT_GE(*since, changed) << session.dump();
        }
        EXPECT_EQ(launcher_log().find("RustDesk 开着旧的登录"), std::string::npos);

        // This round's RustDesk windows close before the next round changes the login again.
        for (std::size_t i = before; i < started.size(); ++i) ::kill(static_cast<pid_t>(started[i]["pid"].get<long>()), SIGTERM);
        ASSERT_TRUE(eventually([&] { return platform::top_level_windows().empty(); }));
    }
}

// A per-computer file that is not TOML is left as it was; the connection goes on.
TEST_F(AccountConnectE2E, PerComputerFileThatIsNotTomlIsLeftAsItWas) {
    const std::string broken = "view_style = [\n# RustDesk's file, damaged\n";
    write_file(config_dir() / "peers" / "100200300.toml", broken);

    const auto answer = host->invoke("connect", connect_args("100200300", false, false, true));
    ASSERT_EQ(answer.status, 200) << answer.body;

    EXPECT_EQ(read_file(config_dir() / "peers" / "100200300.toml"), broken);
    EXPECT_TRUE(eventually([&] { return sessions().size() == 1; }));
    const std::string log = launcher_log();
    EXPECT_NE(log.find("画面显示方式没有写进去：" + toml_edit::check(broken).error()), std::string::npos) << log;
}

// Only an expired login stops the connection; a server that fails or does not answer does not.
TEST_F(AccountConnectE2E, OnlyAnExpiredLoginStopsTheConnection) {
    struct Case {
        const char* name;
        json faults;
        bool started;
    };
    const std::vector<Case> cases = {
        {"server error", {{"mode", "status500"}, {"paths", {"/api/user/info"}}}, true},
        {"no answer", {{"mode", "drop"}, {"paths", {"/api/user/info"}}}, true},
        {"expired login", {{"mode", "none"}}, false},
        // The 401 arrived and its body broke off: still a 401.
        {"expired login, reply broken off", {{"mode", "broken_body"}, {"paths", {"/api/user/info"}}}, false},
    };
    std::size_t started = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->set_faults(c.faults);
        if (!c.started) server->request("POST", "/__expire_tokens", R"({"account":"alice"})");
        // A login file that differs from the saved login, so a write would show.
        ASSERT_TRUE(deploy::write_rustdesk_login("爱丽丝", "the-login-before-this-call"));

        const auto answer = host->invoke("connect", connect_args("100200300", true));
        if (c.started) {
            ASSERT_EQ(answer.status, 200) << answer.body;
            ++started;
            EXPECT_TRUE(eventually([&] { return sessions().size() == started; }));
        } else {
            EXPECT_EQ(answer.status, 400);
            EXPECT_EQ(answer.json(), kExpiredText);
            // Nothing started and the login was not written.
            EXPECT_EQ(sessions().size(), started);
            const auto local = toml::parse_file((config_dir() / "RustDesk_local.toml").string());
            EXPECT_EQ(local["options"]["access_token"].value<std::string>(), "the-login-before-this-call");
            EXPECT_NE(launcher_log().find("登录已过期（401）"), std::string::npos);
        }
    }
}

// A login that ends while the connection waits for the server stays ended: neither a logout
// nor another member's login is undone by the connection's write of the login it began with,
// and no RustDesk starts for it.
TEST_F(AccountConnectE2E, ALoginThatEndedWhileConnectingStaysEnded) {
    struct Case {
        const char* name;
        bool other_member;  // else a logout
    };
    for (const Case c : {Case{"logout", false}, Case{"another member logs in", true}}) {
        SCOPED_TRACE(c.name);
        save_state({"爱丽丝", token, true});
        ASSERT_TRUE(deploy::write_rustdesk_login("爱丽丝", token));
        const std::size_t before = sessions().size();

        // The connection's user-info request waits until three API requests are in flight:
        // its own and the two this test sends once the login has ended. The login of the
        // other member is one request, so it alone never lets the connection go on.
        server->set_faults({{"mode", "slow"}, {"seconds", 60}, {"together", 3}, {"paths", {"/api/user/info"}}});
        HttpAnswer answer;
        std::thread call([&] { answer = host->invoke("connect", connect_args("100200300")); });
        EXPECT_TRUE(eventually([&] { return server->request("GET", "/__stats")["in_flight"] == 1; }));

        std::string expected_token;
        if (c.other_member) {
            const auto login = host->invoke("login", json{{"username", "bob"}, {"password", "secret-2"}}.dump());
            EXPECT_EQ(login.status, 200) << login.body;
            expected_token = load_state().token;
            EXPECT_FALSE(expected_token.empty());
            EXPECT_NE(expected_token, token);
        } else {
            EXPECT_EQ(host->invoke("logout").status, 200);
        }
        std::thread release([&] { server->request("GET", "/api/user/info"); });
        server->request("GET", "/api/user/info");
        release.join();
        call.join();

        // The connection ends quietly: the page has left the list by then.
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.json(), nullptr);
        const auto local = toml::parse_file((config_dir() / "RustDesk_local.toml").string());
        EXPECT_EQ(local["options"]["access_token"].value<std::string>(), expected_token);
        EXPECT_EQ(load_state().token, expected_token);
        EXPECT_EQ(sessions().size(), before);
        EXPECT_NE(launcher_log().find("这次没有启动 RustDesk"), std::string::npos);
        server->set_faults({{"mode", "none"}});
    }
}

}  // namespace
