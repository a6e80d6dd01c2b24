// Stand-in for WebView2Loader.dll and the WebView2 runtime behind it, for the Windows build's
// tests under Wine, where no runtime runs. Built twice: as WebView2Loader.dll it exports
// CreateCoreWebView2EnvironmentWithOptions; as the runtime's own library
// (EmbeddedBrowserWebView.dll, SIM_WEBVIEW2_RUNTIME_LIBRARY) it exports
// CreateWebViewEnvironmentWithOptionsInternal instead. Either plays a short, fixed visit through the interfaces as the launcher declares them
// (launcher/src/platform/webview2_com_win32.h), on the caller's thread and message loop the way
// the runtime calls back:
//
//   1. reads the environment options: the custom scheme registrations;
//   2. completes the environment, then the controller for the given window;
//   3. once the launcher has navigated: the navigation's start, then a request for each of the
//      page's addresses below through the WebResourceRequested handler (status, type, size);
//   4. posts the page's calls as the page's script would ("<id>\n<command>\n<json>") from the
//      page's own address, and one from another address, and waits for the answers;
//   5. offers a navigation elsewhere and a new window;
//   6. closes the window.
//
// Every observation is one line in the file QUILLAN_SIM_WEBVIEW2_LOG names (UTF-8). Not the
// runtime: no page is rendered and no script runs; the checks are what the launcher does
// with the interfaces. QUILLAN_SIM_WEBVIEW2_FAULT: "fails" refuses the environment at once
// (E_FAIL); "never-completes" accepts it and never calls the completion handler.
#include <windows.h>
#include <shlwapi.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/webview2_com_win32.h"

using namespace platform::wv2;

namespace {

std::string utf8(std::wstring_view w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring wide(std::string_view s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

void log_line(const std::string& line) {
    wchar_t path[1024];
    if (!GetEnvironmentVariableW(L"QUILLAN_SIM_WEBVIEW2_LOG", path, 1024)) return;
    if (FILE* f = _wfopen(path, L"ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

LPWSTR co_text(std::wstring_view text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(out, text.data(), text.size());
    out[text.size()] = L'\0';
    return out;
}

// Methods the launcher never calls: any call of one is logged and refused.
HRESULT STDMETHODCALLTYPE not_used() {
    log_line("unexpected call of a method the launcher does not declare");
    return E_NOTIMPL;
}

template <typename Vtbl>
void fill_unused(Vtbl& v) {
    void** slots = reinterpret_cast<void**>(&v);
    for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i)
        if (!slots[i]) slots[i] = reinterpret_cast<void*>(&not_used);
}

// Objects here live as long as the process: reference counts are kept but nothing is freed.
template <typename I>
HRESULT STDMETHODCALLTYPE query(I* self, REFIID, void** out) {
    *out = self;
    return S_OK;
}
template <typename I>
ULONG STDMETHODCALLTYPE add_ref(I*) { return 2; }
template <typename I>
ULONG STDMETHODCALLTYPE release(I*) { return 1; }

template <typename I, typename V>
void iunknown(V& v) {
    v.QueryInterface = query<I>;
    v.AddRef = add_ref<I>;
    v.Release = release<I>;
}

// ---- what the launcher hands over -------------------------------------------------------

HWND g_parent = nullptr;
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* g_env_done = nullptr;
ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* g_controller_done = nullptr;
ICoreWebView2NavigationStartingEventHandler* g_navigation = nullptr;
ICoreWebView2WebResourceRequestedEventHandler* g_resources = nullptr;
ICoreWebView2WebMessageReceivedEventHandler* g_messages = nullptr;
ICoreWebView2NewWindowRequestedEventHandler* g_new_window = nullptr;
std::wstring g_navigated;
std::vector<std::string> g_answers;
int g_step = 0;
DWORD g_waiting_since = 0;

// ---- the response, request and event arguments -------------------------------------

struct Response {
    ICoreWebView2WebResourceResponse iface;
    int status;
    std::wstring reason, headers;
    std::string body;
};
ICoreWebView2WebResourceResponseVtbl g_response_vtbl;

struct Request {
    ICoreWebView2WebResourceRequest iface;
    std::wstring uri;
};
ICoreWebView2WebResourceRequestVtbl g_request_vtbl;

struct ResourceArgs {
    ICoreWebView2WebResourceRequestedEventArgs iface;
    Request* request;
    Response* response = nullptr;
};
ICoreWebView2WebResourceRequestedEventArgsVtbl g_resource_args_vtbl;

struct NavigationArgs {
    ICoreWebView2NavigationStartingEventArgs iface;
    std::wstring uri;
    bool cancel = false;
};
ICoreWebView2NavigationStartingEventArgsVtbl g_navigation_args_vtbl;

struct MessageArgs {
    ICoreWebView2WebMessageReceivedEventArgs iface;
    std::wstring source, message;
};
ICoreWebView2WebMessageReceivedEventArgsVtbl g_message_args_vtbl;

struct NewWindowArgs {
    ICoreWebView2NewWindowRequestedEventArgs iface;
    bool handled = false;
};
ICoreWebView2NewWindowRequestedEventArgsVtbl g_new_window_args_vtbl;

// ---- the environment, controller and view ---------------------------------------------

ICoreWebView2Environment g_environment;
ICoreWebView2EnvironmentVtbl g_environment_vtbl;
ICoreWebView2Controller g_controller;
ICoreWebView2ControllerVtbl g_controller_vtbl;
ICoreWebView2 g_view;
ICoreWebView2Vtbl g_view_vtbl;

void CALLBACK play(HWND, UINT, UINT_PTR, DWORD);
void later() { SetTimer(nullptr, 0, 10, play); }

HRESULT STDMETHODCALLTYPE create_controller(ICoreWebView2Environment*, HWND parent,
                                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    g_parent = parent;
    g_controller_done = done;
    done->lpVtbl->AddRef(done);
    later();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE create_response(ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason,
                                          LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
    auto* r = new Response{{&g_response_vtbl}, status, reason ? reason : L"", headers ? headers : L"", {}};
    if (content) {
        char buffer[4096];
        ULONG got = 0;
        LARGE_INTEGER zero{};
        content->Seek(zero, STREAM_SEEK_SET, nullptr);
        while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0) r->body.append(buffer, got);
    }
    *out = &r->iface;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE put_visible(ICoreWebView2Controller*, BOOL visible) {
    log_line(std::string("visible ") + (visible ? "true" : "false"));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE put_bounds(ICoreWebView2Controller*, RECT r) {
    log_line("bounds " + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE move_focus(ICoreWebView2Controller*, int) { return S_OK; }
HRESULT STDMETHODCALLTYPE notify_moved(ICoreWebView2Controller*) { return S_OK; }
HRESULT STDMETHODCALLTYPE close_controller(ICoreWebView2Controller*) { return S_OK; }
HRESULT STDMETHODCALLTYPE get_view(ICoreWebView2Controller*, ICoreWebView2** out) {
    *out = &g_view;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE navigate(ICoreWebView2*, LPCWSTR uri) {
    g_navigated = uri;
    log_line("navigate " + utf8(uri));
    later();
    return S_OK;
}
HRESULT STDMETHODCALLTYPE add_navigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventHandler* h,
                                         EventRegistrationToken*) {
    g_navigation = h;
    h->lpVtbl->AddRef(h);  // kept, as the runtime keeps its handlers
    return S_OK;
}
HRESULT STDMETHODCALLTYPE add_script(ICoreWebView2*, LPCWSTR script,
                                     ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    const std::string text = utf8(script);
    log_line(std::string("script added, defines window.quillan: ") +
             (text.find("window.quillan = Object.freeze") != std::string::npos ? "yes" : "no"));
    if (done) done->lpVtbl->Invoke(done, S_OK, L"1");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE post_json(ICoreWebView2*, LPCWSTR json) {
    g_answers.push_back(utf8(json));
    return S_OK;
}
HRESULT STDMETHODCALLTYPE add_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventHandler* h,
                                      EventRegistrationToken*) {
    g_messages = h;
    h->lpVtbl->AddRef(h);  // kept, as the runtime keeps its handlers
    return S_OK;
}
HRESULT STDMETHODCALLTYPE add_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventHandler* h,
                                         EventRegistrationToken*) {
    g_new_window = h;
    h->lpVtbl->AddRef(h);  // kept, as the runtime keeps its handlers
    return S_OK;
}
HRESULT STDMETHODCALLTYPE add_resources(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventHandler* h,
                                        EventRegistrationToken*) {
    g_resources = h;
    h->lpVtbl->AddRef(h);  // kept, as the runtime keeps its handlers
    return S_OK;
}
HRESULT STDMETHODCALLTYPE add_filter(ICoreWebView2*, LPCWSTR uri, int context) {
    log_line("filter " + utf8(uri) + " context " + std::to_string(context));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE request_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* out) {
    *out = co_text(reinterpret_cast<Request*>(self)->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                       ICoreWebView2WebResourceRequest** out) {
    *out = &reinterpret_cast<ResourceArgs*>(self)->request->iface;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_put_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                            ICoreWebView2WebResourceResponse* response) {
    reinterpret_cast<ResourceArgs*>(self)->response = reinterpret_cast<Response*>(response);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_uri(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* out) {
    *out = co_text(reinterpret_cast<NavigationArgs*>(self)->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
    reinterpret_cast<NavigationArgs*>(self)->cancel = cancel != FALSE;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE message_source(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
    *out = co_text(reinterpret_cast<MessageArgs*>(self)->source);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE message_text(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
    *out = co_text(reinterpret_cast<MessageArgs*>(self)->message);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
    reinterpret_cast<NewWindowArgs*>(self)->handled = handled != FALSE;
    return S_OK;
}

void build_tables() {
    iunknown<ICoreWebView2Environment>(g_environment_vtbl);
    g_environment_vtbl.CreateCoreWebView2Controller = create_controller;
    g_environment_vtbl.CreateWebResourceResponse = create_response;
    g_environment.lpVtbl = &g_environment_vtbl;

    iunknown<ICoreWebView2Controller>(g_controller_vtbl);
    g_controller_vtbl.put_IsVisible = put_visible;
    g_controller_vtbl.put_Bounds = put_bounds;
    g_controller_vtbl.MoveFocus = move_focus;
    g_controller_vtbl.NotifyParentWindowPositionChanged = notify_moved;
    g_controller_vtbl.Close = close_controller;
    g_controller_vtbl.get_CoreWebView2 = get_view;
    fill_unused(g_controller_vtbl);
    g_controller.lpVtbl = &g_controller_vtbl;

    iunknown<ICoreWebView2>(g_view_vtbl);
    g_view_vtbl.Navigate = navigate;
    g_view_vtbl.add_NavigationStarting = add_navigation;
    g_view_vtbl.AddScriptToExecuteOnDocumentCreated = add_script;
    g_view_vtbl.PostWebMessageAsJson = post_json;
    g_view_vtbl.add_WebMessageReceived = add_message;
    g_view_vtbl.add_NewWindowRequested = add_new_window;
    g_view_vtbl.add_WebResourceRequested = add_resources;
    g_view_vtbl.AddWebResourceRequestedFilter = add_filter;
    fill_unused(g_view_vtbl);
    g_view.lpVtbl = &g_view_vtbl;

    iunknown<ICoreWebView2WebResourceResponse>(g_response_vtbl);
    iunknown<ICoreWebView2WebResourceRequest>(g_request_vtbl);
    g_request_vtbl.get_Uri = request_uri;
    iunknown<ICoreWebView2WebResourceRequestedEventArgs>(g_resource_args_vtbl);
    g_resource_args_vtbl.get_Request = args_request;
    g_resource_args_vtbl.put_Response = args_put_response;
    fill_unused(g_resource_args_vtbl);
    iunknown<ICoreWebView2NavigationStartingEventArgs>(g_navigation_args_vtbl);
    g_navigation_args_vtbl.get_Uri = navigation_uri;
    g_navigation_args_vtbl.put_Cancel = navigation_cancel;
    fill_unused(g_navigation_args_vtbl);
    iunknown<ICoreWebView2WebMessageReceivedEventArgs>(g_message_args_vtbl);
    g_message_args_vtbl.get_Source = message_source;
    g_message_args_vtbl.TryGetWebMessageAsString = message_text;
    fill_unused(g_message_args_vtbl);
    iunknown<ICoreWebView2NewWindowRequestedEventArgs>(g_new_window_args_vtbl);
    g_new_window_args_vtbl.put_Handled = new_window_handled;
    fill_unused(g_new_window_args_vtbl);
}

// ---- the visit ---------------------------------------------------------------------------

bool start_navigation(const std::wstring& uri) {
    NavigationArgs args{{&g_navigation_args_vtbl}, uri};
    if (g_navigation) g_navigation->lpVtbl->Invoke(g_navigation, &g_view, &args.iface);
    log_line("navigation " + utf8(uri) + (args.cancel ? " cancelled" : " allowed"));
    return !args.cancel;
}

void request(const std::wstring& uri) {
    Request req{{&g_request_vtbl}, uri};
    ResourceArgs args{{&g_resource_args_vtbl}, &req};
    if (g_resources) g_resources->lpVtbl->Invoke(g_resources, &g_view, &args.iface);
    if (!args.response) {
        log_line("request " + utf8(uri) + " no response");
        return;
    }
    const Response& r = *args.response;
    log_line("request " + utf8(uri) + " " + std::to_string(r.status) + " " + utf8(r.reason) + " [" + utf8(r.headers) +
             "] " + std::to_string(r.body.size()) + " bytes" +
             (r.body.find("<html") != std::string::npos ? " html" : ""));
}

void post(const std::wstring& source, const std::string& message) {
    MessageArgs args{{&g_message_args_vtbl}, source, wide(message)};
    if (g_messages) g_messages->lpVtbl->Invoke(g_messages, &g_view, &args.iface);
}

void CALLBACK play(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    switch (g_step) {
    case 0:  // the environment is ready
        g_step = 1;
        log_line("environment created");
        g_env_done->lpVtbl->Invoke(g_env_done, S_OK, &g_environment);
        return;
    case 1:  // the controller is ready
        g_step = 2;
        log_line("controller created");
        g_controller_done->lpVtbl->Invoke(g_controller_done, S_OK, &g_controller);
        return;
    case 2: {  // the launcher navigated: load the page, then the page's calls
        g_step = 3;
        if (!start_navigation(g_navigated)) return;
        for (const wchar_t* uri : {L"quillan://app/index.html", L"quillan://app/main.js", L"quillan://app/style.css",
                                   L"quillan://app/avatar.png", L"quillan://app/missing.js", L"quillan://other/index.html"})
            request(uri);
        post(L"quillan://app/index.html", "1\napp_info\n{}");
        post(L"quillan://app/index.html", "2\nrestore_session\n{}");
        post(L"quillan://app/index.html", "3\nno_such_command\n{}");
        post(L"quillan://app/index.html", "4\nlogin\nnot json");
        post(L"https://example.com/", "5\napp_info\n{}");
        g_waiting_since = GetTickCount();
        later();
        return;
    }
    case 3:  // wait for the four answers (the task command answers from another thread)
        if (g_answers.size() < 4 && GetTickCount() - g_waiting_since < 15000) {
            later();
            return;
        }
        g_step = 4;
        for (const auto& a : g_answers) log_line("answer " + a);
        later();
        return;
    case 4: {  // leaving the page and opening windows are refused; then the user closes the window
        g_step = 5;
        start_navigation(L"https://example.com/");
        start_navigation(L"file:///C:/Windows/win.ini");
        NewWindowArgs args{{&g_new_window_args_vtbl}};
        if (g_new_window) g_new_window->lpVtbl->Invoke(g_new_window, &g_view, &args.iface);
        log_line(std::string("new window ") + (args.handled ? "refused" : "opened"));
        log_line("closing");
        PostMessageW(g_parent, WM_CLOSE, 0, 0);
        return;
    }
    default:
        return;
    }
}

// quillan:, as the launcher registers it.
void log_options(ICoreWebView2EnvironmentOptions* options) {
    LPWSTR target = nullptr;
    if (SUCCEEDED(options->lpVtbl->get_TargetCompatibleBrowserVersion(options, &target)))
        log_line("target version " + utf8(target ? target : L""));
    CoTaskMemFree(target);
    ICoreWebView2EnvironmentOptions4* options4 = nullptr;
    if (FAILED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions4,
                                               reinterpret_cast<void**>(&options4))) ||
        !options4) {
        log_line("no scheme registrations");
        return;
    }
    UINT32 count = 0;
    ICoreWebView2CustomSchemeRegistration** list = nullptr;
    options4->lpVtbl->GetCustomSchemeRegistrations(options4, &count, &list);
    for (UINT32 i = 0; i < count; ++i) {
        ICoreWebView2CustomSchemeRegistration* s = list[i];
        LPWSTR name = nullptr;
        BOOL secure = FALSE, authority = FALSE;
        UINT32 origin_count = 0;
        LPWSTR* origins = nullptr;
        s->lpVtbl->get_SchemeName(s, &name);
        s->lpVtbl->get_TreatAsSecure(s, &secure);
        s->lpVtbl->get_HasAuthorityComponent(s, &authority);
        s->lpVtbl->GetAllowedOrigins(s, &origin_count, &origins);
        std::string line = "scheme " + utf8(name ? name : L"") + " secure " + (secure ? "true" : "false") +
                           " authority " + (authority ? "true" : "false") + " origins";
        for (UINT32 k = 0; k < origin_count; ++k) {
            line += " " + utf8(origins[k]);
            CoTaskMemFree(origins[k]);
        }
        log_line(line);
        CoTaskMemFree(origins);
        CoTaskMemFree(name);
        s->lpVtbl->Release(s);
    }
    CoTaskMemFree(list);
    options4->lpVtbl->Release(options4);
}

}  // namespace

namespace {

std::wstring fault() {
    wchar_t value[64];
    const DWORD n = GetEnvironmentVariableW(L"QUILLAN_SIM_WEBVIEW2_FAULT", value, 64);
    return n > 0 && n < 64 ? std::wstring(value, n) : std::wstring();
}

// What both entry points do once their own arguments are checked.
HRESULT start(LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    build_tables();
    log_line("user data folder " + utf8(user_data_folder ? user_data_folder : L""));
    if (options) log_options(options);
    const std::wstring f = fault();
    if (f == L"fails") {
        log_line("refused: fault switch");
        return E_FAIL;
    }
    g_env_done = done;
    done->lpVtbl->AddRef(done);
    if (f == L"never-completes") {
        log_line("accepted; the handler is never called: fault switch");
        return S_OK;
    }
    later();
    return S_OK;
}

}  // namespace

#ifndef SIM_WEBVIEW2_RUNTIME_LIBRARY

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    log_line("browser folder " + utf8(browser_folder ? browser_folder : L""));
    if (!done) return E_POINTER;
    return start(user_data_folder, options, done);
}

#else

extern "C" IMAGE_DOS_HEADER __ImageBase;

// The runtime's library: it runs the browser program two folders up from itself
// (<version>\EBWebView\x64\ -> <version>\msedgewebview2.exe), so it refuses where that is
// missing. The options come as IUnknown and are asked for their interface. Without a
// user-data folder there is nowhere to keep the profile: refused too (a guess; the loader
// would pick one).
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL always_true, int runtime_type, LPCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    wchar_t own[1024];
    const DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), own, 1024);
    const std::wstring library(own, n < 1024 ? n : 0);
    log_line("runtime library " + utf8(library));
    log_line("first argument " + std::to_string(always_true) + ", runtime type " + std::to_string(runtime_type));
    if (always_true != TRUE || runtime_type != 0) return E_INVALIDARG;
    if (!done || !options || !user_data_folder || !*user_data_folder) return E_POINTER;
    const std::filesystem::path browser =
        std::filesystem::path(library).parent_path().parent_path().parent_path() / L"msedgewebview2.exe";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(browser, ec)) {
        log_line("no browser program at " + utf8(browser.wstring()));
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    ICoreWebView2EnvironmentOptions* asked = nullptr;
    if (FAILED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions, reinterpret_cast<void**>(&asked))) ||
        !asked)
        return E_NOINTERFACE;
    const HRESULT hr = start(user_data_folder, asked, done);
    asked->lpVtbl->Release(asked);
    return hr;
}

#endif
