#include "platform/webview2_loader_win32.h"

#include <cstdio>
#include <system_error>

#include "platform/platform.h"
#include "platform/wide_win32.h"

namespace platform::win32 {

namespace {

// CreateCoreWebView2EnvironmentWithOptions as WebView2Loader.dll exports it.
using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(LPCWSTR browser_folder, LPCWSTR user_data_folder,
                                                      wv2::ICoreWebView2EnvironmentOptions*,
                                                      wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

std::string hresult_text(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return system_message(static_cast<unsigned long>(hr)) + " (" + code + ")";
}

}  // namespace

const char* const RUNTIME_MISSING_TEXT =
    "the WebView2 runtime was not found: no version that the registry lists has its files on disk";

fs::path embedded_browser_library(const fs::path& version_folder) {
    return version_folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

std::optional<fs::path> pick_runtime_folder(const std::vector<fs::path>& version_folders) {
    for (const auto& folder : version_folders) {
        std::error_code ec;
        if (fs::is_regular_file(folder / L"msedgewebview2.exe", ec) &&
            fs::is_regular_file(embedded_browser_library(folder), ec))
            return folder;
    }
    return std::nullopt;
}

Status create_environment(const fs::path& runtime_folder, const fs::path& user_data_folder,
                          wv2::ICoreWebView2EnvironmentOptions* options,
                          wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    const auto exe = current_exe();
    const fs::path loader = exe.parent_path() / L"WebView2Loader.dll";
    HMODULE module = LoadLibraryExW(loader.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return Failure{"the WebView2 runtime is in " + path_to_utf8(runtime_folder) + ", but " +
                       path_to_utf8(loader) + ", which starts it, cannot be loaded: " +
                       hresult_text(HRESULT_FROM_WIN32(GetLastError()))};
    auto create = reinterpret_cast<CreateEnvironmentFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create)
        return Failure{path_to_utf8(loader) + " has no CreateCoreWebView2EnvironmentWithOptions"};
    const HRESULT hr = create(runtime_folder.c_str(), user_data_folder.c_str(), options, handler);
    if (FAILED(hr)) return Failure{"the WebView2 environment could not be created: " + hresult_text(hr)};
    return ok_status();
}

}  // namespace platform::win32
