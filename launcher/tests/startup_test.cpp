// Which kind of run the command line selects, seen from the outside.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace testing_support;

TEST(Startup, SetupWordWinsWhereverItStands) {
    SimMachine machine;
    // A temporary folder that cannot hold the installer makes the setup end at once with 2.
    write_file(machine.dir.path / "not-a-folder", "");
    setenv("TEMP", (machine.dir.path / "not-a-folder").c_str(), 1);
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--setup-rustdesk"}, {"--setup-rustdesk", "--cleanup-rustdesk"}, {"--cleanup-rustdesk", "--setup-rustdesk"}}) {
        auto run = run_bin("quillan-page-host", args);
        EXPECT_EQ(run.exit_code, 2) << testing::PrintToString(args);
        EXPECT_EQ(run.out, "") << "a mode run opens nothing";
    }
}

TEST(Startup, CleanupUninstallsOnlyWithTheUninstallWord) {
    SimMachine machine;
    Elevated admin;  // the mode runs elevated, as run_elevated starts it
    const fs::path service_rustdesk = machine.root / "Windows/ServiceProfiles/LocalService/AppData/Roaming/RustDesk";
    struct Case { std::vector<std::string> args; bool uninstalls; };
    const Case cases[] = {
        {{"--cleanup-rustdesk"}, false},
        {{"uninstall", "--cleanup-rustdesk"}, true},
        {{"--cleanup-rustdesk", "x", "uninstall"}, true},
    };
    for (const auto& c : cases) {
        write_file(service_rustdesk / "config" / "RustDesk2.toml", "[options]\n");
        auto run = run_bin("quillan-page-host", c.args);
        EXPECT_EQ(run.exit_code, 0) << testing::PrintToString(c.args);
        EXPECT_EQ(run.out, "");
        // Uninstalling removes the service profile's RustDesk folder; a plain cleanup keeps it.
        EXPECT_EQ(fs::exists(service_rustdesk), !c.uninstalls) << testing::PrintToString(c.args);
    }
}

TEST(Startup, OtherWordsAreIgnoredAndTheWindowedRunStarts) {
    SimMachine machine;
    // Without a display the window cannot be built: that is the windowed run.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"uninstall"}, {"--Setup-Rustdesk"}, {"--setup-rustdesk=1"}, {"-setup-rustdesk"}, {"--cleanup-rustdesk "}}) {
        auto run = run_bin("quillan", args);
        EXPECT_EQ(run.exit_code, 101) << testing::PrintToString(args);
        EXPECT_TRUE(run.err.starts_with("failed to start the launcher: ")) << run.err;
    }
}

}  // namespace
