// Which kind of run the command line selects, seen from the outside.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace testing_support;

// Until RustDesk is carried, the setup mode ends with 2 and the cleanup mode with 6.
constexpr int SETUP = 2, CLEANUP = 6;

TEST(Startup, ModeWordsSelectTheElevatedModes) {
    SimMachine machine;
    struct Case { std::vector<std::string> args; int code; };
    const Case cases[] = {
        {{"--setup-rustdesk"}, SETUP},
        {{"--setup-rustdesk", "--cleanup-rustdesk"}, SETUP},
        {{"--cleanup-rustdesk", "--setup-rustdesk"}, SETUP},
        {{"--cleanup-rustdesk"}, CLEANUP},
        {{"uninstall", "--cleanup-rustdesk"}, CLEANUP},
        {{"--cleanup-rustdesk", "x", "uninstall"}, CLEANUP},
    };
    for (const auto& c : cases) {
        auto run = run_bin("quillan-page-host", c.args);
        EXPECT_EQ(run.exit_code, c.code) << testing::PrintToString(c.args);
        EXPECT_EQ(run.out, "") << "a mode run opens nothing";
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
