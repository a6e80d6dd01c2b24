// The WebView2 window's pieces that run without the runtime: the slot of every interface
// method the launcher calls or implements, the search for the installed runtime, and what
// building the window answers when the runtime is missing or cannot be started.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "platform/platform.h"
#include "platform/webview.h"
#include "platform/webview2_com_win32.h"
#include "platform/webview2_loader_win32.h"
#include "platform/webview2_messages_win32.h"

namespace {

namespace fs = std::filesystem;

// Every method's slot as the interface's documented method order gives it, listed, and
// each the slot its pointer sits in.
TEST(WebView2Interfaces, EveryMethodSitsInItsDocumentedSlot) {
    for (const auto& m : platform::wv2::METHOD_SLOTS) {
        std::printf("  %-66s %-42s slot %2zu\n", m.interface_name, m.method, m.slot);
        EXPECT_EQ(m.declared, m.slot) << m.interface_name << "::" << m.method;
    }
    EXPECT_EQ(std::size(platform::wv2::METHOD_SLOTS), 39u);
}

TEST(WebView2Interfaces, EachInterfaceHasItsOwnIdentifier) {
    using namespace platform::wv2;
    const GUID ids[] = {IID_ICoreWebView2Environment,
                        IID_ICoreWebView2Controller,
                        IID_ICoreWebView2,
                        IID_ICoreWebView2NavigationStartingEventArgs,
                        IID_ICoreWebView2WebMessageReceivedEventArgs,
                        IID_ICoreWebView2WebResourceRequestedEventArgs,
                        IID_ICoreWebView2NewWindowRequestedEventArgs,
                        IID_ICoreWebView2WebResourceRequest,
                        IID_ICoreWebView2WebResourceResponse,
                        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                        IID_ICoreWebView2NavigationStartingEventHandler,
                        IID_ICoreWebView2WebMessageReceivedEventHandler,
                        IID_ICoreWebView2WebResourceRequestedEventHandler,
                        IID_ICoreWebView2NewWindowRequestedEventHandler,
                        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                        IID_ICoreWebView2EnvironmentOptions};
    std::set<std::string> seen;
    for (const auto& id : ids) {
        wchar_t text[40];
        ASSERT_GT(StringFromGUID2(id, text, 40), 0);
        EXPECT_TRUE(seen.insert(platform::path_to_utf8(text)).second) << platform::path_to_utf8(text);
    }
    EXPECT_EQ(seen.count("{76ECEACB-0462-4D94-AC83-423A6793775E}"), 1u);  // ICoreWebView2
}

// The page's calls as its script posts them; anything else is no call.
TEST(WebView2Messages, ThePagesCallsAreReadAndOthersIgnored) {
    using platform::win32::parse_page_call;
    auto call = parse_page_call("7\nlogin\n{\"username\":\"a\\nb\",\"password\":\"p\"}");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 7);
    EXPECT_EQ(call->command, "login");
    EXPECT_EQ(call->args_json, "{\"username\":\"a\\nb\",\"password\":\"p\"}");
    call = parse_page_call("123456789012345\nget_log");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->id, 123456789012345);
    EXPECT_EQ(call->command, "get_log");
    EXPECT_EQ(call->args_json, "{}");
    call = parse_page_call("8\nconnect\n");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->args_json, "");  // the bridge answers that the arguments are not JSON
    for (const char* other : {"", "login", "\nlogin\n{}", "x1\nlogin\n{}", "-1\nlogin\n{}",
                              "1234567890123456\nlogin\n{}", "{\"id\":1}"})
        EXPECT_FALSE(parse_page_call(other)) << other;
}

TEST(WebView2Messages, AnswersCarryTheValueOrThePlainErrorText) {
    using platform::win32::answer_message;
    EXPECT_EQ(answer_message(3, true, "[{\"id\":\"1\"}]"), "{\"id\":3,\"ok\":true,\"value\":[{\"id\":\"1\"}]}");
    EXPECT_EQ(answer_message(4, true, "null"), "{\"id\":4,\"ok\":true,\"value\":null}");
    EXPECT_EQ(answer_message(5, false, "登录已过期，请重新登录"),
              "{\"error\":\"登录已过期，请重新登录\",\"id\":5,\"ok\":false}");
    EXPECT_EQ(answer_message(6, true, "{not json"),
              "{\"error\":\"invalid answer from the launcher\",\"id\":6,\"ok\":false}");
    // Invalid UTF-8 in an error text does not break the message.
    EXPECT_EQ(answer_message(7, false, "bad \xff byte"), "{\"error\":\"bad \xEF\xBF\xBD byte\",\"id\":7,\"ok\":false}");
}

// The page's origin is https://quillan.invalid and nothing else: no other port, user, scheme
// or host that merely begins with its name.
TEST(WebView2Messages, OnlyThePagesAddressesAreServed) {
    using platform::win32::page_file_key;
    struct Case {
        const wchar_t* uri;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {L"https://quillan.invalid/index.html", "/index.html"},
        {L"https://quillan.invalid/", "/index.html"},
        {L"HTTPS://QUILLAN.INVALID/main.js", "/main.js"},
        {L"https://quillan.invalid/style.css?v=2#top", "/style.css"},
        {L"https://quillan.invalid/avatar.png", "/avatar.png"},
        {L"https://quillan.invalid/missing.js", "/missing.js"},  // looked up, then not found
        {L"https://quillan.invalid", std::nullopt},
        {L"https://quillan.invalid:8443/index.html", std::nullopt},
        {L"https://quillan.invalid.example.com/index.html", std::nullopt},
        {L"https://user@quillan.invalid/index.html", std::nullopt},
        {L"http://quillan.invalid/index.html", std::nullopt},
        {L"quillan://app/index.html", std::nullopt},
        {L"about:blank", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(page_file_key(c.uri), c.key) << platform::path_to_utf8(c.uri);
    EXPECT_TRUE(platform::win32::is_page_uri(platform::win32::PAGE_START_URI));
    EXPECT_FALSE(platform::win32::is_page_uri(L"https://quillan.invalidx/index.html"));
}

struct TempDir {
    fs::path path;
    TempDir() {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        path = fs::path(base) / (L"quillan-wv2-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(GetTickCount64()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

TEST(WebView2Runtime, TheFirstVersionFolderWithBothFilesIsPicked) {
    TempDir dir;
    const fs::path only_exe = dir.path / L"a" / L"120.0.1.1";
    const fs::path only_dll = dir.path / L"b" / L"120.0.1.1";
    const fs::path full = dir.path / L"c" / L"131.0.2903.112";
    const fs::path later = dir.path / L"d" / L"131.0.2903.112";
    touch(only_exe / L"msedgewebview2.exe");
    touch(platform::win32::embedded_browser_library(only_dll));
    for (const auto& f : {full, later}) {
        touch(f / L"msedgewebview2.exe");
        touch(platform::win32::embedded_browser_library(f));
    }
    EXPECT_EQ(platform::win32::embedded_browser_library(full),
              full / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll");

    struct Case {
        std::vector<fs::path> folders;
        std::optional<fs::path> picked;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{dir.path / L"missing"}, std::nullopt},
        {{only_exe, only_dll}, std::nullopt},
        {{only_exe, full, later}, full},
        {{later, full}, later},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::win32::pick_runtime_folder(c.folders), c.picked);
}

platform::WindowConfig config_with_runtime(std::vector<std::string> folders) {
    platform::WindowConfig config;
    config.title = "Quillan";
    config.width = 940;
    config.height = 660;
    config.min_width = 760;
    config.min_height = 520;
    config.identifier = "vorn.remote.launcher";
    config.runtime_folders = [folders] { return folders; };
    return config;
}

TEST(WebView2Runtime, WithoutARuntimeTheWindowIsNotBuilt) {
    TempDir dir;
    auto ran = platform::run_window(config_with_runtime({platform::path_to_utf8(dir.path / L"131.0.2903.112")}));
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "the WebView2 runtime was not found: no version that the registry lists has its files on disk");
}

// A runtime on disk whose library is no program: the environment cannot be started and the
// window names that library.
TEST(WebView2Runtime, ARuntimeLibraryThatCannotLoadIsNamed) {
    TempDir dir;
    const fs::path version = dir.path / L"131.0.2903.112";
    touch(version / L"msedgewebview2.exe");
    touch(platform::win32::embedded_browser_library(version));
    auto ran = platform::run_window(config_with_runtime({platform::path_to_utf8(version)}));
    ASSERT_FALSE(ran);
    EXPECT_NE(ran.error().find("the WebView2 runtime's library " +
                               platform::path_to_utf8(platform::win32::embedded_browser_library(version)) +
                               " cannot be loaded: "),
              std::string::npos)
        << ran.error();
}

}  // namespace
