#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "base/settings.h"
#include "base/state.h"
#include "base/toml_edit.h"
#include "deploy/ensure_cleanup.h"
#include "deploy/rustdesk_config.h"
#include "deploy/rustdesk_writers.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using namespace deploy;

const auto LONG_AGO = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

fs::path user_dir(const SimMachine& m) { return m.roaming() / "RustDesk" / "config"; }

bool present(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

// A user file RustDesk itself might have written, with a hand-made comment.
const std::string RUSTDESK2 =
    "rendezvous_server = 'old.example:21116'\r\n"
    "nat_type = 1\r\n"
    "\r\n"
    "[options]\r\n"
    "# added by hand\r\n"
    "custom-rendezvous-server = 'old.example'\r\n"
    "direct-server = 'Y'\r\n"
    "key = 'OLDKEY='\r\n";

// ---- paths ---------------------------------------------------------------------------

TEST(RustDeskConfig, PathsFollowTheMachinesFolders) {
    SimMachine machine;
    EXPECT_EQ(user_config_path(), user_dir(machine) / "RustDesk2.toml");
    EXPECT_EQ(local_config_path(), user_dir(machine) / "RustDesk_local.toml");
    const auto service_tail = fs::path("ServiceProfiles") / "LocalService" / "AppData" / "Roaming" / "RustDesk" / "config";
    EXPECT_EQ(service_config_dir(), fs::path(machine.env.at("SystemRoot")) / service_tail);

    const auto user = *user_config_path();
    EXPECT_EQ(our_settings(), (std::vector<OurSetting>{
        {user, "options", {"custom-rendezvous-server", "relay-server", "api-server", "key"}},
        {user_dir(machine) / "RustDesk.toml", std::nullopt, {"password"}},
        {user_dir(machine) / "RustDesk_local.toml", "options",
         {"access_token", "user_info", "enable-check-update", "allow-multi-edge-toolbar-dock"}},
    }));

    for (const char* root : {"", "C:\\Windows\xff"}) {
        if (*root) setenv("SystemRoot", root, 1);
        else unsetenv("SystemRoot");
        EXPECT_EQ(service_config_dir(), fs::path("C:\\Windows") / service_tail) << root;
    }

    unsetenv("APPDATA");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_EQ(user_config_path(), std::nullopt);
    EXPECT_EQ(local_config_path(), std::nullopt);
    EXPECT_TRUE(our_settings().empty());
}

TEST(RustDeskConfig, FileNameHelpers) {
    struct Case { fs::path in, rustdesk_toml, with_backup; };
    const Case cases[] = {
        {"/c/RustDesk/config/RustDesk2.toml", "/c/RustDesk/config/RustDesk.toml", "/c/RustDesk/config/RustDesk2.toml.vorn-backup"},
        {"RustDesk2.toml", "RustDesk.toml", "RustDesk2.toml.vorn-backup"},
        {"/c/config/", "/c/RustDesk.toml", "/c/config.vorn-backup"},
        {"/", "/RustDesk.toml", "/.vorn-backup"},
        {"", "RustDesk.toml", ".vorn-backup"},
        {"/c/..", "/c/../RustDesk.toml", "/c/../.vorn-backup"},
        {"/c/name\xff", "/c/RustDesk.toml", "/c/name\xEF\xBF\xBD.vorn-backup"},
    };
    for (const auto& c : cases) {
        fs::path p = c.in;
        set_rustdesk_toml_name(p);
        EXPECT_EQ(p, c.rustdesk_toml) << c.in;
        EXPECT_EQ(with_suffix(c.in, ".vorn-backup"), c.with_backup) << c.in;
    }
}

// ---- backup and restore ----------------------------------------------------------------

TEST(RustDeskConfig, BackupIsTakenOnceAndRestoredByteForByte) {
    SimMachine machine;
    const auto file = *user_config_path();
    write_file(file, RUSTDESK2);
    backup_once(file);
    EXPECT_EQ(read_file(with_suffix(file, ".vorn-backup")), RUSTDESK2);

    ASSERT_TRUE(write_server_config());
    write_file(file, read_file(file) + "# someone else's edit\r\n");
    backup_once(file);  // the file has changed: the backup keeps the first content
    EXPECT_EQ(read_file(with_suffix(file, ".vorn-backup")), RUSTDESK2);
    EXPECT_FALSE(present(with_suffix(file, ".vorn-absent")));

    restore_config_file(file, "options", {"unused"});
    EXPECT_EQ(read_file(file), RUSTDESK2);
    EXPECT_FALSE(present(with_suffix(file, ".vorn-backup")));
}

TEST(RustDeskConfig, AbsentCompanionMakesRestoreDeleteTheFile) {
    SimMachine machine;
    const auto file = *local_config_path();
    ASSERT_FALSE(present(file.parent_path()));
    backup_once(file);
    EXPECT_TRUE(fs::is_directory(file.parent_path()));
    EXPECT_EQ(read_file(with_suffix(file, ".vorn-absent")), "");
    EXPECT_FALSE(present(file));
    EXPECT_FALSE(present(with_suffix(file, ".vorn-backup")));

    ASSERT_TRUE(write_rustdesk_login("li", "token-1"));
    backup_once(file);  // the file exists now, but the first state was "absent"
    EXPECT_FALSE(present(with_suffix(file, ".vorn-backup")));

    restore_config_file(file, "options", {"access_token"});
    EXPECT_FALSE(present(file));
    EXPECT_FALSE(present(with_suffix(file, ".vorn-absent")));
    EXPECT_TRUE(fs::is_directory(file.parent_path()));
}

TEST(RustDeskConfig, RestoreWithoutCompanionRemovesOnlyTheNamedKeys) {
    SimMachine machine;
    struct Case {
        const char* name;
        std::string before;
        std::optional<std::string> table;
        std::string after;
    };
    const Case cases[] = {
        {"server keys", RUSTDESK2 + "relay-server = \"r\"\r\n\r\n[other]\r\nkey = 1\r\n", "options",
         "rendezvous_server = 'old.example:21116'\r\nnat_type = 1\r\n\r\n[options]\r\n# added by hand\r\n"
         "direct-server = 'Y'\r\n\r\n[other]\r\nkey = 1\r\n"},
        {"password at the root", "id = '123'\npassword = 'secret' # ours\nsalt = 'x'\n[options]\npassword = 'p'\n",
         std::nullopt, "id = '123'\nsalt = 'x'\n[options]\npassword = 'p'\n"},
        {"none of the keys", "# only a comment\n[options]\nother = 1\n", "options",
         "# only a comment\n[options]\nother = 1\n"},
        {"inline options stay", "options = { key = 'k', relay-server = 'r' }\n", "options",
         "options = { key = 'k', relay-server = 'r' }\n"},
        {"options that is no table", "options = 'key'\n", "options", "options = 'key'\n"},
        {"not TOML", "[options\nkey = 'k'\n", "options", "[options\nkey = 'k'\n"},
    };
    const auto file = user_dir(machine) / "RustDesk2.toml";
    const std::vector<std::string> keys = {"custom-rendezvous-server", "relay-server", "api-server", "key"};
    for (const auto& c : cases) {
        write_file(file, c.before);
        fs::last_write_time(file, LONG_AGO);
        restore_config_file(file, c.table, c.table ? keys : std::vector<std::string>{"password"});
        EXPECT_EQ(read_file(file), c.after) << c.name;
        // A valid document is written back even when nothing was removed; others are not.
        const bool valid = static_cast<bool>(toml_edit::check(c.before));
        EXPECT_EQ(fs::last_write_time(file) != LONG_AGO, valid) << c.name;
    }
    restore_config_file(user_dir(machine) / "missing.toml", "options", keys);
    EXPECT_FALSE(present(user_dir(machine) / "missing.toml"));
}

// ---- looking for keys, clearing stop-service ---------------------------------------------

TEST(RustDeskConfig, HasAnyKeyLooksInTablesInlineTablesAndTheRoot) {
    SimMachine machine;
    const auto file = user_dir(machine) / "RustDesk2.toml";
    struct Case {
        std::string doc;
        std::optional<std::string> table;
        std::vector<std::string> keys;
        bool found;
    };
    const Case cases[] = {
        {RUSTDESK2, "options", {"relay-server", "key"}, true},
        {RUSTDESK2, "options", {"relay-server", "api-server"}, false},
        {RUSTDESK2, "options", {}, false},
        {RUSTDESK2, std::nullopt, {"nat_type"}, true},
        {RUSTDESK2, std::nullopt, {"key"}, false},
        {"options = { key = 'k' }\n", "options", {"key"}, true},
        {"options = 'key'\n", "options", {"key"}, false},
        {"[options]\nkey = 1\n[options\n", "options", {"key"}, false},
    };
    for (const auto& c : cases) {
        write_file(file, c.doc);
        EXPECT_EQ(toml_has_any_key(file, c.table, c.keys), c.found) << c.doc;
    }
    EXPECT_FALSE(toml_has_any_key(user_dir(machine) / "missing.toml", std::nullopt, {"password"}));
}

TEST(RustDeskConfig, ClearStopServiceTouchesOnlyFilesThatHoldIt) {
    SimMachine machine;
    const auto file = service_config_dir() / "RustDesk2.toml";
    struct Case { std::string before, after; };
    const Case cases[] = {
        {"[options]\r\nstop-service = 'Y'\r\nkey = 'k' # c\r\n", "[options]\r\nkey = 'k' # c\r\n"},
        {"id = 1\noptions = { stop-service = 'Y', key = 'k' }\n", "id = 1\noptions = { key = 'k' }\n"},
        {"[options]\nkey = 'k'\n", "[options]\nkey = 'k'\n"},
        {"stop-service = 'Y'\n[other]\nstop-service = 'Y'\n", "stop-service = 'Y'\n[other]\nstop-service = 'Y'\n"},
        {"[options]\nstop-service = 'Y'\n[options\n", "[options]\nstop-service = 'Y'\n[options\n"},
    };
    for (const auto& c : cases) {
        write_file(file, c.before);
        fs::last_write_time(file, LONG_AGO);
        clear_stop_service(file);
        EXPECT_EQ(read_file(file), c.after) << c.before;
        EXPECT_EQ(fs::last_write_time(file) == LONG_AGO, c.before == c.after) << c.before;
        EXPECT_FALSE(present(with_suffix(file, ".vorn-backup")));
    }
    clear_stop_service(service_config_dir() / "missing.toml");
    EXPECT_FALSE(present(service_config_dir() / "missing.toml"));
}

// ---- the server settings writer ------------------------------------------------------------

std::string server_lines(const std::string& eol) {
    std::string out;
    for (const auto& s : server_settings()) out += s.key + " = " + toml_edit::basic_string(s.value) + eol;
    return out;
}

TEST(RustDeskWriter, ServerSettingsComeFromTheBuild) {
    SimMachine machine;
    const auto s = settings::launcher_settings();
    EXPECT_EQ(server_settings(), (std::vector<ServerSetting>{{"custom-rendezvous-server", s.server_host},
                                                             {"relay-server", s.server_host},
                                                             {"api-server", s.api_base},
                                                             {"key", s.server_key}}));
}

TEST(RustDeskWriter, ServerConfigOnAFreshMachine) {
    SimMachine machine;
    ASSERT_TRUE(write_server_config());
    const auto file = *user_config_path();
    EXPECT_EQ(read_file(file), "[options]\n" + server_lines("\n"));
    EXPECT_EQ(read_file(with_suffix(file, ".vorn-absent")), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 2)
        << "only the file and its companion: no temporary file is left behind";
}

TEST(RustDeskWriter, ServerConfigKeepsTheRestOfTheFileAndRewritesTheSameValues) {
    SimMachine machine;
    const auto file = *user_config_path();
    write_file(file, RUSTDESK2);
    ASSERT_TRUE(write_server_config());
    const auto s = settings::launcher_settings();
    const std::string expected =
        "rendezvous_server = 'old.example:21116'\r\n"
        "nat_type = 1\r\n"
        "\r\n"
        "[options]\r\n"
        "# added by hand\r\n"
        "custom-rendezvous-server = " + toml_edit::basic_string(s.server_host) + "\r\n"
        "direct-server = 'Y'\r\n"
        "key = " + toml_edit::basic_string(s.server_key) + "\r\n"
        "relay-server = " + toml_edit::basic_string(s.server_host) + "\r\n"
        "api-server = " + toml_edit::basic_string(s.api_base) + "\r\n";
    EXPECT_EQ(read_file(file), expected);
    EXPECT_EQ(read_file(with_suffix(file, ".vorn-backup")), RUSTDESK2);

    fs::last_write_time(file, LONG_AGO);
    ASSERT_TRUE(write_server_config());
    EXPECT_EQ(read_file(file), expected);
    EXPECT_NE(fs::last_write_time(file), LONG_AGO) << "the values are written again";
}

TEST(RustDeskWriter, ServerConfigMakesInlineOrOddOptionsASection) {
    SimMachine machine;
    const auto file = *user_config_path();
    struct Case { std::string before, after; };
    const Case cases[] = {
        {"id = 1\noptions = { direct-server = 'Y', key = 'old' }\n",
         "id = 1\n\n[options]\ndirect-server = 'Y'\nkey = " + toml_edit::basic_string(server_settings()[3].value) + "\n" +
             server_lines("\n").substr(0, server_lines("\n").rfind("key = "))},
        {"options = 5\n", "[options]\n" + server_lines("\n")},
        {"options = ['a']\nid = 1\n", "id = 1\n\n[options]\n" + server_lines("\n")},
    };
    for (const auto& c : cases) {
        write_file(file, c.before);
        ASSERT_TRUE(write_server_config());
        EXPECT_EQ(read_file(file), c.after) << c.before;
    }
    // What the launcher added can be taken out again, leaving the carried entries.
    write_file(file, "id = 1\noptions = { direct-server = 'Y' }\n");
    ASSERT_TRUE(write_server_config());
    fs::remove(with_suffix(file, ".vorn-backup"));
    restore_config_file(file, "options", our_settings()[0].keys);
    EXPECT_EQ(read_file(file), "id = 1\n\n[options]\ndirect-server = 'Y'\n");
}

TEST(RustDeskWriter, ServerConfigFailures) {
    {
        SimMachine machine;
        const auto file = *user_config_path();
        write_file(file, "[options\r\nkey = 'k'\r\n");
        auto r = write_server_config();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind("RustDesk 配置读取失败：", 0), 0u) << r.error();
        EXPECT_GT(r.error().size(), std::string("RustDesk 配置读取失败：").size());
        EXPECT_EQ(read_file(file), "[options\r\nkey = 'k'\r\n");
        EXPECT_EQ(read_file(with_suffix(file, ".vorn-backup")), "[options\r\nkey = 'k'\r\n");
    }
    {
        SimMachine machine;
        // A file where the configuration folder should be: the folder cannot be made.
        write_file(machine.roaming() / "RustDesk", "not a folder");
        auto r = write_server_config();
        ASSERT_FALSE(r);
        std::error_code expected;
        fs::create_directories(user_dir(machine), expected);
        EXPECT_EQ(r.error(), expected.message() + " (os error " + std::to_string(expected.value()) + ")");
    }
    {
        SimMachine machine;
        fs::create_directories(*user_config_path());  // a folder in the file's place
        auto r = write_server_config();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind("RustDesk 配置读取失败：", 0), 0u) << r.error();
        EXPECT_TRUE(fs::is_directory(*user_config_path()));
    }
    {
        SimMachine machine;
        unsetenv("APPDATA");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("HOME");
        EXPECT_EQ(write_server_config().error(), "找不到 RustDesk 的配置目录");
        EXPECT_EQ(write_rustdesk_login("li", "t").error(), "找不到 RustDesk 的配置目录");
    }
}

// ---- the login writer and the login-changed marker ---------------------------------------

std::string login_lines(const std::string& token, const std::string& info) {
    return "enable-check-update = \"N\"\nallow-multi-edge-toolbar-dock = \"Y\"\naccess_token = " +
           toml_edit::basic_string(token) + "\nuser_info = " + toml_edit::basic_string(info) + "\n";
}

TEST(RustDeskWriter, LoginWritesRustDesksLoginKeys) {
    SimMachine machine;
    EXPECT_EQ(login_changed_marker_path(), machine.roaming() / "vorn-remote-launcher" / "login-changed");
    ASSERT_TRUE(write_rustdesk_login("li", "token-1"));
    const auto file = *local_config_path();
    EXPECT_EQ(read_file(file),
              "[options]\n" + login_lines("token-1", R"({"avatar":"","display_name":"","name":"li","status":1})"));
    EXPECT_EQ(read_file(*login_changed_marker_path()), "login changed");

    ASSERT_TRUE(write_rustdesk_login("ignored", ""));
    EXPECT_EQ(read_file(file), "[options]\n" + login_lines("", ""));

    struct Case { std::string user, info; };
    const Case names[] = {
        {"a\"b\\c", R"({"avatar":"","display_name":"","name":"a\"b\\c","status":1})"},
        {"李雷\n", R"({"avatar":"","display_name":"","name":"李雷\n","status":1})"},
    };
    for (const auto& c : names) {
        EXPECT_EQ(rustdesk_user_info(c.user), c.info);
        ASSERT_TRUE(write_rustdesk_login(c.user, "t"));
        EXPECT_EQ(*toml_edit::get_string(read_file(file), "options", "user_info"), c.info);
    }
}

TEST(RustDeskWriter, MarkerMovesOnlyWhenTheLoginChanges) {
    SimMachine machine;
    const auto file = *local_config_path();
    const auto marker = *login_changed_marker_path();
    struct Step {
        const char* name;
        std::optional<std::string> file_before;  // written before the step when set
        std::string token;
        bool moves;
    };
    const Step steps[] = {
        {"first login", std::nullopt, "token-1", true},
        {"same login again", std::nullopt, "token-1", false},
        {"new token", std::nullopt, "token-2", true},
        {"logout", std::nullopt, "", true},
        {"logout again", std::nullopt, "", false},
        {"a number as the old token counts as empty",
         "[options]\nenable-check-update = 'N'\nallow-multi-edge-toolbar-dock = 'Y'\naccess_token = 5\n", "", false},
        {"a fixed option changed by someone else",
         "[options]\nenable-check-update = 'Y'\nallow-multi-edge-toolbar-dock = 'Y'\naccess_token = ''\n", "", true},
        {"the second fixed option missing", "[options]\nenable-check-update = 'N'\naccess_token = ''\n", "", true},
        {"no options table", "id = '1'\n", "", true},
        {"inline options with the same login",
         "options = { enable-check-update = 'N', allow-multi-edge-toolbar-dock = 'Y', access_token = 't', x = 1 }\n",
         "t", false},
    };
    for (const auto& s : steps) {
        if (s.file_before) write_file(file, *s.file_before);
        if (fs::exists(marker)) fs::last_write_time(marker, LONG_AGO);
        ASSERT_TRUE(write_rustdesk_login("li", s.token)) << s.name;
        EXPECT_EQ(fs::last_write_time(marker) != LONG_AGO, s.moves) << s.name;
        EXPECT_EQ(read_file(marker), "login changed");
        EXPECT_EQ(toml_edit::table_form(read_file(file), "options").value(), toml_edit::TableForm::Section) << s.name;
        EXPECT_EQ(*toml_edit::get_string(read_file(file), "options", "access_token"), s.token) << s.name;
    }
    // The carried inline entry stays, and a missing marker is made even for the same login.
    EXPECT_TRUE(*toml_edit::has_key(read_file(file), "options", "x"));
    fs::remove(marker);
    ASSERT_TRUE(write_rustdesk_login("li", "t"));
    EXPECT_EQ(read_file(marker), "login changed");
}

TEST(RustDeskWriter, LoginLeavesAnInvalidFileAndTheMarkerAlone) {
    SimMachine machine;
    const auto file = *local_config_path();
    const std::string broken = "[options]\naccess_token = 't\n";
    write_file(file, broken);
    auto r = write_rustdesk_login("li", "t2");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("RustDesk 配置读取失败：", 0), 0u) << r.error();
    EXPECT_EQ(read_file(file), broken);
    EXPECT_EQ(read_file(with_suffix(file, ".vorn-backup")), broken);
    EXPECT_FALSE(present(*login_changed_marker_path()));

    // Once fixed, the login is written and restore takes exactly the launcher's keys out.
    write_file(file, "[options]\n# mine\nlang = 'zh'\n");
    ASSERT_TRUE(write_rustdesk_login("li", "t2"));
    const auto ours = our_settings()[2];
    fs::remove(with_suffix(file, ".vorn-backup"));
    restore_config_file(ours.path, ours.table, ours.keys);
    EXPECT_EQ(read_file(file), "[options]\n# mine\nlang = 'zh'\n");
}

// ---- the user-side cleanup ---------------------------------------------------------------

// Without a first-edit companion nothing says the launcher wrote a key: the cleanup takes
// out of the user's files only the values the launcher writes (the login: the session
// record's), so a member's own server, password and RustDesk login stay. A companion, when
// there is one, still brings the file back whole.
TEST(UserCleanup, WithoutCompanionsTakesOutOnlyTheLaunchersValues) {
    const auto s = settings::launcher_settings();
    const auto q = [](const std::string& text) { return toml_edit::basic_string(text); };
    const std::string token = "Ab3/De6+Gh9=tok";
    const std::string our_servers = "custom-rendezvous-server = " + q(s.server_host) + "\nrelay-server = " +
                                    q(s.server_host) + "\napi-server = " + q(s.api_base) + "\nkey = " +
                                    q(s.server_key) + "\n";
    const std::string member_servers =
        "custom-rendezvous-server = 'my.example'\nrelay-server = 'relay.my.example'\n"
        "api-server = 'https://my.example'\nkey = 'MYKEY='\n";
    const std::string our_switches = "enable-check-update = 'N'\nallow-multi-edge-toolbar-dock = 'Y'\n";
    struct Case {
        const char* what;
        const char* file;
        std::string before, after;
        std::optional<std::string> backup;
        State record;
    };
    const State logged_in{"li", token, true, 3, false};
    const Case cases[] = {
        {"the member's own server", "RustDesk2.toml", "[options]\n" + member_servers + "direct-server = 'Y'\n",
         "[options]\n" + member_servers + "direct-server = 'Y'\n", std::nullopt, logged_in},
        {"the launcher's server", "RustDesk2.toml", "[options]\n" + our_servers + "direct-server = 'Y'\n",
         "[options]\ndirect-server = 'Y'\n", std::nullopt, logged_in},
        {"the launcher's rendezvous server, the member's relay and key", "RustDesk2.toml",
         "[options]\ncustom-rendezvous-server = " + q(s.server_host) + "\nrelay-server = 'relay.my.example'\n" +
             "key = 'MYKEY='\n",
         "[options]\nrelay-server = 'relay.my.example'\nkey = 'MYKEY='\n", std::nullopt, logged_in},
        {"a backup brings the file back whatever it holds", "RustDesk2.toml", "[options]\n" + member_servers,
         "# before the launcher\n", "# before the launcher\n", logged_in},
        {"the member's own password", "RustDesk.toml", "id = '123'\npassword = 'member-own'\n",
         "id = '123'\npassword = 'member-own'\n", std::nullopt, logged_in},
        {"the launcher's password", "RustDesk.toml", "id = '123'\npassword = " + q(s.connection_password) + "\n",
         "id = '123'\n", std::nullopt, logged_in},
        {"the launcher's login", "RustDesk_local.toml",
         "[options]\naccess_token = " + q(token) + "\nuser_info = " + q(rustdesk_user_info("li")) + "\n" +
             our_switches + "lang = 'zh'\n",
         "[options]\nlang = 'zh'\n", std::nullopt, logged_in},
        {"the member's own RustDesk login", "RustDesk_local.toml",
         "[options]\naccess_token = 'their-token'\nuser_info = '{\"name\":\"me\"}'\n" + our_switches,
         "[options]\naccess_token = 'their-token'\nuser_info = '{\"name\":\"me\"}'\n", std::nullopt, logged_in},
        {"a logout", "RustDesk_local.toml", "[options]\naccess_token = ''\nuser_info = ''\n" + our_switches,
         "[options]\n", std::nullopt, State{"li", "", false, 3, false}},
        {"a login the session record does not hold", "RustDesk_local.toml",
         "[options]\naccess_token = " + q(token) + "\nuser_info = " + q(rustdesk_user_info("li")) + "\n",
         "[options]\naccess_token = " + q(token) + "\nuser_info = " + q(rustdesk_user_info("li")) + "\n",
         std::nullopt, State{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimMachine machine;
        save_state(c.record);
        const fs::path file = user_dir(machine) / c.file;
        write_file(file, c.before);
        if (c.backup) write_file(with_suffix(file, ".vorn-backup"), *c.backup);
        restore_user_files();
        EXPECT_EQ(read_file(file), c.after);
        EXPECT_FALSE(present(with_suffix(file, ".vorn-backup")));
    }
}

}  // namespace
