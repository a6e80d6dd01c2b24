// The stand-in WebView2 bootstrapper (sim/webview2_setup): what it accepts, where it puts the
// runtime as the user and elevated, and that the launcher carries it.
#include <gtest/gtest.h>

#include <sstream>

#include "deploy/payload.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using namespace testing_support;

const std::string VERSION = "131.0.2903.112";
const std::string ID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";


// The machine starts with the machine-wide runtime only, so any per-user folder or HKCU entry
// found later must come from a setup run in this test.
TEST(SimWebView2Setup, InstallsPerUserOrMachineWideAndRefusesOtherArguments) {
    SimMachine machine;  // comes with the machine-wide runtime
    const std::string setup = QUILLAN_BIN_DIR "/sim/MicrosoftEdgeWebview2Setup.exe";
    const fs::path per_user = fs::path(machine.env.at("LOCALAPPDATA")) / "Microsoft/EdgeWebView/Application" / VERSION;
    const fs::path machine_wide =
        fs::path(machine.env.at("ProgramFiles(x86)")) / "Microsoft/EdgeWebView/Application" / VERSION;
    EXPECT_TRUE(fs::exists(machine_wide / "msedgewebview2.exe"));
    EXPECT_EQ(testing_support::registry_data_word("HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" + ID), VERSION);

    // Each list breaks the rule in one way: a word is missing, a third word is added, or the words
    // start with dashes. All must end with 1 and name the simulated machine on stderr.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {}, {"/silent"}, {"/install"}, {"/silent", "/install", "/x"}, {"--silent", "--install"}}) {
        auto run = platform::run_captured(setup, args);
        EXPECT_EQ(run->exit_code, 1) << testing::PrintToString(args);
        EXPECT_NE(run->err.find("(simulated machine)"), std::string::npos);
    }
    // The refused runs left nothing behind, so the folder checked below comes from the accepted
    // run.
    EXPECT_FALSE(fs::exists(per_user));

    // Reversed order and mixed case are accepted. No Elevated object is held here, so the runtime
    // goes to LOCALAPPDATA and HKCU.
    ASSERT_EQ(platform::run_captured(setup, {"/INSTALL", "/Silent"})->exit_code, 0);
    EXPECT_TRUE(fs::exists(per_user / "msedgewebview2.exe"));
    EXPECT_EQ(testing_support::registry_data_word("HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + ID), VERSION);
    EXPECT_EQ(testing_support::registry_data_word("HKCU\\SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + ID), VERSION);

    // Outside a simulated machine it does nothing.
    unsetenv("SystemRoot");
    // The same two words that installed above now give 1.
    EXPECT_EQ(platform::run_captured(setup, {"/silent", "/install"})->exit_code, 1);
}

#ifdef QUILLAN_WEBVIEW2_PAYLOAD_FILE
// The whole content is compared, so a truncated payload fails too.
TEST(Payload, CarriesTheConfiguredWebView2Bootstrapper) {
    auto carried = payload::webview2_bootstrapper();
    EXPECT_GT(carried.size(), 0u);
    EXPECT_TRUE(carried == read_file(QUILLAN_WEBVIEW2_PAYLOAD_FILE));
}
#endif

}  // namespace
