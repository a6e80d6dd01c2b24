// check_update and install_update through the bridge, end to end: a copy of the launcher
// (the page test host, and the window under Xvfb) running from a folder of its own, the
// stand-in HTTPS update site with a test authority, the real tinyproxy as the simulated
// user's proxy, and a manifest signed with a key pair of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <cctype>
#include <regex>
#include <string>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "proxy_process.h"
#include "test_support.h"
#include "update/crypto.h"
#include "update/download.h"
#include "update_site_process.h"
#include "update_test_support.h"

namespace {

// libcurl's failure texts carry the time the attempt took ("after 0 ms", "after 13 ms"),
// which differs between two attempts: compare what the launcher says, not that figure.
std::string without_elapsed_time(std::string text) {
    static const std::regex elapsed(R"(after \d+ ms)");
    return std::regex_replace(text, elapsed, "after … ms");
}

using namespace std::chrono_literals;
using namespace testing_support;
namespace fs = std::filesystem;

const std::string kName = "quillan-0.3.25.exe";
// The "new version": a small program that leaves a mark beside itself with the number of
// arguments it was started with.
const std::string kNewVersion = "#!/bin/sh\necho \"$#\" > \"$0.ran.tmp\" && mv \"$0.ran.tmp\" \"$0.ran\"\n";

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A simulated machine whose launcher looks for updates on the stand-in site, through
// tinyproxy, trusting the test's key; and a folder holding a copy of a launcher executable.
class UpdateWorld : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                 "NO_PROXY"})
            unsetenv(name);
        use_update_site(machine, site, certs.ca());
        change_sim_settings(machine, {{"update_public_key", signer.public_key_hex()}});
        set_user_proxy(proxy.address());
        fs::create_directories(app);
    }

    // Copies the build's executable `name` into the app folder; its path there.
    fs::path install_copy(const std::string& name) {
        const fs::path exe = app / name;
        fs::copy_file(fs::path(QUILLAN_BIN_DIR) / name, exe, fs::copy_options::overwrite_existing);
        return exe;
    }

    // Puts a release on the site: the signed manifest for `version` naming `package` with
    // `digest` (by default the package's own), and the package itself.
    void offer(const std::string& version, const std::string& package, std::string digest = "") {
        if (digest.empty()) digest = update::sha256_hex(package);
        site.put("d/" + kName, package);
        site.put("latest.json", signer.envelope(release_text(version, kName, digest)));
    }

    std::string tunnel() const { return "CONNECT 127.0.0.1:" + std::to_string(site.port) + " "; }

    SimMachine machine;
    TempDir dir;
    UpdateSiteCertificates certs{dir.path / "certs"};
    UpdateSiteProcess site{dir.path / "site", certs.server()};
    ProxyProcess proxy{dir.path / "proxy"};
    UpdateSigner signer;
    fs::path app = dir.path / "app";
};

using UpdateCommands = UpdateWorld;

TEST_F(UpdateCommands, CheckOffersTheSignedVersionAndInstallReplacesTheLauncherAndEndsIt) {
    const fs::path exe = install_copy("quillan-page-host");
    const std::string launcher = read_file(exe);
    offer("0.3.25", kNewVersion);
    {
        PageHost host(exe.string());
        auto check = host.invoke("check_update");
        EXPECT_EQ(check.status, 200);
        EXPECT_EQ(check.body, R"({"version":"0.3.25","newer":true})");
        EXPECT_NE(proxy.log().find(tunnel()), std::string::npos) << proxy.log();

        host.invoke("install_update");  // the launcher ends before it could answer
        EXPECT_EQ(host.wait_exit(20s), 0);
    }
    ASSERT_TRUE(eventually([&] { return fs::exists(app / "quillan-page-host.ran"); })) << "the new version did not run";
    EXPECT_EQ(read_file(app / "quillan-page-host.ran"), "0\n") << "started with no arguments";
    EXPECT_EQ(read_file(exe), kNewVersion);
    EXPECT_TRUE(read_file(app / "quillan-page-host.old") == launcher) << "the previous executable is kept";
    EXPECT_EQ(names_in(app), (std::set<std::string>{"quillan-page-host", "quillan-page-host.old",
                                                    "quillan-page-host.ran"}));
    EXPECT_NE(site.requests().find("GET /d/" + kName + " 200"), std::string::npos) << site.requests();
    std::size_t tunnels = 0;
    for (auto at = proxy.log().find(tunnel()); at != std::string::npos; at = proxy.log().find(tunnel(), at + 1)) ++tunnels;
    EXPECT_EQ(tunnels, 3u) << "manifest, manifest again and package, each through the proxy";

    // The new version (a launcher again) deletes the previous executable at its first check.
    fs::remove(app / "quillan-page-host.ran");
    install_copy("quillan-page-host");
    PageHost next(exe.string());
    EXPECT_EQ(next.invoke("check_update").body, R"({"version":"0.3.25","newer":true})");
    EXPECT_EQ(names_in(app), std::set<std::string>{"quillan-page-host"});
}

TEST_F(UpdateCommands, EveryFailureAnswersItsTextAndLeavesTheLauncherInPlace) {
    const fs::path exe = install_copy("quillan-page-host");
    const std::string launcher = read_file(exe);
    PageHost host(exe.string());
    const auto error_of = [&](const std::string& command) {
        auto answer = host.invoke(command);
        EXPECT_EQ(answer.status, 400) << command << ": " << answer.body;
        return answer.json().is_string() ? answer.json().get<std::string>() : answer.body;
    };
    const auto launcher_untouched = [&](const std::set<std::string>& names) {
        EXPECT_TRUE(read_file(exe) == launcher);
        EXPECT_EQ(names_in(app), names);
    };
    const std::set<std::string> alone = {"quillan-page-host"};
    UpdateSigner stranger;

    // Manifest faults: both commands answer the same text.
    struct ManifestCase {
        std::string what;
        std::string latest;  // empty: no latest.json on the site
        std::string text;    // empty: the download's own text
    };
    const std::string release = release_text("0.3.25", kName, update::sha256_hex(kNewVersion));
    std::string utf16 = "\xFF\xFE";
    for (char c : signer.envelope(release)) utf16 += std::string{c, '\0'};
    const std::vector<ManifestCase> manifests = {
        {"no manifest on the site", "", ""},
        {"manifest in UTF-16", utf16, "更新信息读不出来"},
        {"manifest signed by another key", stranger.envelope(release), "更新信息校验不通过"},
        {"manifest whose version is a number", signer.envelope(R"({"version":0.325,"files":{}})"), "更新信息校验不通过"},
        {"manifest nested 100000 levels deep",
         R"({"deep":)" + std::string(100000, '[') + std::string(100000, ']') + "," + signer.envelope(release).substr(1),
         "更新信息校验不通过"},
    };
    site.put("d/" + kName, kNewVersion);
    for (const auto& c : manifests) {
        fs::remove(site.root / "latest.json");
        if (!c.latest.empty()) site.put("latest.json", c.latest);
        std::string expected = c.text;
        if (expected.empty()) {
            auto direct = update::download_with_system_proxy("latest.json", update::MANIFEST_TIMEOUT_SECS);
            ASSERT_FALSE(direct.ok());
            expected = direct.error();
            EXPECT_EQ(expected.rfind("下载失败：", 0), 0u) << expected;
        }
        EXPECT_EQ(without_elapsed_time(error_of("check_update")), without_elapsed_time(expected)) << c.what;
        EXPECT_EQ(without_elapsed_time(error_of("install_update")), without_elapsed_time(expected)) << c.what;
        launcher_untouched(alone);
    }
    EXPECT_EQ(site.requests().find("GET /d/"), std::string::npos) << "no package fetched for a bad manifest";

    // Proxy faults: a proxy address the client refuses (its own text, unprefixed) and a
    // proxy that is not running ("下载失败：…"), unchanged through both commands.
    site.put("latest.json", signer.envelope(release));
    for (const std::string server : {"https=", "127.0.0.1:1"}) {
        set_user_proxy(server);
        auto direct = update::download_with_system_proxy("latest.json", update::MANIFEST_TIMEOUT_SECS);
        ASSERT_FALSE(direct.ok()) << server;
        EXPECT_EQ(without_elapsed_time(error_of("check_update")), without_elapsed_time(direct.error())) << server;
        EXPECT_EQ(without_elapsed_time(error_of("install_update")), without_elapsed_time(direct.error())) << server;
        launcher_untouched(alone);
    }
    set_user_proxy(proxy.address());

    // The same version, or an older one: offered as not newer, never installed.
    for (const std::string version : {"0.3.24", "0.3.3", "0.3.24-beta"}) {
        offer(version, kNewVersion);
        EXPECT_EQ(host.invoke("check_update").body, R"({"version":")" + version + R"(","newer":false})");
        EXPECT_EQ(error_of("install_update"), "已经是最新版本") << version;
        launcher_untouched(alone);
    }
    site.put("latest.json", signer.envelope(R"({"version":"0.3.25","files":{"macos":{"name":"m","sha256":"0"}}})"));
    EXPECT_EQ(error_of("install_update"), "这个版本没有适合本机的安装包");
    EXPECT_EQ(site.requests().find("GET /d/"), std::string::npos) << "no package fetched when none is installed";

    // Package download faults: the download's text, unchanged.
    offer("0.3.25", kNewVersion);
    for (nlohmann::json fault : {nlohmann::json{{"mode", "status"}, {"status", 404}},
                                 nlohmann::json{{"mode", "break_off"}}}) {
        fault["paths"] = {"/d/" + kName};
        site.set_faults(fault);
        auto direct = update::download_with_system_proxy("d/" + kName, update::PACKAGE_TIMEOUT_SECS);
        ASSERT_FALSE(direct.ok()) << fault;
        EXPECT_EQ(without_elapsed_time(error_of("install_update")), without_elapsed_time(direct.error())) << fault;
        launcher_untouched(alone);
    }
    // A redirect is not followed: its body is not the package.
    site.set_faults({{"mode", "redirect"}, {"location", "/d/" + kName}, {"paths", {"/d/" + kName}}});
    EXPECT_EQ(error_of("install_update"), "下载的文件不完整，请再试一次");
    site.set_faults({{"mode", "none"}});

    // A digest in capitals never matches, although the package is right.
    std::string upper = update::sha256_hex(kNewVersion);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    offer("0.3.25", kNewVersion, upper);
    EXPECT_EQ(error_of("install_update"), "下载的文件不完整，请再试一次");
    launcher_untouched(alone);

    // The folder refuses the new file: nothing changes.
    offer("0.3.25", kNewVersion);
    fs::create_directories(app / "quillan-page-host.new" / "in-the-way");
    EXPECT_EQ(error_of("install_update"), "写不进程序所在的文件夹：Is a directory (os error 21)");
    launcher_untouched({"quillan-page-host", "quillan-page-host.new"});
    fs::remove_all(app / "quillan-page-host.new");

    // The running executable cannot be moved aside: it stays, the new file stays beside it.
    fs::create_directories(app / "quillan-page-host.old" / "in-the-way");
    EXPECT_EQ(error_of("install_update"), "替换失败：Is a directory (os error 21)");
    launcher_untouched({"quillan-page-host", "quillan-page-host.new", "quillan-page-host.old"});
    EXPECT_EQ(read_file(app / "quillan-page-host.new"), kNewVersion);
    fs::remove_all(app / "quillan-page-host.old");

    // A new version that cannot start stays installed; the running launcher goes on.
    offer("0.3.25", "this is no program\n");
    EXPECT_EQ(error_of("install_update"), "新版启动失败：Exec format error (os error 8)");
    EXPECT_EQ(read_file(exe), "this is no program\n");
    EXPECT_TRUE(read_file(app / "quillan-page-host.old") == launcher);
    EXPECT_EQ(names_in(app), (std::set<std::string>{"quillan-page-host", "quillan-page-host.old"}));
    EXPECT_EQ(host.wait_exit(500ms), -1) << "the launcher keeps running";
    EXPECT_EQ(host.invoke("app_info").status, 200);
}

// The window: the same check and installation from a page's script, and the window's
// process ends with 0.
TEST_F(UpdateCommands, TheWindowInstallsAndEndsWithZero) {
    if (!fs::exists(fs::path(QUILLAN_BIN_DIR) / "quillan")) GTEST_SKIP() << "built without the window";
    for (const char* tool : {"/usr/bin/Xvfb"})
        if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    const fs::path exe = install_copy("quillan");
    offer("0.3.25", kNewVersion);
    // The page's preparation would start a second, elevated run; it is declined at once.
    machine.set_fault("decline-elevation");

    int display_pipe[2];
    ASSERT_EQ(pipe(display_pipe), 0);
    const pid_t xvfb = fork();
    if (xvfb == 0) {
        close(display_pipe[0]);
        const std::string fd = std::to_string(display_pipe[1]);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
              "-noreset", nullptr);  // a restarted launcher must not meet a display in its reset
        _exit(127);
    }
    close(display_pipe[1]);
    std::string display;
    char c;
    while (read(display_pipe[0], &c, 1) == 1 && c != '\n') display.push_back(c);
    close(display_pipe[0]);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";

    const fs::path probe_out = dir.path / "probe.txt";
    setenv("DISPLAY", (":" + display).c_str(), 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("QUILLAN_WINDOW_PROBE_OUT", probe_out.c_str(), 1);
    unsetenv("QUILLAN_WINDOW_PROBE_EXIT");
    // The probe answers the check, then asks for the installation once its answer is out.
    setenv("QUILLAN_WINDOW_PROBE",
           "const offer = await window.quillan.invoke('check_update');"
           "setTimeout(() => window.quillan.invoke('install_update'), 500);"
           "return JSON.stringify(offer);",
           1);
    const pid_t window = fork();
    if (window == 0) {
        setsid();
        execl(exe.c_str(), "quillan", nullptr);
        _exit(127);
    }
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 1200 && !ended; ++i) {  // up to two minutes
        ended = waitpid(window, &status, WNOHANG) == window;
        if (!ended) std::this_thread::sleep_for(100ms);
    }
    if (!ended) {
        kill(-window, SIGKILL);
        waitpid(window, &status, 0);
    }
    // The web view's helper processes share the window's process group.
    kill(-window, SIGKILL);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);

    ASSERT_TRUE(ended) << "the window did not end; probe: " << read_file(probe_out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    // The answer as the page holds it, as text: an object handed back to this side travels
    // through WebKit's own copy, which does not keep the order of its keys.
    EXPECT_NE(read_file(probe_out).find(R"("{\"version\":\"0.3.25\",\"newer\":true}")"), std::string::npos)
        << read_file(probe_out);
    ASSERT_TRUE(eventually([&] { return fs::exists(app / "quillan.ran"); })) << "the new version did not run";
    EXPECT_EQ(read_file(app / "quillan.ran"), "0\n");
    EXPECT_EQ(read_file(exe), kNewVersion);
    EXPECT_TRUE(fs::exists(app / "quillan.old"));
}

}  // namespace
