// The win32 platform layer on Windows (run under Wine): command lines that reach the child
// exactly, system tools taken from the system folder only, every program started in its own
// folder, captured runs that end with the process, elevated runs' exit codes, known folders,
// window enumeration and text at the edge (system errors included).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/wide_win32.h"

namespace {

namespace fs = std::filesystem;

fs::path probe_path() { return platform::current_exe().parent_path() / "win32_probe.exe"; }
std::string probe() { return platform::path_to_utf8(probe_path()); }

std::vector<std::string> lines_from_hex(const std::string& out) {
    std::vector<std::string> args;
    std::string line;
    auto flush = [&] {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < line.size(); i += 2) bytes += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        args.push_back(bytes);
        line.clear();
    };
    for (char c : out) {
        if (c == '\n') flush();
        else if (c != '\r') line += c;
    }
    return args;
}

std::string ascii_lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// A fresh folder under the temporary folder, removed at the end.
struct TempDir {
    fs::path path;
    explicit TempDir(const std::string& name) {
        path = platform::temp_dir() / platform::path_from_utf8(name + "-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(Win32Process, ArgumentsReachTheChildExactly) {
    const std::vector<std::string> cases = {
        "plain",
        "",
        "two words",
        "tab\there",
        "quote\"inside",
        "\"quoted\"",
        "percent %PATH% and %%",
        "caret ^ and ^^",
        "amp & pipe | lt < gt >",
        "trailing backslash\\",
        "C:\\dir with space\\",
        "C:\\nospace\\",
        "\\\\server\\share\\\\",
        "back\\\\\"slash quote",
        "\\",
        "\\\"",
        "张三",
        "C:\\Users\\张三\\AppData\\",
        "emoji \xF0\x9F\x98\x80 outside the BMP",
        "\xF0\x9F\x98\x80\\",
        "new\nline",
        "--setup-rustdesk",
    };
    auto run = platform::run_captured(probe(), [&] {
        std::vector<std::string> a{"args"};
        a.insert(a.end(), cases.begin(), cases.end());
        return a;
    }());
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(lines_from_hex(run->out), cases);
}

TEST(Win32Process, ProgramPathWithSpacesAndChineseName) {
    TempDir dir("quillan probe 张三");
    const fs::path copy = dir.path / platform::path_from_utf8("探针 probe.exe");
    fs::copy_file(probe_path(), copy);
    auto run = platform::run_captured(platform::path_to_utf8(copy), {"args", "a b", "张"});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(lines_from_hex(run->out), (std::vector<std::string>{"a b", "张"}));
}

TEST(Win32Process, UncapturedRunsWaitAndGiveTheExitCode) {
    for (auto [arg, code] : std::vector<std::pair<std::string, int>>{{"0", 0}, {"9", 9}, {"4294967295", -1}}) {
        auto run = platform::run_uncaptured(probe(), {"exit", arg});
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(*run, code) << arg;
    }
    // Its output goes nowhere, and a grandchild holding nothing of ours does not keep it waiting.
    auto quiet = platform::run_uncaptured(probe(), {"grandchild", "60000"});
    ASSERT_TRUE(quiet) << quiet.error();
    EXPECT_EQ(*quiet, 0);
    auto missing = platform::run_uncaptured("quillan-no-such-program", {});
    EXPECT_FALSE(missing);
}

TEST(Win32Process, CmdGetsItsRestOfLineUnchanged) {
    TempDir dir("quillan cmd");
    const std::string folder = platform::path_to_utf8(dir.path / "a b");
    fs::create_directories(dir.path / "a b" / "inner");
    auto run = platform::run_captured("cmd", {"/C", "echo one& rmdir /s /q \"" + folder + "\""});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_NE(run->out.find("one"), std::string::npos) << run->out;
    EXPECT_FALSE(fs::exists(dir.path / "a b"));
}

// Programs under the system tools' names in the current folder, where a search for a tool
// by its bare name would find them before the system folder; each leaves "<name>.ran" when run.
// The tools start in the system folder, so what cmd looks up by name (ping) comes from there
// too, never from the launcher's current folder.
TEST(Win32Process, SystemToolsComeFromTheSystemFolderOnly) {
    TempDir dir("quillan planted");
    const fs::path planted = platform::current_exe().parent_path() / "planted_tool.exe";
    const std::vector<std::string> tools = {"cmd", "reg", "sc", "schtasks", "taskkill", "ping"};
    for (const auto& tool : tools) fs::copy_file(planted, dir.path / (tool + ".exe"));
    wchar_t before[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, before), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.path.c_str()));

    auto captured = platform::run_captured("cmd", {"/C", "echo system cmd& cd& ping -n 1 127.0.0.1 >nul"});
    auto uncaptured = platform::run_uncaptured("cmd", {"/C", "ping -n 1 127.0.0.1 >nul & exit 3"});
    auto detached = platform::spawn_detached("cmd", {"/C", "ping -n 1 127.0.0.1 >nul"});
    auto reg = platform::run_captured("reg", {"query", "HKCU\\Environment"});
    if (detached) platform::wait_process_exit(*detached, std::chrono::milliseconds(60000));
    SetCurrentDirectoryW(before);

    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_GT(length, 0u);
    ASSERT_TRUE(captured) << captured.error();
    EXPECT_EQ(captured->exit_code, 0);
    EXPECT_NE(captured->out.find("system cmd"), std::string::npos) << captured->out;
    const std::string system_folder = ascii_lower(platform::win32::narrow(std::wstring_view(system, length)));
    EXPECT_NE(ascii_lower(captured->out).find(system_folder + "\r\n"), std::string::npos)
        << "cmd's current folder is not " << system_folder << ": " << captured->out;
    ASSERT_TRUE(uncaptured) << uncaptured.error();
    EXPECT_EQ(*uncaptured, 3);
    EXPECT_TRUE(detached) << detached.error();
    ASSERT_TRUE(reg) << reg.error();
    EXPECT_EQ(reg->exit_code, 0) << reg->err;
    for (const auto& tool : tools) EXPECT_FALSE(fs::exists(dir.path / (tool + ".exe.ran"))) << tool << " planted ran";
}

// A program given by its path starts in its own folder, the one folder it searches for its
// libraries anyway, however it is started; never in the launcher's current folder, where
// anything may lie (a Downloads folder). (A system tool starts in the system folder, above.)
TEST(Win32Process, ProgramsStartInTheirOwnFolder) {
    TempDir current("quillan current");
    TempDir own("quillan own 张三");
    TempDir reports("quillan reports");
    const fs::path copy = own.path / platform::path_from_utf8("探针 probe.exe");
    fs::copy_file(probe_path(), copy);
    const std::string program = platform::path_to_utf8(copy);
    using Start = std::function<bool(const std::string& report)>;
    const std::vector<std::pair<std::string, Start>> starts = {
        {"captured", [&](const std::string& report) {
             auto run = platform::run_captured(program, {"cwd", report});
             return run && run->exit_code == 0;
         }},
        {"uncaptured", [&](const std::string& report) {
             auto run = platform::run_uncaptured(program, {"cwd", report});
             return run && *run == 0;
         }},
        {"detached", [&](const std::string& report) {
             auto pid = platform::spawn_detached(program, {"cwd", report});
             return pid && platform::wait_process_exit(*pid, std::chrono::milliseconds(60000));
         }},
        {"elevated", [&](const std::string& report) {
             return platform::run_elevated({program, {"cwd", report}, true}) == 0;
         }},
    };
    wchar_t before[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, before), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(current.path.c_str()));
    std::vector<std::pair<std::string, bool>> ran;
    for (const auto& [how, start] : starts) ran.emplace_back(how, start(platform::path_to_utf8(reports.path / how)));
    SetCurrentDirectoryW(before);

    const std::string expected = ascii_lower(platform::path_to_utf8(own.path));
    for (const auto& [how, ok] : ran) {
        ASSERT_TRUE(ok) << how;
        std::ifstream report(reports.path / how, std::ios::binary);
        const std::string folder((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
        EXPECT_EQ(ascii_lower(folder), expected) << how;
    }
}

TEST(Win32Process, CapturedRunEndsWithTheProcessNotItsPipes) {
    // The child hands its pipes to a grandchild that sleeps a minute and ends at once.
    auto run = platform::run_captured(probe(), {"grandchild", "60000"});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0) << run->out;
    const long grandchild = std::atol(run->out.c_str());
    ASSERT_GT(grandchild, 0) << run->out;
    EXPECT_FALSE(platform::wait_process_exit(grandchild, std::chrono::milliseconds(0)));
    EXPECT_TRUE(platform::process_start_time(grandchild).has_value());
    EXPECT_TRUE(platform::terminate_process(grandchild));
    EXPECT_TRUE(platform::wait_process_exit(grandchild, std::chrono::milliseconds(10000)));
    EXPECT_FALSE(platform::process_start_time(grandchild).has_value());
}

TEST(Win32Process, ExitCodesInputTimeoutAndMissingProgram) {
    for (auto [arg, code] : std::vector<std::pair<std::string, int>>{{"0", 0}, {"7", 7}, {"4294967295", -1}}) {
        auto run = platform::run_captured(probe(), {"exit", arg});
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->exit_code, code) << arg;
    }
    // Input larger than a pipe's buffer, echoed back while it is written.
    platform::RunOptions with_input;
    for (int i = 0; i < 200000; ++i) with_input.input += "line " + std::to_string(i) + "\n";
    auto echoed = platform::run_captured(probe(), {"cat"}, with_input);
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ(echoed->exit_code, 0);
    EXPECT_EQ(echoed->out, with_input.input);

    platform::RunOptions quick;
    quick.timeout = std::chrono::milliseconds(300);
    auto slow = platform::run_captured(probe(), {"sleep", "60000"}, quick);
    ASSERT_TRUE(slow);
    EXPECT_TRUE(slow->timed_out);
    EXPECT_EQ(slow->exit_code, -1);

    auto missing = platform::run_captured("quillan-no-such-program", {});
    EXPECT_FALSE(missing);
    auto spawned = platform::spawn_detached("quillan-no-such-program", {});
    EXPECT_FALSE(spawned);
}

TEST(Win32Process, SpawnDetachedDoesNotWait) {
    auto pid = platform::spawn_detached(probe(), {"sleep", "60000"});
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_FALSE(platform::wait_process_exit(*pid, std::chrono::milliseconds(0)));
    EXPECT_TRUE(platform::terminate_process(*pid));
    EXPECT_TRUE(platform::wait_process_exit(*pid, std::chrono::milliseconds(10000)));
}

TEST(Win32Elevated, ExitCodesAndFolding) {
    EXPECT_EQ(platform::run_elevated({probe(), {"exit", "0"}, true}), 0);
    EXPECT_EQ(platform::run_elevated({probe(), {"exit", "3"}, true}), 3);
    EXPECT_EQ(platform::run_elevated({probe(), {"exit", "3"}, false}), 3);
    // A program that ran never reads as "not started": one ending with all bits set reads
    // as a run that ended abnormally, a crash's status code as itself.
    EXPECT_EQ(platform::run_elevated({probe(), {"exit", "4294967295"}, true}), platform::ELEVATED_ENDED_ABNORMALLY);
    EXPECT_EQ(platform::run_elevated({probe(), {"exit", "3221225477"}, true}), static_cast<int>(0xC0000005u));
}

// Closes the message boxes of this process (the shell's own "file not found" message)
// until told to stop.
struct DialogCloser {
    std::atomic<bool> stop{false};
    std::thread thread{[this] {
        while (!stop) {
            EnumWindows(
                [](HWND hwnd, LPARAM) -> BOOL {
                    DWORD pid = 0;
                    GetWindowThreadProcessId(hwnd, &pid);
                    wchar_t cls[64];
                    if (pid == GetCurrentProcessId() && GetClassNameW(hwnd, cls, 64) && std::wstring(cls) == L"#32770")
                        PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
                    return TRUE;
                },
                0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }};
    ~DialogCloser() {
        stop = true;
        thread.join();
    }
};

TEST(Win32Elevated, MissingProgramIsMinusOne) {
    // The shell shows its own message for a program that is not there; closing it gives -1.
    DialogCloser closer;
    EXPECT_EQ(platform::run_elevated({"C:\\no\\such\\program.exe", {}, true}), -1);
}

TEST(Win32Folders, KnownFoldersUnderAChineseProfileName) {
    const auto roaming = platform::known_folder(platform::KnownFolder::RoamingAppData);
    const auto local = platform::known_folder(platform::KnownFolder::LocalAppData);
    ASSERT_TRUE(roaming && local);
    const std::string roaming_text = platform::path_to_utf8(*roaming);
    if (auto name = platform::env("QUILLAN_TEST_PROFILE_NAME")) {
        EXPECT_NE(roaming_text.find("\\" + *name + "\\"), std::string::npos) << roaming_text;
        EXPECT_NE(platform::path_to_utf8(*local).find("\\" + *name + "\\"), std::string::npos);
    }
    EXPECT_EQ(platform::env("APPDATA").value_or(""), roaming_text);
    // A file under the folder, named in UTF-8, is the file Windows sees by its UTF-16 name.
    const fs::path dir = *roaming / platform::path_from_utf8("Quillan 测试");
    fs::create_directories(dir);
    const fs::path file = dir / platform::path_from_utf8("配置 \xF0\x9F\x98\x80.txt");
    std::ofstream(file) << "x";
    const std::wstring wide = platform::win32::widen(roaming_text + "\\Quillan 测试\\配置 \xF0\x9F\x98\x80.txt");
    EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
    fs::remove_all(dir);
}

TEST(Win32Environment, VariablesExeAndArguments) {
    SetEnvironmentVariableW(L"QUILLAN_TEST_VALUE", L"值 \U0001F600");
    EXPECT_EQ(platform::env("QUILLAN_TEST_VALUE"), std::optional<std::string>("值 \xF0\x9F\x98\x80"));
    SetEnvironmentVariableW(L"QUILLAN_TEST_VALUE", L"");
    EXPECT_EQ(platform::env("QUILLAN_TEST_VALUE"), std::optional<std::string>(""));
    SetEnvironmentVariableW(L"QUILLAN_TEST_VALUE", nullptr);
    EXPECT_EQ(platform::env("QUILLAN_TEST_VALUE"), std::nullopt);

    EXPECT_EQ(platform::current_exe().filename(), fs::path("quillan_win32_tests.exe"));
    const auto args = platform::process_arguments();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find("quillan_win32_tests"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(platform::temp_dir()));
}

TEST(Win32Text, PathsThroughUtf16) {
    const std::string text = "C:\\Users\\张三\\AppData\\Roaming\\\xF0\x9F\x98\x80.toml";
    const fs::path p = platform::path_from_utf8(text);
    EXPECT_EQ(p.native(), L"C:\\Users\\张三\\AppData\\Roaming\\\U0001F600.toml");
    EXPECT_EQ(platform::path_to_utf8(p), text);
    EXPECT_EQ(platform::path_to_utf8(p.filename()), "\xF0\x9F\x98\x80.toml");
    // Text that is not valid UTF-8 or UTF-16 is replaced, never a failure.
    EXPECT_EQ(platform::path_from_utf8("a\xFF" "b").native(), L"a\xFFFD" L"b");
    EXPECT_EQ(platform::path_to_utf8(fs::path(std::wstring{L'x', wchar_t(0xD800), L'y'})), "x\xEF\xBF\xBDy");
}

TEST(Win32Text, ToolOutputDecodedFromTheCodePage) {
    using platform::win32::decode_code_page;
    // "张三" and "错误" in GBK (code page 936), as a Chinese Windows' reg prints them.
    EXPECT_EQ(decode_code_page("\xD5\xC5\xC8\xFD", 936), "张三");
    EXPECT_EQ(decode_code_page("ERROR: \xB4\xED\xCE\xF3\r\n", 936), "ERROR: 错误\r\n");
    // Bytes the code page does not map become U+FFFD, never a failure.
    EXPECT_EQ(decode_code_page("a\xFF" "b", 936), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(decode_code_page("\xD5", 936), "\xEF\xBF\xBD");
    EXPECT_EQ(decode_code_page("ok\xC3", 65001), "ok\xEF\xBF\xBD");
    EXPECT_EQ(decode_code_page("caf\x82", 437), "caf\xC3\xA9");

    // Character sets as HTTP declares them.
    EXPECT_EQ(platform::charset_to_utf8("\xD5\xC5\xC8\xFD", "GBK"), std::optional<std::string>("张三"));
    EXPECT_EQ(platform::charset_to_utf8("caf\xE9", "ISO-8859-1"), std::optional<std::string>("caf\xC3\xA9"));
    EXPECT_EQ(platform::charset_to_utf8("ok\xFF", "utf-8"), std::optional<std::string>("ok\xEF\xBF\xBD"));
    EXPECT_EQ(platform::charset_to_utf8("x", "x-no-such-set"), std::nullopt);

    // A captured tool's output is decoded from the console's code page.
    auto run = platform::run_captured(probe(), {"print-cp", "414282"});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->out, decode_code_page("AB\x82", GetOEMCP()));
    EXPECT_EQ(run->out.substr(0, 2), "AB");
}

// Errors of the system (Windows error codes, as the C++ library's file functions report
// them, and HRESULTs) reach a text through FormatMessageW: UTF-8 on one line with the code.
TEST(Win32Text, SystemErrorsAsUtf8OnOneLine) {
    for (const unsigned long code : {2ul, 5ul, 32ul, 87ul, 193ul, 1223ul}) {
        const std::string expected = platform::win32::os_error_text(code);
        const std::string suffix = " (os error " + std::to_string(code) + ")";
        EXPECT_TRUE(expected.ends_with(suffix)) << expected;
        EXPECT_GT(expected.size(), suffix.size()) << expected;
        const std::error_code error(static_cast<int>(code), std::system_category());
        EXPECT_EQ(text::utf8_lossy(expected), expected) << "not UTF-8: " << expected;
        EXPECT_EQ(expected.find_first_of("\r\n"), std::string::npos) << expected;
        EXPECT_EQ(text::os_error_text(error), expected);
        EXPECT_EQ(platform::os_error_text(error), expected);
    }
    // A file function's own error, as it reaches the launcher's texts.
    std::error_code ec;
    fs::rename(platform::temp_dir() / "quillan-no-such-file", platform::temp_dir() / "quillan-other", ec);
    ASSERT_TRUE(ec);
    const std::string file_error = text::os_error_text(ec);
    EXPECT_EQ(text::utf8_lossy(file_error), file_error);
    EXPECT_EQ(file_error.find_first_of("\r\n"), std::string::npos) << file_error;
    // On a Chinese Windows (scripts/test-windows runs this test again under a Chinese locale)
    // the messages are Chinese, the ANSI code page GBK, and each message ends in "。".
    if (GetACP() == 936) {
        const std::string denied = text::os_error_text(std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
        EXPECT_TRUE(std::any_of(denied.begin(), denied.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            << "not Chinese: " << denied;
        EXPECT_EQ(text::utf8_lossy(denied), denied);
        EXPECT_EQ(denied.find("\xE3\x80\x82"), std::string::npos) << denied;
    }
    // An HRESULT as the WebView2 step reports one.
    const std::string hresult = platform::win32::system_message(0x8007007Eul);
    EXPECT_FALSE(hresult.empty());
    EXPECT_EQ(hresult.find_first_of("\r\n"), std::string::npos) << hresult;
}

// Waits up to ten seconds for a top-level window of the probe with this title.
std::optional<platform::WindowInfo> find_probe_window(const std::string& title) {
    for (int i = 0; i < 200; ++i) {
        for (const auto& w : platform::top_level_windows()) {
            if (w.class_name == "QuillanProbeWindow" && w.title == title) return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

TEST(Win32Windows, EnumeratesAWindowOfATestProgram) {
    const std::string title = "Quillan 测试 \xF0\x9F\x98\x80";
    auto shown = platform::spawn_detached(probe(), {"window", title});
    auto minimized = platform::spawn_detached(probe(), {"minimized", title + " min"});
    ASSERT_TRUE(shown && minimized);
    const auto w = find_probe_window(title);
    const auto m = find_probe_window(title + " min");
    platform::terminate_process(*shown);
    platform::terminate_process(*minimized);
    ASSERT_TRUE(w.has_value());
    EXPECT_TRUE(w->visible);
    EXPECT_FALSE(w->minimized);
    EXPECT_EQ(w->pid, *shown);
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(m->minimized);
    EXPECT_EQ(m->pid, *minimized);
}

}  // namespace
