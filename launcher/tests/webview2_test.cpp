// The WebView2 step of start-up on fresh simulated machines with each kind of runtime: what
// the launcher writes into webview2.log, what the registry holds afterwards, which runs of
// the carried bootstrapper happened, and that the bootstrapper's file is gone.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "main/webview2.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using Lines = std::vector<std::string>;

// What the stand-in bootstrapper installs, and the version of the stale records that the
// machine options "stale-user" and "stale-machine" leave.
const std::string NEW = "131.0.2903.112";
const std::string OLD = "118.0.2088.76";
const std::string ID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::string WOW = "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" + ID;
const std::string HKLM = "HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + ID;
const std::string HKCU = "HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + ID;
const std::string HKCU_STATE = "HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + ID;

// A fresh machine laid out with the WebView2 option of sim/machine (QUILLAN_SIM_WEBVIEW2).
struct Machine {
    explicit Machine(const std::string& runtime) {
        setenv("QUILLAN_SIM_WEBVIEW2", runtime.c_str(), 1);
        sim = std::make_unique<SimMachine>();
        unsetenv("QUILLAN_SIM_WEBVIEW2");
    }
    ~Machine() {
        sim.reset();  // restores the environment it found, which held the option
        unsetenv("QUILLAN_SIM_WEBVIEW2");
    }
    fs::path temp() const { return fs::path(sim->env.at("TEMP")) / "VornRemoteSetup"; }
    Lines log() const { return lines(temp() / "webview2.log"); }
    Lines runs() const { return lines(sim->root / ".sim" / "webview2-setup-runs.log"); }

    static Lines lines(const fs::path& file) {
        Lines out;
        std::istringstream in(read_file(file));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    std::unique_ptr<SimMachine> sim;
};


std::string records(const std::vector<std::pair<std::string, std::string>>& rs) {
    std::vector<WebView2Record> list;
    for (const auto& [label, version] : rs) list.push_back({label, version});
    return webview2_records_line(list);
}

const std::string MISSING = "webview2 missing; registry may hold a stale record";
const std::string USER_RUN = "user /silent /install";
const std::string ADMIN_RUN = "admin /silent /install";

TEST(WebView2, StartOfTheLauncherMakesSureOfTheRuntime) {
    struct Case {
        std::string runtime;
        std::vector<std::string> faults;
        Lines log;
        Lines runs;
        std::string wow, hkcu;  // "pv" afterwards under HKLM-WOW and HKCU, "" for none
    };
    const std::string none = records({});
    const std::string user_new = records({{"HKCU", NEW}});
    const Case cases[] = {
        {"machine", {}, {records({{"HKLM-WOW", NEW}}), "webview2 ok"}, {}, NEW, ""},
        {"user", {}, {user_new, "webview2 ok"}, {}, "", NEW},
        {"none", {}, {none, MISSING, "bootstrapper (user) exit: 0", user_new, user_new, "after install, installed = true"},
         {USER_RUN}, "", NEW},
        {"stale-user", {},
         {records({{"HKCU", OLD}}), MISSING, "deleted stale " + HKCU + ": 0", "deleted stale " + HKCU_STATE + ": 0",
          "bootstrapper (user) exit: 0", user_new, user_new, "after install, installed = true"},
         {USER_RUN}, "", NEW},
        // A machine-wide record whose files are gone is left alone.
        {"stale-machine", {},
         {records({{"HKLM-WOW", OLD}}), MISSING, "bootstrapper (user) exit: 0", records({{"HKLM-WOW", OLD}, {"HKCU", NEW}}),
          records({{"HKLM-WOW", OLD}, {"HKCU", NEW}}), "after install, installed = true"},
         {USER_RUN}, OLD, NEW},
        {"files-only", {}, {none, MISSING, "bootstrapper (user) exit: 0", user_new, user_new, "after install, installed = true"},
         {USER_RUN}, "", NEW},
        {"none", {"webview2-user-install-fails"},
         {none, MISSING, "bootstrapper (user) exit: 0", none, "bootstrapper (admin) exit: 0", records({{"HKLM-WOW", NEW}}),
          "after install, installed = true"},
         {USER_RUN, ADMIN_RUN}, NEW, ""},
        {"none", {"webview2-user-install-fails", "decline-elevation"},
         {none, MISSING, "bootstrapper (user) exit: 0", none, "bootstrapper (admin) exit: -1", none,
          "after install, installed = false"},
         {USER_RUN}, "", ""},
        {"stale-user", {"webview2-setup-fails"},
         {records({{"HKCU", OLD}}), MISSING, "deleted stale " + HKCU + ": 0", "deleted stale " + HKCU_STATE + ": 0",
          "bootstrapper (user) exit: 253", none, "bootstrapper (admin) exit: 253", none, "after install, installed = false"},
         {USER_RUN, ADMIN_RUN}, "", ""},
        // reg that cannot read the registry: no record is ever seen, start-up goes on.
        {"machine", {"reg-fails"},
         {none, MISSING, "bootstrapper (user) exit: 0", none, "bootstrapper (admin) exit: 0", none,
          "after install, installed = false"},
         {USER_RUN, ADMIN_RUN}, NEW, NEW},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runtime + " " + testing::PrintToString(c.faults));
        Machine m(c.runtime);
        for (const auto& f : c.faults) m.sim->set_fault(f);
        // Without a display the window cannot be built: start-up has run up to the window.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        EXPECT_EQ(run_bin("quillan", {}).exit_code, 101);

        EXPECT_EQ(m.log(), c.log);
        EXPECT_EQ(m.runs(), c.runs);
        m.sim->set_fault("reg-fails", false);
        EXPECT_EQ(testing_support::registry_data_word(WOW), c.wow);
        EXPECT_EQ(testing_support::registry_data_word(HKCU), c.hkcu);
        EXPECT_EQ(testing_support::registry_data_word(HKCU_STATE), c.hkcu) << "the per-user record comes whole or not at all";
        EXPECT_EQ(testing_support::registry_data_word(HKLM), "");
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(m.temp())) left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"webview2.log"}) << "the bootstrapper's file is gone";
    }
}

TEST(WebView2, AnotherStartAppendsToTheLog) {
    Machine m("none");
    ensure_webview2_runtime();
    ensure_webview2_runtime();
    const Lines log = m.log();
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(Lines(log.end() - 2, log.end()), (Lines{records({{"HKCU", NEW}}), "webview2 ok"}));
    EXPECT_EQ(m.runs(), Lines{USER_RUN});
}

TEST(WebView2, RegistryVersionsTakeOnlyWhatLooksLikeAVersion) {
    Machine m("none");
    struct Case {
        std::vector<std::string> data;  // what reg add gets after /v pv
        std::string version;            // "" for no record
    };
    const Case cases[] = {
        {{"/t", "REG_SZ", "/d", "120.0.2210.91"}, "120.0.2210.91"},
        {{"/t", "REG_SZ", "/d", "beta 1.2"}, "1.2"},
        {{"/t", "REG_SZ", "/d", "0.0.0.0"}, ""},
        {{"/t", "REG_SZ", "/d", "garbage"}, ""},
        {{"/t", "REG_SZ", "/d", ""}, ""},
        {{"/t", "REG_DWORD", "/d", "7"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data));
        Elevated admin;  // records under HKLM are written by an administrator
        for (const auto& key : {WOW, HKLM, HKCU}) {
            std::vector<std::string> args{"add", key, "/v", "pv"};
            args.insert(args.end(), c.data.begin(), c.data.end());
            args.push_back("/f");
            ASSERT_EQ(platform::run_captured("reg", args)->exit_code, 0);
        }
        std::vector<WebView2Record> expected;
        if (!c.version.empty())
            expected = {{"HKLM-WOW", c.version}, {"HKLM", c.version}, {"HKCU", c.version}};
        EXPECT_EQ(webview2_registry_versions(), expected);
    }

    // A reg that fails or cannot be started gives no record either.
    m.sim->set_fault("reg-fails");
    EXPECT_EQ(webview2_registry_versions(), std::vector<WebView2Record>{});
    m.sim->set_fault("reg-fails", false);
    setenv("PATH", (m.sim->dir.path / "empty").c_str(), 1);
    EXPECT_EQ(webview2_registry_versions(), std::vector<WebView2Record>{});
}

TEST(WebView2, VersionIsTheLastWordOfTheOutput) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"\r\nHKEY_CURRENT_USER\\X\r\n    pv    REG_SZ    1.2.3\r\n\r\n", "1.2.3"},
        {"pv REG_SZ 1.2\xE3\x80\x80\r\n", "1.2"},              // an ideographic space is white space
        {"pv REG_SZ 1.2\xFF", "1.2\xEF\xBF\xBD"},               // invalid bytes are replaced
        {"", std::nullopt},
        {"\xE3\x80\x80 \t\r\n", std::nullopt},
        {"pv REG_SZ 0.0.0.0\r\n", std::nullopt},
        {"pv REG_SZ 120\r\n", std::nullopt},
    };
    for (const auto& [output, version] : cases) EXPECT_EQ(webview2_version_from_reg_output(output), version) << output;
}

TEST(WebView2, AVersionThatIsNoPlainFolderNameNeverFindsFiles) {
    Machine m("none");
    const fs::path application = fs::path(m.sim->env.at("ProgramFiles(x86)")) / "Microsoft/EdgeWebView/Application";
    write_file(application.parent_path() / "msedgewebview2.exe", "");
    write_file(application / "msedgewebview2.exe", "");
    for (const std::string& version : {".", "..", "x/..", "..\\x\\.."}) {
        {
            Elevated admin;
            ASSERT_EQ(platform::run_captured("reg", {"add", WOW, "/v", "pv", "/d", version, "/f"})->exit_code, 0);
        }
        EXPECT_FALSE(webview2_installed()) << version;
    }
}

TEST(WebView2, OnlyThePerUserKeysAreEverDeleted) {
    Machine m("stale-user");
    for (const auto& key : {WOW, HKLM}) {
        Elevated admin;
        ASSERT_EQ(platform::run_captured("reg", {"add", key, "/v", "pv", "/d", OLD, "/f"})->exit_code, 0);
    }
    m.sim->set_fault("webview2-setup-fails");
    const fs::path store = m.sim->root / "Windows/System32/config/registry.json";
    auto expected = nlohmann::json::parse(read_file(store));
    auto& edge_update = expected["HKEY_CURRENT_USER"]["keys"]["Software"]["keys"]["Microsoft"]["keys"]["EdgeUpdate"]["keys"];
    ASSERT_EQ(edge_update["Clients"]["keys"].erase(ID), 1u);
    ASSERT_EQ(edge_update["ClientState"]["keys"].erase(ID), 1u);

    ensure_webview2_runtime();
    EXPECT_EQ(nlohmann::json::parse(read_file(store)), expected);
}

TEST(WebView2, ABootstrapperThatCannotBeWrittenEndsTheStep) {
    Machine m("none");
    write_file(m.temp() / "MicrosoftEdgeWebview2Setup.exe" / "in-the-way", "");
    ensure_webview2_runtime();
    EXPECT_EQ(m.log(), (Lines{records({}), MISSING, "cannot write bootstrapper: Is a directory (os error 21)"}));
    EXPECT_EQ(m.runs(), Lines{});
}

TEST(WebView2, ModesNeverReachTheStepAndThePageHostDoes) {
    Machine m("none");
    EXPECT_EQ(run_bin("quillan-page-host", {"--cleanup-rustdesk"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(m.temp() / "webview2.log"));
    EXPECT_EQ(m.runs(), Lines{});

    PageHost host;
    ASSERT_GT(host.port, 0);
    EXPECT_EQ(m.log().size(), 6u);
    EXPECT_EQ(m.runs(), Lines{USER_RUN});
}

TEST(WebView2, OnlyTheElevatedRunIsMarkedElevated) {
    SimMachine machine;
    const std::vector<std::string> check{"-c", "test \"$QUILLAN_SIM_ELEVATED\" = 1"};
    EXPECT_EQ(platform::run_elevated({"sh", check, true}), 0);
    EXPECT_EQ(platform::run_captured("sh", check)->exit_code, 1);
    machine.set_fault("decline-elevation");
    EXPECT_EQ(platform::run_elevated({"sh", check, true}), -1);
}

}  // namespace
