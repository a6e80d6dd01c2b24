#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <map>
#include <unistd.h>

#include "platform/platform.h"
#include "test_support.h"

namespace {

using namespace testing_support;

TEST(ElevatedParameters, QuotesOnlyWhatNeedsIt) {
    struct Case { std::vector<std::string> args; std::string params; };
    const Case cases[] = {
        {{}, ""},
        {{""}, " \"\""},
        {{"--setup-rustdesk"}, " --setup-rustdesk"},
        {{"--cleanup-rustdesk", "uninstall"}, " --cleanup-rustdesk uninstall"},
        {{"/silent", "/install"}, " /silent /install"},
        // Backslashes are doubled only before a quote: here the closing one.
        {{"C:\\Program Files\\RustDesk\\"}, " \"C:\\Program Files\\RustDesk\\\\\""},
        {{"a\"b"}, " \"a\\\"b\""},
        {{"tab\there"}, " \"tab\there\""},
        {{"C:\\no\\space"}, " C:\\no\\space"},
        {{"\xff"}, " \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::elevated_parameters(c.args), c.params);
}

// What CreateProcessW receives: each argument as the C runtime reads it back, except for cmd,
// which reads the rest of its line after /C itself and so gets it unchanged.
TEST(WindowsCommandLine, QuotesForTheCRuntimeAndLeavesCmdsLineAlone) {
    struct Case { std::string program; std::vector<std::string> args; std::string line; };
    const Case cases[] = {
        {"reg", {"query", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server", "/v", "fDenyTSConnections"},
         "reg query \"HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server\" /v fDenyTSConnections"},
        {"schtasks", {"/create", "/tn", "Quillan Lock", "/xml", "C:\\Users\\a b\\quillan-task.xml", "/f"},
         "schtasks /create /tn \"Quillan Lock\" /xml \"C:\\Users\\a b\\quillan-task.xml\" /f"},
        {"x", {"", "a\"b", "a\\\"b", "a\\\\b", "end\\ ", "tab\there"},
         "x \"\" \"a\\\"b\" \"a\\\\\\\"b\" a\\\\b \"end\\ \" \"tab\there\""},
        {"C:\\Program Files\\Quillan\\quillan.exe", {"--setup-rustdesk"},
         "\"C:\\Program Files\\Quillan\\quillan.exe\" --setup-rustdesk"},
        {"cmd", {"/C", "ping -n 4 127.0.0.1 >nul & rmdir /s /q \"C:\\Users\\a b\\vorn.remote.launcher\""},
         "cmd /C ping -n 4 127.0.0.1 >nul & rmdir /s /q \"C:\\Users\\a b\\vorn.remote.launcher\""},
        {"C:\\Windows\\System32\\CMD.EXE", {"/d", "/c", "rmdir", "\"a b\""},
         "C:\\Windows\\System32\\CMD.EXE /d /c rmdir \"a b\""},
        {"cmd-helper", {"/C", "a b"}, "cmd-helper /C \"a b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::windows_command_line(c.program, c.args), c.line) << c.line;
}

TEST(Utf16Nul, EncodesSurrogatesAndEndsWithZero) {
    EXPECT_EQ(platform::to_utf16_nul(""), (std::vector<char16_t>{0}));
    EXPECT_EQ(platform::to_utf16_nul("A中"), (std::vector<char16_t>{u'A', 0x4E2D, 0}));
    EXPECT_EQ(platform::to_utf16_nul("😀"), (std::vector<char16_t>{0xD83D, 0xDE00, 0}));
    EXPECT_EQ(platform::to_utf16_nul("\xff"), (std::vector<char16_t>{0xFFFD, 0}));
}

TEST(RunCaptured, CollectsLargeOutputOnBothStreamsWithoutDeadlock) {
    // 4 MiB on each stream, far beyond a pipe's buffer, written interleaved.
    auto run = platform::run_captured(
        "sh", {"-c", "head -c 4194304 /dev/zero; head -c 4194304 /dev/zero >&2; exit 7"});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 7);
    EXPECT_EQ(run->out.size(), 4194304u);
    EXPECT_EQ(run->err.size(), 4194304u);
}

TEST(RunCaptured, PassesInputAndArgumentsUnchanged) {
    platform::RunOptions options;
    options.input = std::string(300000, 'x');
    auto run = platform::run_captured("sh", {"-c", "wc -c; printf '%s|' \"$@\"", "sh", "a b", "", "\"q\""},
                                      options);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, "300000\na b||\"q\"|");
}

TEST(RunCaptured, MissingProgramIsAnErrorText) {
    auto run = platform::run_captured("no-such-program-quillan", {});
    ASSERT_FALSE(run);
    EXPECT_NE(run.error().find("No such file"), std::string::npos) << run.error();
}

TEST(RunCaptured, TimeoutEndsTheProgram) {
    platform::RunOptions options;
    options.timeout = std::chrono::milliseconds(200);
    auto run = platform::run_captured("sleep", {"30"}, options);
    ASSERT_TRUE(run);
    EXPECT_TRUE(run->timed_out);
    EXPECT_EQ(run->exit_code, -1);
}

// An installer that starts a service leaves a process holding the output it was given:
// the run ends with the program, and what it wrote is there.
TEST(RunCaptured, EndsWithTheProgramNotWithAProcessItLeftBehind) {
    const auto started = std::chrono::steady_clock::now();
    auto run = platform::run_captured("sh", {"-c", "echo before; sleep 60 & echo \"left $!\"; echo err >&2; exit 3"});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(run) << run.error();
    EXPECT_LT(took, std::chrono::seconds(30)) << "the run waited for the process left behind";
    EXPECT_EQ(run->exit_code, 3);
    EXPECT_EQ(run->err, "err\n");
    ASSERT_EQ(run->out.rfind("before\nleft ", 0), 0u) << run->out;
    const long left = std::stol(run->out.substr(12));
    ASSERT_GT(left, 0);
    EXPECT_TRUE(platform::terminate_process(left));
    EXPECT_TRUE(platform::wait_process_exit(left, std::chrono::seconds(5)));
}

// A run nobody reads gets the null device for its standard handles and no other handle
// of the launcher's.
TEST(RunUncaptured, InheritsNothingAndAnswersTheExitCode) {
    testing_support::TempDir dir;
    const std::string listing = (dir.path / "fds.txt").string();
    const int stray = ::open("/dev/zero", O_RDONLY);  // not closed on exec
    ASSERT_GE(stray, 0);
    // The program tells its pid and waits a moment, so its handles can be looked at.
    auto run = std::async(std::launch::async, [&] {
        return platform::run_uncaptured("sh", {"-c", "echo $$ > \"$0.part\"; mv \"$0.part\" \"$0\"; exec sleep 1", listing});
    });
    std::error_code ec;
    while (!fs::exists(listing, ec) && run.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    }
    std::string pid = testing_support::read_file(listing);
    pid = pid.substr(0, pid.find('\n'));
    // The shell's own handles come and go until it has become `sleep`, and `sleep` opens
    // files of its own while it starts: look once it waits in its sleep.
    const auto wchan = "/proc/" + pid + "/wchan";
    while (testing_support::read_file(wchan).find("nanosleep") == std::string::npos &&
           run.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    }
    std::map<std::string, std::string> handles;
    for (const auto& entry : fs::directory_iterator("/proc/" + pid + "/fd", ec))
        handles[entry.path().filename().string()] = fs::read_symlink(entry.path(), ec).string();
    ::close(stray);
    const auto code = run.get();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(handles, (std::map<std::string, std::string>{{"0", "/dev/null"}, {"1", "/dev/null"}, {"2", "/dev/null"}}));
    auto failing = platform::run_uncaptured("sh", {"-c", "exit 5"});
    ASSERT_TRUE(failing);
    EXPECT_EQ(*failing, 5);
    EXPECT_FALSE(platform::run_uncaptured("no-such-program-quillan", {}));
}

TEST(RunElevated, AnswersTheExitCodeOrMinusOne) {
    SimMachine machine;
    EXPECT_EQ(platform::run_elevated({"sh", {"-c", "exit 5"}, true}), 5);
    EXPECT_EQ(platform::run_elevated({"sh", {"-c", "exit 255"}, true}), 255);
    EXPECT_EQ(platform::run_elevated({"no-such-program-quillan", {}, true}), -1);
    // A run that started and was ended by a signal is not one that could not start.
    EXPECT_EQ(platform::run_elevated({"sh", {"-c", "kill -KILL $$"}, true}), platform::ELEVATED_ENDED_ABNORMALLY);
    EXPECT_EQ(platform::run_elevated({"sh", {"-c", "kill -TERM $$"}, true}), platform::ELEVATED_ENDED_ABNORMALLY);
    machine.set_fault("decline-elevation");
    EXPECT_EQ(platform::run_elevated({"sh", {"-c", "exit 0"}, true}), -1);
}

TEST(KnownFolders, ComeFromTheSimulatedMachine) {
    SimMachine machine;
    EXPECT_EQ(platform::known_folder(platform::KnownFolder::RoamingAppData), fs::path(machine.env.at("APPDATA")));
    EXPECT_EQ(platform::known_folder(platform::KnownFolder::LocalAppData), fs::path(machine.env.at("LOCALAPPDATA")));
    EXPECT_EQ(platform::temp_dir(), fs::path(machine.env.at("TEMP")));
}

TEST(Windows, ListsRecordsOfLiveProcessesOnly) {
    SimMachine machine;
    auto windows = machine.root / ".sim" / "windows";
    write_file(windows / "a.txt", "class=FLUTTER_RUNNER_WIN32_WINDOW\ntitle=RustDesk\nvisible=1\nminimized=0\npid=" +
                                      std::to_string(getpid()) + "\n");
    write_file(windows / "b.txt", "class=Other\ntitle=Gone\nvisible=1\npid=999999999\n");
    auto list = platform::top_level_windows();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].class_name, "FLUTTER_RUNNER_WIN32_WINDOW");
    EXPECT_EQ(list[0].title, "RustDesk");
    EXPECT_TRUE(list[0].visible);
    EXPECT_EQ(list[0].pid, getpid());

    auto started = platform::process_start_time(getpid());
    ASSERT_TRUE(started);
    EXPECT_LE(*started, std::chrono::system_clock::now());
    EXPECT_GT(*started, std::chrono::system_clock::now() - std::chrono::hours(1));
}

// A process started after a moment never counts as started before it: the connection's
// check for a RustDesk older than the last login change relies on that.
TEST(Processes, StartTimeIsNotEarlierThanTheStart) {
    const auto before = std::chrono::system_clock::now();
    auto pid = platform::spawn_detached("sleep", {"30"});
    ASSERT_TRUE(pid);
    const auto started = platform::process_start_time(*pid);
    const auto after = std::chrono::system_clock::now();
    EXPECT_TRUE(platform::terminate_process(*pid));
    EXPECT_TRUE(platform::wait_process_exit(*pid, std::chrono::seconds(5)));
    ASSERT_TRUE(started);
    EXPECT_GE(*started, before);
    // At most one clock tick after it started.
    EXPECT_LE(*started, after + std::chrono::milliseconds(1000 / sysconf(_SC_CLK_TCK) + 1));
}

TEST(Processes, TerminateAndWait) {
    auto pid = platform::spawn_detached("sleep", {"30"});
    ASSERT_TRUE(pid);
    EXPECT_FALSE(platform::wait_process_exit(*pid, std::chrono::milliseconds(50)));
    EXPECT_TRUE(platform::terminate_process(*pid));
    EXPECT_TRUE(platform::wait_process_exit(*pid, std::chrono::seconds(5)));
}

}  // namespace
