// RustDesk files nested far deeper than RustDesk writes them: a key or a table header of
// thousands of dotted parts, inline tables and arrays as deep. The launcher reads such a file
// as one that is not valid TOML (nothing of it is written) and keeps running: in the
// inventory, at login and logout, and in the elevated setup and cleanup, also on a thread
// with Windows' 1 MiB stack.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/session.h"
#include "account_test_support.h"
#include "base/toml_nesting.h"
#include "deep_toml_texts.h"
#include "deploy/manifest.h"
#include "deploy/modes.h"
#include "deploy/rustdesk_writers.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using namespace account_testing;
using namespace deep_toml;

fs::path user_dir(const SimMachine& m) { return m.roaming() / "RustDesk/config"; }
fs::path service_dir(const SimMachine& m) {
    return m.root / "Windows/ServiceProfiles/LocalService/AppData/Roaming/RustDesk/config";
}

// RustDesk's four files, each with the deep line after what RustDesk writes there.
struct DeepFiles {
    DeepFiles(const SimMachine& m, const std::string& deep_line) : deep(deep_line) {
        files = {
            {user_dir(m) / "RustDesk_local.toml", "[options]\naccess_token = 'theirs'\n" + deep},
            {user_dir(m) / "RustDesk2.toml", "[options]\nstop-service = 'Y'\n" + deep},
            {service_dir(m) / "RustDesk2.toml", "[options]\nstop-service = 'Y'\napi-server = 'x'\n" + deep},
            {service_dir(m) / "RustDesk.toml", "password = 'theirs'\n" + deep},
        };
        for (const auto& [path, text] : files) write_file(path, text);
    }
    // Every file holds what it held.
    void expect_unchanged() const {
        for (const auto& [path, text] : files) {
            SCOPED_TRACE(path.string());
            EXPECT_EQ(read_file(path), text);
        }
    }
    // After a setup, which has RustDesk store its settings in the service's files: the
    // user's files hold what they held, and "stop-service" stays in both RustDesk2.toml.
    void expect_unchanged_but_rustdesks_own_settings() const {
        for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(read_file(files[i].first), files[i].second);
        const std::string service = read_file(files[2].first);
        EXPECT_NE(service.find("stop-service = 'Y'\n"), std::string::npos);
        EXPECT_NE(service.find(deep), std::string::npos);
    }
    std::string deep;
    std::vector<std::pair<fs::path, std::string>> files;
};

void expect_user_rows_unread(const nlohmann::ordered_json& manifest) {
    int seen = 0;
    for (const auto& row : manifest) {
        if (row["group"] == "RustDesk 用户配置" && row["name"] != "RustDesk.toml") {
            EXPECT_EQ(row["state"], "存在（未改动）") << row.dump();
            ++seen;
        }
        if (row["name"] == "RustDesk2.toml（服务器设置）") EXPECT_EQ(row["state"], "未改动或不存在");
        if (row["name"] == "RustDesk.toml（访问密码）") EXPECT_EQ(row["state"], "无");
    }
    EXPECT_EQ(seen, 2);
}

// The commands' own calls on a thread with Windows' stack: the inventory, the login writer
// that login, session restore and connect call, logout, and the two elevated modes.
TEST(DeepRustDeskFiles, AreUnreadableFilesOnAOneMebibyteStack) {
    for (const auto& f : deep_forms()) {
        SCOPED_TRACE(f.what);
        SimMachine machine;
        write_file(machine.root / ".sim/install-delay-ms", "0");
        const DeepFiles deep(machine, f.text(20000));
        on_windows_stack([&] {
            expect_user_rows_unread(deploy::get_manifest());
            const auto written = deploy::write_rustdesk_login("li", "tok-0123456789");
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), "RustDesk 配置读取失败：" + toml_nesting::too_deep_text(3));
            account::logout();
        });
        deep.expect_unchanged();

        Elevated admin;
        int cleaned = -1, set_up = -1;
        on_windows_stack([&] { cleaned = cleanup_rustdesk_mode(false); });
        EXPECT_EQ(cleaned, 0);
        deep.expect_unchanged();
        if (f.what == "a dotted key") {  // one full setup is enough: it installs RustDesk
            on_windows_stack([&] { set_up = setup_rustdesk_mode(); });
            EXPECT_EQ(set_up, 0);
            deep.expect_unchanged_but_rustdesks_own_settings();
        }
    }
}

// The same through the page host and the launcher's own mode runs, 100,000 levels deep.
TEST(DeepRustDeskFiles, TheLauncherAnswersAndRunsItsModesWithThem) {
    const std::string too_deep = toml_nesting::too_deep_text(3);
    for (const auto& f : deep_forms()) {
        SCOPED_TRACE(f.what);
        SimMachine machine;
        write_file(machine.root / ".sim/install-delay-ms", "0");
        StandInServer server(demo_data());
        point_launcher_at(machine, server.port);
        const DeepFiles deep(machine, f.text(100000));
        {
            PageHost host;
            const auto manifest = host.invoke("get_manifest");
            ASSERT_EQ(manifest.status, 200) << manifest.body.substr(0, 200);
            expect_user_rows_unread(manifest.json());

            const auto login = host.invoke("login", R"({"username":"demo","password":"demo1234"})");
            EXPECT_EQ(login.status, 200) << login.body.substr(0, 200);
            EXPECT_EQ(login.json(), "demo");
            EXPECT_EQ(host.invoke("logout").json(), nullptr);
            const std::string log = host.invoke("get_log").json();
            EXPECT_NE(log.find("写 RustDesk_local.toml 失败：RustDesk 配置读取失败：" + too_deep), std::string::npos) << log;
        }
        deep.expect_unchanged();

        Elevated admin;
        EXPECT_EQ(run_bin("quillan-page-host", {"--cleanup-rustdesk"}).exit_code, 0);
        deep.expect_unchanged();
        if (f.what == "a dotted key") {
            EXPECT_EQ(run_bin("quillan-page-host", {"--setup-rustdesk"}).exit_code, 0);
            deep.expect_unchanged_but_rustdesks_own_settings();
        }
    }
}

}  // namespace
