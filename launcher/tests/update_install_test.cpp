// Which package an installation takes, and the digest check before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"
#include "update/crypto.h"
#include "update/install.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(PackageToInstall, OnlyANewerReleasesWindowsPackage) {
    const update::Asset win{"w.exe", "d"};
    struct Case {
        update::Release release;
        std::string answer;  // the package's name, or the error text
    };
    const std::vector<Case> cases = {
        {{"0.3.25", {{"windows", win}}}, "w.exe"},
        {{"0.3.25", {{"linux", {"l", "d"}}, {"windows", win}}}, "w.exe"},
        {{"0.3.24", {{"windows", win}}}, update::ALREADY_NEWEST},
        {{"0.3.3", {{"windows", win}}}, update::ALREADY_NEWEST},
        {{"garbled", {{"windows", win}}}, update::ALREADY_NEWEST},
        {{"0.3.24", {}}, update::ALREADY_NEWEST},
        {{"0.3.25", {}}, update::NO_PACKAGE_FOR_THIS_COMPUTER},
        {{"0.3.25", {{"Windows", win}}}, update::NO_PACKAGE_FOR_THIS_COMPUTER},
        {{"0.3.25", {{"macos", win}}}, update::NO_PACKAGE_FOR_THIS_COMPUTER},
    };
    for (const auto& c : cases) {
        auto asset = update::package_to_install(c.release);
        EXPECT_EQ(asset ? asset->name : asset.error(), c.answer) << c.release.version;
    }
}

TEST(InstallPackage, ADigestThatDiffersWritesNothing) {
    TempDir dir;
    const fs::path exe = dir.path / "app.exe";
    write_file(exe, "old");
    const std::string bytes = "new launcher";
    std::string upper = update::sha256_hex(bytes);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::vector<std::string> digests = {
        upper,                                   // the right digest, but in capitals
        update::sha256_hex("new launcher!"),     // another file's
        update::sha256_hex(bytes).substr(0, 63), // one digit short
        "",
    };
    for (const auto& digest : digests) {
        auto status = update::install_package({"app.exe", digest}, bytes, exe);
        EXPECT_EQ(status ? "" : status.error(), update::DOWNLOAD_INCOMPLETE) << digest;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
    EXPECT_EQ(read_file(exe), "old");
}

TEST(InstallPackage, WithoutThePathOfTheRunningExecutableTheSystemsTextIsTheAnswer) {
    // The system's text for a path it cannot give, as platform::own_executable answers it.
    const Result<fs::path> no_path = Failure{"The specified module could not be found (os error 126)"};
    auto status = update::install_package({"app.exe", update::sha256_hex("x")}, "x", no_path);
    EXPECT_EQ(status ? "" : status.error(), "The specified module could not be found (os error 126)");
    // The digest is checked first.
    status = update::install_package({"app.exe", update::sha256_hex("y")}, "x", no_path);
    EXPECT_EQ(status ? "" : status.error(), update::DOWNLOAD_INCOMPLETE);
}

}  // namespace
