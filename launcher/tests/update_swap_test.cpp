// Putting a new executable in place of the running one, in a temporary folder: the files
// beside the executable after success and after each fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "test_support.h"
#include "update/swap.h"

namespace {

namespace fs = std::filesystem;
using testing_support::eventually;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kOld = "#!/bin/sh\nexit 0\n";
// The "new version": leaves a mark beside itself with the number of arguments it got.
const std::string kNew = "#!/bin/sh\necho \"$#\" > \"$0.ran.tmp\" && mv \"$0.ran.tmp\" \"$0.ran\"\n";

struct Folder {
    TempDir dir;
    fs::path exe = dir.path / "app.exe";
    fs::path fresh = dir.path / "app.new";
    fs::path previous = dir.path / "app.old";

    Folder() {
        write_file(exe, kOld);
        fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }
};

TEST(UpdateFiles, NamedAfterTheExecutableWithItsExtensionReplaced) {
    EXPECT_EQ(update::update_file_path("/apps/X.exe", "new"), fs::path("/apps/X.new"));
    EXPECT_EQ(update::update_file_path("/apps/X.exe", "old"), fs::path("/apps/X.old"));
    EXPECT_EQ(update::update_file_path("/apps/a.b.exe", "old"), fs::path("/apps/a.b.old"));
    EXPECT_EQ(update::update_file_path("/apps/quillan", "new"), fs::path("/apps/quillan.new"));
}

TEST(SwapExecutable, PutsTheNewOneInPlaceKeepsTheOldAndStartsItWithoutArguments) {
    Folder f;
    write_file(f.fresh, "stale file of an earlier failed attempt");
    write_file(f.previous, "executable of an earlier update");
    auto status = update::swap_executable(kNew, f.exe);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(read_file(f.exe), kNew);
    EXPECT_EQ(read_file(f.previous), kOld);
    EXPECT_FALSE(fs::exists(f.fresh));
    EXPECT_EQ(fs::status(f.exe).permissions(), fs::status(f.previous).permissions());
    ASSERT_TRUE(eventually([&] { return fs::exists(f.dir.path / "app.exe.ran"); }));
    EXPECT_EQ(read_file(f.dir.path / "app.exe.ran"), "0\n");
}

TEST(SwapExecutable, AFolderThatRefusesTheNewFileChangesNothing) {
    Folder f;
    fs::create_directories(f.fresh / "in-the-way");
    auto status = update::swap_executable(kNew, f.exe);
    EXPECT_EQ(status ? "" : status.error(), "写不进程序所在的文件夹：Is a directory (os error 21)");
    EXPECT_EQ(read_file(f.exe), kOld);
    EXPECT_FALSE(fs::exists(f.previous));
    EXPECT_TRUE(fs::is_directory(f.fresh / "in-the-way"));
}

TEST(SwapExecutable, AReadOnlyFolderRefusesTheNewFile) {
    if (geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
    Folder f;
    fs::permissions(f.dir.path, fs::perms::owner_read | fs::perms::owner_exec);
    auto status = update::swap_executable(kNew, f.exe);
    fs::permissions(f.dir.path, fs::perms::owner_all);
    EXPECT_EQ(status ? "" : status.error(), "写不进程序所在的文件夹：Permission denied (os error 13)");
    EXPECT_EQ(read_file(f.exe), kOld);
    EXPECT_FALSE(fs::exists(f.fresh));
    EXPECT_FALSE(fs::exists(f.previous));
}

TEST(SwapExecutable, ARefusedRenameLeavesTheRunningExecutableAndTheNewFile) {
    Folder f;
    // A folder in the previous executable's place can be neither deleted nor replaced.
    fs::create_directories(f.previous / "in-the-way");
    auto status = update::swap_executable(kNew, f.exe);
    EXPECT_EQ(status ? "" : status.error(), "替换失败：Is a directory (os error 21)");
    EXPECT_EQ(read_file(f.exe), kOld);
    EXPECT_EQ(read_file(f.fresh), kNew);
}

TEST(SwapExecutable, ANewVersionThatCannotStartStaysInstalled) {
    Folder f;
    auto status = update::swap_executable("this is no program\n", f.exe);
    EXPECT_EQ(status ? "" : status.error(), "新版启动失败：Exec format error (os error 8)");
    EXPECT_EQ(read_file(f.exe), "this is no program\n");
    EXPECT_EQ(read_file(f.previous), kOld);
    EXPECT_FALSE(fs::exists(f.fresh));
}

TEST(SwapExecutable, AFailedSecondRenameMovesThePreviousExecutableBack) {
    // An executable whose own extension is "new" is its own new file: after it has been
    // moved aside, the second rename finds nothing to move, and the roll-back puts the
    // executable back under its own name.
    TempDir dir;
    const fs::path exe = dir.path / "tool.new";
    write_file(exe, kOld);
    auto status = update::swap_executable(kNew, exe);
    EXPECT_EQ(status ? "" : status.error(), "替换失败：No such file or directory (os error 2)");
    EXPECT_TRUE(fs::exists(exe));
    EXPECT_FALSE(fs::exists(dir.path / "tool.old"));
}

TEST(RemovePreviousExecutable, DeletesItAndIgnoresEveryFailure) {
    Folder f;
    update::remove_previous_executable(f.exe);  // none there
    write_file(f.previous, kOld);
    update::remove_previous_executable(f.exe);
    EXPECT_FALSE(fs::exists(f.previous));
    fs::create_directories(f.previous / "in-the-way");
    update::remove_previous_executable(f.exe);
    EXPECT_TRUE(fs::exists(f.previous));
    update::remove_previous_executable(fs::path());
    EXPECT_EQ(read_file(f.exe), kOld);
}

}  // namespace
