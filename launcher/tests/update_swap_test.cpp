// Putting a new executable in place of the running one, in a temporary folder whose name
// holds Chinese characters and a space: the files beside the executable after success and
// after each fault, with the system's own texts (on Windows its messages and Windows error
// codes). Runs in the Linux and the Windows unit tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "test_support.h"
#include "update/swap.h"

namespace {

namespace fs = std::filesystem;
using testing_support::eventually;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

#ifdef _WIN32
// The system's text for a Windows error code, as the launcher shows it: Windows' own message
// in the system's language with " (os error N)".
std::string system_text(const char*, unsigned long windows_code) {
    return platform::os_error_text(std::error_code(static_cast<int>(windows_code), std::system_category()));
}
constexpr unsigned long kAccessDenied = ERROR_ACCESS_DENIED;     // 5
constexpr unsigned long kFileNotFound = ERROR_FILE_NOT_FOUND;    // 2
constexpr unsigned long kBadExeFormat = ERROR_BAD_EXE_FORMAT;    // 193

const std::string kOld = "MZ the running launcher";
// The "new version": the test helper program, which, started without arguments, leaves
// "<its path>.ran" beside itself holding 0, its number of arguments.
std::string new_version() { return read_file(platform::current_exe().parent_path() / "win32_probe.exe"); }
#else
// Here the texts are the C library's, exactly as the launcher has always shown them.
std::string system_text(const char* posix_text, unsigned long) { return posix_text; }
constexpr unsigned long kAccessDenied = 0, kFileNotFound = 0, kBadExeFormat = 0;

const std::string kOld = "#!/bin/sh\nexit 0\n";
// The "new version": leaves a mark beside itself with the number of arguments it got.
std::string new_version() { return "#!/bin/sh\necho \"$#\" > \"$0.ran.tmp\" && mv \"$0.ran.tmp\" \"$0.ran\"\n"; }
#endif

// Read-only as each system has it: no write permission here, the read-only attribute on
// Windows (the C++ library sets and reads it through the write permissions).
void make_read_only(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}
bool is_read_only(const fs::path& path) { return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none; }

struct Folder {
    TempDir dir;
    fs::path app = dir.path / platform::path_from_utf8("程序 文件夹");
    fs::path exe = app / "app.exe";
    fs::path fresh = app / "app.new";
    fs::path previous = app / "app.old";
    fs::path mark = app / "app.exe.ran";
    const std::string next = new_version();

    Folder() {
        fs::create_directories(app);
        write_file(exe, kOld);
        fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }
    ~Folder() {
        // Read-only files would stay behind on Windows; the started program ends by itself.
        eventually([&] { return !fs::exists(exe) || fs::exists(mark) || read_file(exe) != next; });
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(app, ignored))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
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
    ASSERT_GT(f.next.size(), 0u);
    write_file(f.fresh, "stale file of an earlier failed attempt");
    write_file(f.previous, "executable of an earlier update");
    auto status = update::swap_executable(f.next, f.exe);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(read_file(f.exe), f.next);
    EXPECT_EQ(read_file(f.previous), kOld);
    EXPECT_FALSE(fs::exists(f.fresh));
#ifdef _WIN32
    // Windows has no permissions to carry over (the C++ library shows a file named .exe as
    // executable by its name alone).
    EXPECT_FALSE(is_read_only(f.exe));
#else
    EXPECT_EQ(fs::status(f.exe).permissions(), fs::status(f.previous).permissions());
#endif
    ASSERT_TRUE(eventually([&] { return fs::exists(f.mark); })) << "the new version did not run";
    EXPECT_EQ(read_file(f.mark), "0\n");
}

TEST(SwapExecutable, AReadOnlyLauncherAndTheFilesOfAnEarlierBuildDoNotStandInTheWay) {
    // A read-only launcher, and a read-only previous executable left by an earlier update.
    Folder f;
    write_file(f.previous, "executable of an earlier update");
    make_read_only(f.previous);
    make_read_only(f.exe);
#ifdef _WIN32
    // An earlier build carried the read-only attribute over to its new file, and when it
    // could not replace the read-only previous executable, that new file stayed behind.
    write_file(f.fresh, "new file of an earlier failed attempt");
    make_read_only(f.fresh);
#endif
    auto status = update::swap_executable(f.next, f.exe);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(read_file(f.exe), f.next);
    EXPECT_EQ(read_file(f.previous), kOld);
    EXPECT_FALSE(fs::exists(f.fresh));
    ASSERT_TRUE(eventually([&] { return fs::exists(f.mark); })) << "the new version did not run";
#ifdef _WIN32
    // The read-only attribute is not carried over: the next update can replace the new one.
    EXPECT_FALSE(is_read_only(f.exe));
#else
    EXPECT_TRUE(is_read_only(f.exe)) << "the new one runs with the permissions of the old";
#endif
    // The previous executable, read-only as the launcher was, goes at the next check.
    EXPECT_TRUE(is_read_only(f.previous));
    update::remove_previous_executable(f.exe);
    EXPECT_FALSE(fs::exists(f.previous));
}

TEST(SwapExecutable, AFolderThatRefusesTheNewFileChangesNothing) {
    Folder f;
    fs::create_directories(f.fresh / "in-the-way");
    auto status = update::swap_executable(f.next, f.exe);
    EXPECT_EQ(status ? "" : status.error(),
              "写不进程序所在的文件夹：" + system_text("Is a directory (os error 21)", kAccessDenied));
    EXPECT_EQ(read_file(f.exe), kOld);
    EXPECT_FALSE(fs::exists(f.previous));
    EXPECT_TRUE(fs::is_directory(f.fresh / "in-the-way"));
}

#ifndef _WIN32
TEST(SwapExecutable, AReadOnlyFolderRefusesTheNewFile) {
    if (geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
    Folder f;
    fs::permissions(f.app, fs::perms::owner_read | fs::perms::owner_exec);
    auto status = update::swap_executable(f.next, f.exe);
    fs::permissions(f.app, fs::perms::owner_all);
    EXPECT_EQ(status ? "" : status.error(), "写不进程序所在的文件夹：Permission denied (os error 13)");
    EXPECT_EQ(read_file(f.exe), kOld);
    EXPECT_FALSE(fs::exists(f.fresh));
    EXPECT_FALSE(fs::exists(f.previous));
}
#endif

TEST(SwapExecutable, ARefusedRenameLeavesTheRunningExecutableAndTheNewFile) {
    Folder f;
    // A folder in the previous executable's place can be neither deleted nor replaced.
    fs::create_directories(f.previous / "in-the-way");
    auto status = update::swap_executable(f.next, f.exe);
    EXPECT_EQ(status ? "" : status.error(), "替换失败：" + system_text("Is a directory (os error 21)", kAccessDenied));
    EXPECT_EQ(read_file(f.exe), kOld);
    EXPECT_EQ(read_file(f.fresh), f.next);
}

#ifdef _WIN32
TEST(SwapExecutable, ALauncherHeldOpenByAnotherNamesTheSharingViolation) {
    // Another program reads the launcher and lets nobody delete or rename it meanwhile.
    Folder f;
    HANDLE held = CreateFileW(f.exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto status = update::swap_executable(f.next, f.exe);
    CloseHandle(held);
    const std::string expected = "替换失败：" + system_text("", ERROR_SHARING_VIOLATION);
    EXPECT_EQ(status ? "" : status.error(), expected);
    EXPECT_TRUE(expected.ends_with(" (os error 32)")) << expected;
    EXPECT_EQ(read_file(f.exe), kOld);
    EXPECT_EQ(read_file(f.fresh), f.next);
    EXPECT_FALSE(fs::exists(f.previous));
}
#endif

TEST(SwapExecutable, ANewVersionThatCannotStartStaysInstalled) {
    Folder f;
    auto status = update::swap_executable("this is no program\n", f.exe);
    EXPECT_EQ(status ? "" : status.error(), "新版启动失败：" + system_text("Exec format error (os error 8)", kBadExeFormat));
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
    auto status = update::swap_executable(new_version(), exe);
    EXPECT_EQ(status ? "" : status.error(), "替换失败：" + system_text("No such file or directory (os error 2)", kFileNotFound));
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

#ifdef _WIN32
TEST(RemovePreviousExecutable, AReadOnlyOneHeldOpenStaysReadOnlyForTheNextCheck) {
    // Its attribute is cleared to delete it; when it still cannot go, it is put back.
    Folder f;
    write_file(f.previous, kOld);
    make_read_only(f.previous);
    HANDLE held = CreateFileW(f.previous.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    update::remove_previous_executable(f.exe);
    CloseHandle(held);
    EXPECT_TRUE(fs::exists(f.previous));
    EXPECT_TRUE(is_read_only(f.previous));
    update::remove_previous_executable(f.exe);
    EXPECT_FALSE(fs::exists(f.previous));
}
#endif

}  // namespace
