// Downloads from the update site: the stand-in HTTPS site with a test authority, the real
// tinyproxy, the user's proxy read through the reg stand-in of a simulated machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>

#include "proxy_process.h"
#include "test_support.h"
#include "update/download.h"
#include "update_site_process.h"

namespace {

using nlohmann::json;
using namespace testing_support;
using update::download_with_system_proxy;
using update::MANIFEST_TIMEOUT_SECS;
using update::PACKAGE_TIMEOUT_SECS;

const std::string kPackage = "d/quillan-0.3.25.exe";

// A megabyte holding every byte value, so nothing on the way can pass for text handling.
std::string package_bytes() {
    std::string bytes(1 << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class UpdateDownload : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests decide the proxy; none comes from the environment they were started in.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                 "NO_PROXY"}) {
            unsetenv(name);
        }
        site.put("latest.json", manifest);
        site.put(kPackage, package);
        use_update_site(machine, site, certs.ca());
    }

    SimMachine machine;
    TempDir dir;
    UpdateSiteCertificates certs{dir.path / "certs"};
    UpdateSiteProcess site{dir.path / "site", certs.server()};
    const std::string manifest = R"({"payload":"{\"version\":\"0.3.25\"}","sig":"00"})";
    const std::string package = package_bytes();
};

TEST_F(UpdateDownload, FetchesTheManifestAndThePackageThroughTheUsersProxy) {
    ProxyProcess proxy(dir.path / "proxy");
    // The user's proxy serves every address, also those the environment would exempt.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(site.port) + " ";
    const std::string forms[] = {
        proxy.address(),
        "http://" + proxy.address(),
        "http=127.0.0.1:1;https=" + proxy.address() + ";ftp=127.0.0.1:1",
    };
    std::size_t tunnels = 0;
    for (const auto& form : forms) {
        set_user_proxy(form);
        auto manifest_bytes = download_with_system_proxy("latest.json", MANIFEST_TIMEOUT_SECS);
        ASSERT_TRUE(manifest_bytes.ok()) << form << ": " << manifest_bytes.error();
        EXPECT_EQ(*manifest_bytes, manifest);
        auto package_download = download_with_system_proxy(kPackage, PACKAGE_TIMEOUT_SECS);
        ASSERT_TRUE(package_download.ok()) << form << ": " << package_download.error();
        EXPECT_TRUE(*package_download == package) << form;
        // One new connection per download, each through the proxy.
        tunnels += 2;
        EXPECT_EQ(count_of(proxy.log(), tunnel), tunnels) << form << "\n" << proxy.log();
    }
}

TEST_F(UpdateDownload, DownloadsAtTheSameTimeDoNotMeet) {
    ProxyProcess proxy(dir.path / "proxy");
    set_user_proxy(proxy.address());
    site.set_faults({{"mode", "status"}, {"status", 503}, {"paths", {"/latest.json"}}});
    auto fetch = [](const std::string& path) { return download_with_system_proxy(path, PACKAGE_TIMEOUT_SECS); };
    std::vector<std::future<Result<std::string>>> runs;
    for (int i = 0; i < 4; ++i) runs.push_back(std::async(std::launch::async, fetch, i % 2 ? "latest.json" : kPackage));
    for (int i = 0; i < 4; ++i) {
        auto result = runs[i].get();
        if (i % 2) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error(), "下载失败：HTTP response code said error → The requested URL returned error: 503");
        } else {
            ASSERT_TRUE(result.ok()) << result.error();
            EXPECT_TRUE(*result == package);
        }
    }
}

TEST_F(UpdateDownload, GoesDirectWhenTheProxyIsOffOrCannotBeRead) {
    set_user_proxy("127.0.0.1:1");
    switch_user_proxy_off();
    auto direct = download_with_system_proxy("latest.json", MANIFEST_TIMEOUT_SECS);
    ASSERT_TRUE(direct.ok()) << direct.error();
    EXPECT_EQ(*direct, manifest);

    // Switched on, but reg cannot be started: no proxy of the launcher's own.
    set_user_proxy("127.0.0.1:1");
    setenv("PATH", (dir.path / "no-tools").c_str(), 1);
    auto without_reg = download_with_system_proxy("latest.json", MANIFEST_TIMEOUT_SECS);
    ASSERT_TRUE(without_reg.ok()) << without_reg.error();
    EXPECT_EQ(*without_reg, manifest);
}

struct SiteCase {
    json faults;
    std::string path;
    std::uint64_t limit_secs;
    bool ok;
    std::string text;  // the body, or the error text (its start, when `whole` is false)
    bool whole = true;
};

TEST_F(UpdateDownload, EachAnswerOfTheSiteGivesItsResult) {
    const std::string timed_out = "Timeout was reached → Operation timed out after ";
    const SiteCase cases[] = {
        {{{"mode", "status"}, {"status", 404}}, "latest.json", 15, false,
         "下载失败：HTTP response code said error → The requested URL returned error: 404"},
        {{{"mode", "status"}, {"status", 503}}, kPackage, 15, false,
         "下载失败：HTTP response code said error → The requested URL returned error: 503"},
        {{{"mode", "none"}}, "d/missing.exe", 15, false,
         "下载失败：HTTP response code said error → The requested URL returned error: 404"},
        // An empty reply counts; a redirect is not followed, its own body is the result.
        {{{"mode", "no_content"}}, "latest.json", 15, true, ""},
        {{{"mode", "redirect"}, {"location", "/latest.json"}}, kPackage, 15, true, "redirected\n"},
        // No reply before the time limit; a body that breaks off; one that outlasts the limit.
        // The latter's limit leaves room for the TLS handshake and the first bytes on a busy
        // machine: a limit that ran out before them would make it a failed download.
        {{{"mode", "stall"}, {"seconds", 30}}, "latest.json", 1, false, "下载失败：" + timed_out, false},
        {{{"mode", "break_off"}}, kPackage, 15, false,
         "下载中断：Transferred a partial file → transfer closed with 524288 bytes remaining to read"},
        {{{"mode", "slow"}, {"seconds", 20}}, kPackage, 5, false, "下载中断：" + timed_out, false},
        {{{"mode", "endless"}}, "latest.json", 5, false, "下载中断：" + timed_out, false},
    };
    for (const auto& c : cases) {
        site.set_faults(c.faults);
        auto result = download_with_system_proxy(c.path, c.limit_secs);
        const std::string label = c.faults.dump() + " " + c.path;
        ASSERT_EQ(result.ok(), c.ok) << label << ": " << (result.ok() ? "ok" : result.error());
        const std::string& got = c.ok ? *result : result.error();
        if (c.whole) EXPECT_EQ(got, c.text) << label;
        else EXPECT_EQ(got.substr(0, c.text.size()), c.text) << label << ": " << got;
    }
}

TEST_F(UpdateDownload, RefusesASiteItsAuthoritiesDoNotVouchFor) {
    const std::string untrusted =
        "下载失败：SSL peer certificate or SSH remote key was not OK → SSL certificate problem: ";
    UpdateSiteProcess expired(dir.path / "expired-site", certs.expired());
    UpdateSiteProcess foreign(dir.path / "foreign-site", certs.other());
    expired.put("latest.json", manifest);
    foreign.put("latest.json", manifest);

    use_update_site(machine, expired, certs.ca());
    auto from_expired = download_with_system_proxy("latest.json", MANIFEST_TIMEOUT_SECS);
    ASSERT_FALSE(from_expired.ok());
    EXPECT_EQ(from_expired.error(), untrusted + "certificate has expired");

    use_update_site(machine, foreign, certs.ca());
    auto from_foreign = download_with_system_proxy("latest.json", MANIFEST_TIMEOUT_SECS);
    ASSERT_FALSE(from_foreign.ok());
    EXPECT_EQ(from_foreign.error(), untrusted + "unable to get local issuer certificate");

    // The test authority is trusted only through the machine's update_ca_file.
    change_sim_settings(machine, {{"update_base", site.base()}, {"update_ca_file", nullptr}});
    auto unvouched = download_with_system_proxy("latest.json", MANIFEST_TIMEOUT_SECS);
    ASSERT_FALSE(unvouched.ok());
    EXPECT_EQ(unvouched.error(), untrusted + "unable to get local issuer certificate");
}

TEST_F(UpdateDownload, FailsWhenTheProxyRefusesIsGoneOrIsNotAnAddress) {
    {
        ProxyProcess refusing(dir.path / "refusing", {.refuse_tunnels = true});
        set_user_proxy(refusing.address());
        auto refused = download_with_system_proxy("latest.json", MANIFEST_TIMEOUT_SECS);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "下载失败：Failure when receiving data from the peer → CONNECT tunnel failed, response 403");
        EXPECT_NE(refusing.log().find("CONNECT 127.0.0.1:" + std::to_string(site.port)), std::string::npos);
    }
    {
        ProxyProcess gone(dir.path / "gone");
        set_user_proxy(gone.address());
        gone.stop();
        auto unreachable = download_with_system_proxy("latest.json", MANIFEST_TIMEOUT_SECS);
        ASSERT_FALSE(unreachable.ok());
        const std::string start =
            "下载失败：Couldn't connect to server → Failed to connect to 127.0.0.1 port " + std::to_string(gone.port);
        EXPECT_EQ(unreachable.error().substr(0, start.size()), start) << unreachable.error();
    }
    // "https=" with nothing behind it gives "http://", which the client refuses at once; the
    // download is not tried without the proxy.
    set_user_proxy("http=127.0.0.1:1;https=");
    auto not_an_address = download_with_system_proxy("latest.json", MANIFEST_TIMEOUT_SECS);
    ASSERT_FALSE(not_an_address.ok());
    EXPECT_EQ(not_an_address.error(), "No host part in the URL");
    EXPECT_EQ(site.requests().find("GET /latest.json"), std::string::npos) << site.requests();
}

}  // namespace
