#include "platform/webview2_loader_win32.h"

#include <cstdio>
#include <system_error>

#include "platform/library_search_win32.h"
#include "platform/platform.h"
#include "platform/wide_win32.h"

namespace platform::win32 {

namespace {

// CreateWebViewEnvironmentWithOptionsInternal as the runtime's library exports it. The first
// argument's meaning is not published: the hosts that call this entry point pass true.
using CreateEnvironmentInternalFn = HRESULT(STDAPICALLTYPE*)(
    BOOL always_true, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The runtime type for a runtime installed on the machine (not a fixed version carried by
// the program).
constexpr int kInstalledRuntime = 0;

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

namespace {

Status created(HRESULT hr) {
    if (FAILED(hr)) return Failure{"the WebView2 environment could not be created: " + hresult_text(hr)};
    return ok_status();
}

}  // namespace

std::optional<fs::path> loader_beside_program() {
    const fs::path loader = current_exe().parent_path() / L"WebView2Loader.dll";
    std::error_code ec;
    if (fs::exists(loader, ec)) return loader;
    return std::nullopt;
}

std::string ignored_loader_line(const fs::path& loader) {
    return "忽略程序旁边的 " + path_to_utf8(loader) + "：启动器从不载入它，WebView2 运行时由运行时自己的库启动";
}

Status create_environment(const fs::path& runtime_folder, const fs::path& user_data_folder,
                          wv2::ICoreWebView2EnvironmentOptions* options,
                          wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    const fs::path library = embedded_browser_library(runtime_folder);
    HMODULE module = load_library_by_full_path(library);
    if (!module)
        return Failure{"the WebView2 runtime's library " + path_to_utf8(library) + " cannot be loaded: " +
                       hresult_text(HRESULT_FROM_WIN32(GetLastError()))};
    auto create = module_function<CreateEnvironmentInternalFn>(module, "CreateWebViewEnvironmentWithOptionsInternal");
    if (!create)
        return Failure{"the WebView2 runtime's library " + path_to_utf8(library) +
                       " has no CreateWebViewEnvironmentWithOptionsInternal"};
    return created(create(TRUE, kInstalledRuntime, user_data_folder.c_str(), reinterpret_cast<IUnknown*>(options),
                          handler));
}

}  // namespace platform::win32
