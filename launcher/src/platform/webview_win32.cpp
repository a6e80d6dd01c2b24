// The launcher's window on Windows: a Win32 window hosting WebView2.
//
// The page is served from the executable at https://quillan.invalid/..., answered through the
// WebResourceRequested event, which every runtime raises for https addresses (a scheme of the
// launcher's own would need runtime 110, and Windows 7, 8 and 8.1 stay on 109); navigation
// anywhere else is cancelled and new windows are refused. A script added for every document
// gives the page `window.quillan.invoke(command, args)`: each call is one string message on
// the web view's message channel (its number, a line feed, the command, a line feed, the
// arguments' JSON); the answer comes back as one JSON message {id, ok, value | error}, which
// settles the call's promise (a rejection carries the error's text, a plain string). Answers
// made on another thread are carried to the window's thread through its message queue; an
// answer meant for an earlier load of the page is dropped. Only the page's origin reaches
// the bridge.

#include "platform/webview.h"

#include <windows.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/waits.h"
#include "platform/dpi_win32.h"
#include "platform/platform.h"
#include "platform/webview2_com_win32.h"
#include "platform/webview2_loader_win32.h"
#include "platform/webview2_messages_win32.h"
#include "platform/wide_win32.h"

namespace platform {

namespace {

using Json = nlohmann::json;
using namespace wv2;

constexpr wchar_t kClassName[] = L"QuillanWindow";
constexpr UINT WM_QUILLAN_ANSWER = WM_APP + 1;
constexpr UINT WM_QUILLAN_PROBE = WM_APP + 2;
// The window's timer that ends the wait for the runtime to build the web view.
constexpr UINT_PTR kStartLimitTimer = 1;
constexpr int kIconGroup = 32512;

constexpr const wchar_t* kBridgeScript = LR"JS((() => {
  const view = window.chrome && window.chrome.webview;
  if (!view) return;
  const pending = new Map();
  let next = 1;
  view.addEventListener('message', (event) => {
    const m = event.data;
    if (!m || typeof m !== 'object' || !pending.has(m.id)) return;
    const call = pending.get(m.id);
    pending.delete(m.id);
    if (m.ok) call.resolve(m.value);
    else call.reject(String(m.error));
  });
  // A plain (configurable) property: a page script may then declare its own top-level
  // `const quillan = window.quillan;`.
  window.quillan = Object.freeze({
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = next++;
        try {
          const text = String(id) + '\n' + String(command) + '\n' + JSON.stringify(args ?? {});
          pending.set(id, { resolve, reject });
          view.postMessage(text);
        } catch (e) {
          pending.delete(id);
          reject(String(e && e.message ? e.message : e));
        }
      });
    },
  });
})();)JS";

// ---- everything the window needs; touched on the window's thread only --------------

struct Host {
    WindowConfig config;
    HWND window = nullptr;
    ICoreWebView2Environment* environment = nullptr;
    ICoreWebView2Controller* controller = nullptr;
    ICoreWebView2* view = nullptr;
    // Counts the loads of the page: an answer carries the load it belongs to.
    unsigned load = 0;
    // Set when the web view could not be built after the window was: run_window returns it.
    std::optional<std::string> failure;
};

Host* g_host = nullptr;
std::thread::id g_ui_thread;

struct PendingAnswer {
    unsigned load;
    long long id;
    bool ok;
    std::string text;
};

// Takes a string the runtime allocated with CoTaskMemAlloc.
std::wstring take(LPWSTR text) {
    std::wstring out = text ? text : L"";
    if (text) CoTaskMemFree(text);
    return out;
}

// ---- our COM objects: one handler interface each, reference counted -----------------

// An object implementing one handler interface `I` (a single Invoke after IUnknown) with a
// function. The interface pointer is the object's first member.
template <typename I, typename V, const GUID& Iid, typename... Args>
struct Handler {
    I iface;
    LONG refs;
    HRESULT (*fn)(Args...);

    static Handler* of(I* self) { return reinterpret_cast<Handler*>(self); }
    static HRESULT STDMETHODCALLTYPE query(I* self, REFIID riid, void** out) {
        if (!out) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
            *out = self;
            InterlockedIncrement(&of(self)->refs);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    static ULONG STDMETHODCALLTYPE add_ref(I* self) { return InterlockedIncrement(&of(self)->refs); }
    static ULONG STDMETHODCALLTYPE release(I* self) {
        const LONG n = InterlockedDecrement(&of(self)->refs);
        if (n == 0) delete of(self);
        return static_cast<ULONG>(n);
    }
    static HRESULT STDMETHODCALLTYPE invoke(I* self, Args... args) { return of(self)->fn(args...); }
    static inline const V vtbl = {query, add_ref, release, invoke};

    // A new object (one reference, the caller's) calling `f`.
    static I* make(HRESULT (*f)(Args...)) {
        auto* h = new Handler{I{&vtbl}, 1, f};
        return &h->iface;
    }
};

// ---- the environment's options ---------------------------------------------------------

LPWSTR co_text(std::wstring_view text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!out) return nullptr;
    std::wmemcpy(out, text.data(), text.size());
    out[text.size()] = L'\0';
    return out;
}

// ICoreWebView2EnvironmentOptions with the defaults: no extra browser arguments, the system's
// language, no single sign-on.
struct Options {
    ICoreWebView2EnvironmentOptions base;
    LONG refs = 1;

    static Options* of(ICoreWebView2EnvironmentOptions* p) { return reinterpret_cast<Options*>(p); }
    static HRESULT STDMETHODCALLTYPE query(ICoreWebView2EnvironmentOptions* s, REFIID riid, void** out) {
        if (!out) return E_POINTER;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = s;
        InterlockedIncrement(&of(s)->refs);
        return S_OK;
    }
    static ULONG STDMETHODCALLTYPE add_ref(ICoreWebView2EnvironmentOptions* s) {
        return InterlockedIncrement(&of(s)->refs);
    }
    static ULONG STDMETHODCALLTYPE release(ICoreWebView2EnvironmentOptions* s) {
        const LONG n = InterlockedDecrement(&of(s)->refs);
        if (n == 0) delete of(s);
        return static_cast<ULONG>(n);
    }
    static HRESULT STDMETHODCALLTYPE get_empty(ICoreWebView2EnvironmentOptions*, LPWSTR* out) {
        if (!out) return E_POINTER;
        *out = co_text(L"");
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT STDMETHODCALLTYPE put_text(ICoreWebView2EnvironmentOptions*, LPCWSTR) { return E_NOTIMPL; }
    // The runtime version the options are written for: every interface and method the window
    // uses came with the first general-release SDK (1.0.622.22), which needs runtime 86.0.616.0.
    static HRESULT STDMETHODCALLTYPE get_target(ICoreWebView2EnvironmentOptions*, LPWSTR* out) {
        if (!out) return E_POINTER;
        *out = co_text(L"86.0.616.0");
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT STDMETHODCALLTYPE get_false(ICoreWebView2EnvironmentOptions*, BOOL* out) {
        if (!out) return E_POINTER;
        *out = FALSE;
        return S_OK;
    }
    static HRESULT STDMETHODCALLTYPE put_flag(ICoreWebView2EnvironmentOptions*, BOOL) { return E_NOTIMPL; }

    static inline const ICoreWebView2EnvironmentOptionsVtbl vtbl = {
        query, add_ref, release, get_empty, put_text, get_empty, put_text, get_target, put_text, get_false, put_flag};
};

// ---- the page's files -------------------------------------------------------------------

// Every request the filter lets through (the page's prefix) gets an answer: the page's file,
// or 404 for any other address. A request left unanswered would go on to the network, where
// the page's host name does not resolve.
HRESULT on_resource_requested(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
    if (!g_host || !g_host->environment) return S_OK;
    ICoreWebView2WebResourceRequest* request = nullptr;
    if (FAILED(args->lpVtbl->get_Request(args, &request)) || !request) return S_OK;
    LPWSTR raw = nullptr;
    request->lpVtbl->get_Uri(request, &raw);
    request->lpVtbl->Release(request);
    const std::wstring uri = take(raw);

    std::optional<PageFile> file;
    if (auto key = win32::page_file_key(uri); key && g_host->config.page_file) file = g_host->config.page_file(*key);

    const std::string body = file ? file->body : std::string();
    IStream* stream = SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size()));
    const std::wstring headers = file ? L"Content-Type: " + win32::widen(file->mime) : L"Content-Type: text/plain";
    ICoreWebView2WebResourceResponse* response = nullptr;
    const HRESULT hr = g_host->environment->lpVtbl->CreateWebResourceResponse(
        g_host->environment, stream, file ? 200 : 404, file ? L"OK" : L"Not Found", headers.c_str(), &response);
    if (SUCCEEDED(hr) && response) {
        args->lpVtbl->put_Response(args, response);
        response->lpVtbl->Release(response);
    }
    if (stream) stream->Release();
    return S_OK;
}

// ---- confinement --------------------------------------------------------------------------

HRESULT on_navigation_starting(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR raw = nullptr;
    args->lpVtbl->get_Uri(args, &raw);
    if (!win32::is_page_uri(take(raw))) {
        args->lpVtbl->put_Cancel(args, TRUE);
    } else if (g_host) {
        ++g_host->load;  // answers for the page that goes are dropped
    }
    return S_OK;
}

HRESULT on_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->lpVtbl->put_Handled(args, TRUE);  // no new window is opened
    return S_OK;
}

// ---- the bridge -------------------------------------------------------------------------

void deliver(const PendingAnswer& answer) {
    if (!g_host || !g_host->view || answer.load != g_host->load) return;
    const std::string message = win32::answer_message(answer.id, answer.ok, answer.text);
    g_host->view->lpVtbl->PostWebMessageAsJson(g_host->view, win32::widen(message).c_str());
}

HRESULT on_web_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (!g_host) return S_OK;
    LPWSTR raw_source = nullptr;
    args->lpVtbl->get_Source(args, &raw_source);
    if (!win32::is_page_uri(take(raw_source))) return S_OK;  // only the launcher's page
    LPWSTR raw = nullptr;
    if (FAILED(args->lpVtbl->TryGetWebMessageAsString(args, &raw))) return S_OK;
    const std::string message = win32::narrow(take(raw));

    const auto call = win32::parse_page_call(message);
    if (!call) return S_OK;
    const long long id = call->id;
    const std::string& command = call->command;
    const std::string& args_json = call->args_json;

    const unsigned load = g_host->load;
    const HWND window = g_host->window;
    auto used = std::make_shared<std::atomic<bool>>(false);
    InvokeReply reply = [load, id, window, used](bool ok, std::string text) {
        if (used->exchange(true)) return;  // answered already
        if (std::this_thread::get_id() == g_ui_thread) {
            deliver({load, id, ok, std::move(text)});
            return;
        }
        auto* pending = new PendingAnswer{load, id, ok, std::move(text)};
        if (!PostMessageW(window, WM_QUILLAN_ANSWER, 0, reinterpret_cast<LPARAM>(pending))) delete pending;
    };
    if (!g_host->config.on_invoke) {
        reply(false, "no handler for " + command);
        return S_OK;
    }
    g_host->config.on_invoke(command, args_json, std::move(reply));
    return S_OK;
}

HRESULT on_script_added(HRESULT, LPCWSTR) { return S_OK; }

// ---- building the web view ------------------------------------------------------------------

void fail_web_view(const std::string& text) {
    if (!g_host) return;
    g_host->failure = text;
    PostQuitMessage(101);
}

std::string hresult_hex(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return code;
}

// The time limit for building the web view, as a text: "60 seconds".
std::string start_limit_text() {
    char text[32];
    std::snprintf(text, sizeof text, "%g seconds", static_cast<double>(settings::waits::WEBVIEW2_START.count()) / 1000);
    return text;
}

void fit_view() {
    if (!g_host || !g_host->controller) return;
    RECT bounds{};
    GetClientRect(g_host->window, &bounds);
    g_host->controller->lpVtbl->put_Bounds(g_host->controller, bounds);
}

HRESULT on_controller_created(HRESULT result, ICoreWebView2Controller* controller) {
    if (!g_host || g_host->failure) return S_OK;  // too late: the window is being given up
    KillTimer(g_host->window, kStartLimitTimer);
    if (FAILED(result) || !controller) {
        fail_web_view("the WebView2 web view could not be created (" + hresult_hex(result) + ")");
        return S_OK;
    }
    controller->lpVtbl->AddRef(controller);
    g_host->controller = controller;
    ICoreWebView2* view = nullptr;
    if (FAILED(controller->lpVtbl->get_CoreWebView2(controller, &view)) || !view) {
        fail_web_view("the WebView2 web view could not be created (no view)");
        return S_OK;
    }
    g_host->view = view;

    EventRegistrationToken token{};
    auto* navigation = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2NavigationStartingEventHandlerVtbl,
                               IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                               ICoreWebView2NavigationStartingEventArgs*>::make(on_navigation_starting);
    view->lpVtbl->add_NavigationStarting(view, navigation, &token);
    navigation->lpVtbl->Release(navigation);

    auto* windows = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2NewWindowRequestedEventHandlerVtbl,
                            IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                            ICoreWebView2NewWindowRequestedEventArgs*>::make(on_new_window);
    view->lpVtbl->add_NewWindowRequested(view, windows, &token);
    windows->lpVtbl->Release(windows);

    auto* resources = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2WebResourceRequestedEventHandlerVtbl,
                              IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                              ICoreWebView2WebResourceRequestedEventArgs*>::make(on_resource_requested);
    view->lpVtbl->add_WebResourceRequested(view, resources, &token);
    resources->lpVtbl->Release(resources);
    view->lpVtbl->AddWebResourceRequestedFilter(view, win32::PAGE_FILTER, WEB_RESOURCE_CONTEXT_ALL);

    auto* messages = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventHandlerVtbl,
                             IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                             ICoreWebView2WebMessageReceivedEventArgs*>::make(on_web_message);
    view->lpVtbl->add_WebMessageReceived(view, messages, &token);
    messages->lpVtbl->Release(messages);

    auto* added = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                          ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandlerVtbl,
                          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                          LPCWSTR>::make(on_script_added);
    view->lpVtbl->AddScriptToExecuteOnDocumentCreated(view, kBridgeScript, added);
    added->lpVtbl->Release(added);

    fit_view();
    controller->lpVtbl->put_IsVisible(controller, TRUE);
    view->lpVtbl->Navigate(view, win32::PAGE_START_URI);
    controller->lpVtbl->MoveFocus(controller, MOVE_FOCUS_REASON_PROGRAMMATIC);
    return S_OK;
}

HRESULT on_environment_created(HRESULT result, ICoreWebView2Environment* environment) {
    if (!g_host || g_host->failure) return S_OK;  // too late: the window is being given up
    if (FAILED(result) || !environment) {
        fail_web_view("the WebView2 environment could not be created (" + hresult_hex(result) + ")");
        return S_OK;
    }
    environment->lpVtbl->AddRef(environment);
    g_host->environment = environment;
    auto* created = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl,
                            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                            ICoreWebView2Controller*>::make(on_controller_created);
    const HRESULT hr = environment->lpVtbl->CreateCoreWebView2Controller(environment, g_host->window, created);
    created->lpVtbl->Release(created);
    if (FAILED(hr)) fail_web_view("the WebView2 web view could not be created (" + hresult_hex(hr) + ")");
    return S_OK;
}

// ---- the window ------------------------------------------------------------------------------

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD kExStyle = 0;

// The outer size of a window whose client area is `width` by `height` logical pixels.
SIZE outer_size(int width, int height, UINT dpi) {
    RECT r{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
    win32::adjust_window_rect_for_dpi(&r, kStyle, FALSE, kExStyle, dpi);
    return {r.right - r.left, r.bottom - r.top};
}

int or_default(int value, int fallback) { return value > 0 ? value : fallback; }

#ifdef QUILLAN_TEST_HOOKS
// Test builds: with QUILLAN_WINDOW_PROBE_OUT set, the window writes one line describing
// itself into that file once its message loop runs; with QUILLAN_WINDOW_PROBE_EXIT=1 it
// then closes itself.
void write_probe_line(HWND window) {
    auto out = env("QUILLAN_WINDOW_PROBE_OUT");
    if (!out || out->empty()) return;
    RECT client{}, outer{};
    GetClientRect(window, &client);
    GetWindowRect(window, &outer);
    MINMAXINFO limits{};
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    wchar_t title[256] = L"";
    GetWindowTextW(window, title, 256);
    const UINT dpi = win32::window_dpi(window);
    const bool icon = SendMessageW(window, WM_GETICON, ICON_BIG, 0) != 0;
    const Json line = {{"client", {client.right - client.left, client.bottom - client.top}},
                       {"outer", {outer.right - outer.left, outer.bottom - outer.top}},
                       {"min_track", {limits.ptMinTrackSize.x, limits.ptMinTrackSize.y}},
                       {"title", win32::narrow(title)},
                       {"dpi", dpi},
                       {"icon", icon},
                       {"visible", IsWindowVisible(window) != FALSE},
                       {"loop", true}};
    if (FILE* f = _wfopen(win32::widen(*out).c_str(), L"ab")) {
        const std::string text = line.dump() + "\n";
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    auto exit_after = env("QUILLAN_WINDOW_PROBE_EXIT");
    if (exit_after && *exit_after == "1") PostMessageW(window, WM_CLOSE, 0, 0);
}
#endif

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        const UINT dpi = win32::window_dpi(window);
        const int min_w = g_host ? or_default(g_host->config.min_width, 760) : 760;
        const int min_h = g_host ? or_default(g_host->config.min_height, 520) : 520;
        const SIZE min = outer_size(min_w, min_h, dpi);
        limits->ptMinTrackSize = {min.cx, min.cy};
        return 0;
    }
    case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        fit_view();
        return 0;
    case WM_MOVE:
        if (g_host && g_host->controller)
            g_host->controller->lpVtbl->NotifyParentWindowPositionChanged(g_host->controller);
        return 0;
    case WM_SETFOCUS:
        if (g_host && g_host->controller)
            g_host->controller->lpVtbl->MoveFocus(g_host->controller, MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
    case WM_TIMER:
        if (wparam != kStartLimitTimer) return DefWindowProcW(window, message, wparam, lparam);
        KillTimer(window, kStartLimitTimer);
        if (g_host && !g_host->controller)
            fail_web_view("the WebView2 runtime did not build the web view within " + start_limit_text());
        return 0;
    case WM_QUILLAN_ANSWER: {
        std::unique_ptr<PendingAnswer> pending(reinterpret_cast<PendingAnswer*>(lparam));
        deliver(*pending);
        return 0;
    }
    case WM_QUILLAN_PROBE:
#ifdef QUILLAN_TEST_HOOKS
        write_probe_line(window);
#endif
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

// The executable's icon at the system's standard size (32 pixels for a metric below 1).
HICON load_icon(HINSTANCE instance, int cx_metric, int cy_metric) {
    int cx = GetSystemMetrics(cx_metric), cy = GetSystemMetrics(cy_metric);
    if (cx < 1) cx = 32;
    if (cy < 1) cy = 32;
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON, cx, cy, 0));
}

HWND create_window(const WindowConfig& config) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hIcon = load_icon(instance, SM_CXICON, SM_CYICON);
    wc.hIconSm = load_icon(instance, SM_CXSMICON, SM_CYSMICON);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kClassName;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return nullptr;

    const SIZE size = outer_size(or_default(config.width, 940), or_default(config.height, 660), win32::system_dpi());
    HWND window = CreateWindowExW(kExStyle, kClassName, win32::widen(config.title).c_str(), kStyle, CW_USEDEFAULT,
                                  CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, instance, nullptr);
    if (!window) return nullptr;
    if (wc.hIcon) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(wc.hIcon));
    if (wc.hIconSm) SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(wc.hIconSm));
    // Created on a monitor of another scale than the system's: the same logical size there.
    const UINT dpi = win32::window_dpi(window);
    if (dpi != win32::system_dpi()) {
        const SIZE scaled = outer_size(or_default(config.width, 940), or_default(config.height, 660), dpi);
        SetWindowPos(window, nullptr, 0, 0, scaled.cx, scaled.cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    }
    return window;
}

std::string last_error_text() {
    return win32::os_error_text(GetLastError());
}

// Ends the process on the window's thread without running static destructors, since
// worker threads of the launcher may still be blocked in waits of their own; the web
// view's processes end with their host.
[[noreturn]] void finish(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

Status run_window(const WindowConfig& config) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    bool with_web_view = true;
#ifdef QUILLAN_TEST_HOOKS
    // Test builds: the window and its message loop alone, where no runtime can run.
    if (auto without = env("QUILLAN_WINDOW_WITHOUT_WEBVIEW"); without && *without == "1") with_web_view = false;
#endif

    std::optional<fs::path> runtime;
    if (with_web_view) {
        std::vector<fs::path> candidates;
        if (config.runtime_folders)
            for (const auto& folder : config.runtime_folders()) candidates.push_back(path_from_utf8(folder));
        runtime = win32::pick_runtime_folder(candidates);
        if (!runtime) return Failure{win32::RUNTIME_MISSING_TEXT};
        if (auto loader = win32::loader_beside_program(); loader && config.log)
            config.log(win32::ignored_loader_line(*loader));
    }

    auto host = std::make_unique<Host>();
    host->config = config;
    g_host = host.get();
    g_ui_thread = std::this_thread::get_id();

    host->window = create_window(config);
    if (!host->window) {
        g_host = nullptr;
        return Failure{"cannot open the window: " + last_error_text()};
    }

    if (with_web_view) {
        const auto local = known_folder(KnownFolder::LocalAppData);
        if (!local) {
            DestroyWindow(host->window);
            g_host = nullptr;
            return Failure{"cannot open the window: the local application-data folder is not available"};
        }
        auto* options = new Options{{&Options::vtbl}};
        auto* created = Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl,
                                IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                ICoreWebView2Environment*>::make(on_environment_created);
        auto started = win32::create_environment(*runtime, *local / path_from_utf8(config.identifier),
                                                 &options->base, created);
        created->lpVtbl->Release(created);
        options->base.lpVtbl->Release(&options->base);
        if (!started) {
            DestroyWindow(host->window);
            g_host = nullptr;
            return Failure{started.error()};
        }
        // The runtime answers through the handlers; one that never answers ends start-up.
        SetTimer(host->window, kStartLimitTimer, static_cast<UINT>(settings::waits::WEBVIEW2_START.count()), nullptr);
    }

    ShowWindow(host->window, SW_SHOWNORMAL);
    UpdateWindow(host->window);
    SetForegroundWindow(host->window);
    PostMessageW(host->window, WM_QUILLAN_PROBE, 0, 0);

    MSG msg{};
    int code = 0;
    while (true) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            code = static_cast<int>(msg.wParam);
            break;
        }
        if (got == -1) {
            code = 101;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    if (host->failure) {
        // The web view could not be built: start-up reports it.
        const std::string text = *host->failure;
        if (host->window && IsWindow(host->window)) DestroyWindow(host->window);
        host.release();  // callbacks may still arrive; the process is about to end
        return Failure{text};
    }
    host.release();
    finish(code);
}

}  // namespace platform
