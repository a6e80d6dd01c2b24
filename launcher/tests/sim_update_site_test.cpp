// The stand-in update site, driven over TLS with its own test authority: it serves only
// latest.json and d/<name> (never its switch file or its log, never a path out of d/), and
// a switch file it cannot read means no fault. The faults themselves are checked through
// the launcher's downloads (update_download_test.cpp).
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "test_support.h"
#include "update_site_process.h"

namespace {

using namespace testing_support;

TEST(SimUpdateSite, ServesTheManifestAndPackagesAndNothingElse) {
    TempDir dir;
    UpdateSiteCertificates certs(dir.path / "certs");
    UpdateSiteProcess site(dir.path / "site", certs.server());
    site.put("latest.json", "{}");
    site.put("d/a.exe", std::string("MZ\0\x01", 4));
    write_file(dir.path / "secret.txt", "outside");
    site.set_faults({{"mode", "none"}});

    httplib::SSLClient client("127.0.0.1", site.port);
    client.set_ca_cert_path(certs.ca().c_str());
    client.enable_server_certificate_verification(true);
    const std::pair<std::string, int> cases[] = {
        {"/latest.json", 200}, {"/d/a.exe", 200},      {"/d/b.exe", 404},          {"/faults.json", 404},
        {"/site.log", 404},    {"/d/..", 404},         {"/d/%2E%2E", 404},         {"/d/..%2Fsecret.txt", 404},
        {"/d/", 404},          {"/d/a.exe/x", 404},    {"/", 404},
    };
    for (const auto& [path, status] : cases) {
        auto res = client.Get(path.c_str());
        ASSERT_TRUE(res) << path << ": " << httplib::to_string(res.error());
        EXPECT_EQ(res->status, status) << path;
    }
    auto package = client.Get("/d/a.exe");
    ASSERT_TRUE(package);
    EXPECT_EQ(package->body, std::string("MZ\0\x01", 4));

    // A switch file that is not valid is ignored (and said so in the log).
    write_file(site.root / "faults.json", R"({"mode":"status","status":200})");
    auto ignored = client.Get("/latest.json");
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->status, 200);
    EXPECT_NE(site.requests().find("faults file ignored: status must be a number from 400 to 599"), std::string::npos);

    // The switch covers only its paths.
    site.set_faults({{"mode", "status"}, {"status", 503}, {"paths", {"/d/a.exe"}}});
    EXPECT_EQ(client.Get("/latest.json")->status, 200);
    EXPECT_EQ(client.Get("/d/a.exe")->status, 503);
}

}  // namespace
