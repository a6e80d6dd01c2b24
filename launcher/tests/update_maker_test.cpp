// The maker's tool: a key pair, and a signed "latest.json" that the launcher's reader
// accepts with the built-in public key set to the printed one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "test_support.h"
#include "update/crypto.h"
#include "update/manifest.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::run_bin;
using testing_support::TempDir;
using testing_support::write_file;

TEST(UpdateMaker, KeyPairAndSignedManifestReadByTheLauncher) {
    TempDir dir;
    const fs::path secret = dir.path / "update-secret.key";
    auto keygen = run_bin("quillan-update-maker", {"keygen", secret.string()});
    ASSERT_EQ(keygen.exit_code, 0) << keygen.err;
    ASSERT_EQ(keygen.out.size(), 65u) << keygen.out;
    const std::string public_key = keygen.out.substr(0, 64);
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(secret).find(public_key), std::string::npos) << "the file holds the secret, not the public key";

    const std::string package = std::string("MZ new launcher\0\x01\x02", 20);
    write_file(dir.path / "quillan-0.3.25.exe", package);
    const fs::path manifest = dir.path / "latest.json";
    auto sign = run_bin("quillan-update-maker", {"sign", secret.string(), (dir.path / "quillan-0.3.25.exe").string(),
                                                 "0.3.25", manifest.string()});
    ASSERT_EQ(sign.exit_code, 0) << sign.err;

    auto release = update::read_signed_release(read_file(manifest), public_key);
    ASSERT_TRUE(release) << release.error();
    EXPECT_EQ(release->version, "0.3.25");
    ASSERT_TRUE(release->files.count("windows"));
    EXPECT_EQ(release->files.at("windows").name, "quillan-0.3.25.exe");
    EXPECT_EQ(release->files.at("windows").sha256, update::sha256_hex(package));

    // Signing again replaces the manifest in one step: a site that opened the old one before
    // still reads it whole, and the next request gets the new one.
    std::ifstream serving(manifest, std::ios::binary);
    auto again = run_bin("quillan-update-maker", {"sign", secret.string(), (dir.path / "quillan-0.3.25.exe").string(),
                                                  "0.3.26", manifest.string()});
    ASSERT_EQ(again.exit_code, 0) << again.err;
    const std::string served{std::istreambuf_iterator<char>(serving), std::istreambuf_iterator<char>()};
    auto old_release = update::read_signed_release(served, public_key);
    ASSERT_TRUE(old_release) << old_release.error();
    EXPECT_EQ(old_release->version, "0.3.25");
    auto new_release = update::read_signed_release(read_file(manifest), public_key);
    ASSERT_TRUE(new_release) << new_release.error();
    EXPECT_EQ(new_release->version, "0.3.26");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 3) << "nothing else is left";

    // A second key pair does not verify the first one's manifest.
    auto other = run_bin("quillan-update-maker", {"keygen", (dir.path / "other.key").string()});
    ASSERT_EQ(other.exit_code, 0);
    EXPECT_FALSE(update::read_signed_release(read_file(manifest), other.out.substr(0, 64)));
}

TEST(UpdateMaker, RefusesWhatWouldLoseAKeyOrMakeAnOddManifest) {
    TempDir dir;
    const fs::path secret = dir.path / "secret.key";
    ASSERT_EQ(run_bin("quillan-update-maker", {"keygen", secret.string()}).exit_code, 0);
    const std::string key_text = read_file(secret);
    EXPECT_EQ(run_bin("quillan-update-maker", {"keygen", secret.string()}).exit_code, 1);
    EXPECT_EQ(read_file(secret), key_text) << "an existing key is never overwritten";

    write_file(dir.path / "good.exe", "x");
    write_file(dir.path / "bad name.exe", "x");
    write_file(dir.path / "not-a-key", "hello");
    const auto sign = [&](const std::string& key, const std::string& package, const std::string& version) {
        return run_bin("quillan-update-maker", {"sign", key, (dir.path / package).string(), version,
                                                (dir.path / "latest.json").string()}).exit_code;
    };
    EXPECT_EQ(sign(secret.string(), "good.exe", "0.3.25-beta"), 1);
    EXPECT_EQ(sign(secret.string(), "good.exe", "0..3"), 1);
    EXPECT_EQ(sign(secret.string(), "good.exe", ""), 1);
    EXPECT_EQ(sign(secret.string(), "bad name.exe", "0.3.25"), 1);
    EXPECT_EQ(sign(secret.string(), "missing.exe", "0.3.25"), 1);
    EXPECT_EQ(sign((dir.path / "not-a-key").string(), "good.exe", "0.3.25"), 1);
    EXPECT_FALSE(fs::exists(dir.path / "latest.json"));
    EXPECT_EQ(run_bin("quillan-update-maker", {}).exit_code, 2);
}

}  // namespace
