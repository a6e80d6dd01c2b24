// Stand-in for the WebView2 runtime, for the Windows build's tests under Wine, where no runtime
// runs. Built twice: as the runtime's own library (EmbeddedBrowserWebView.dll,
// SIM_WEBVIEW2_RUNTIME_LIBRARY) it exports CreateWebViewEnvironmentWithOptionsInternal; as
// WebView2Loader.dll it exports CreateCoreWebView2EnvironmentWithOptions and notes in its log
// the moment any process loads it (the file a test plants beside quillan.exe). Either plays
// the runtime of the version folder it was given (for the runtime's library, the folder two
// levels above it) through the interfaces as launcher/src/platform/webview2_com_win32.h
// declares them, on the caller's thread and message loop the way the runtime calls back, and
// plays a short, fixed visit:
//
//   1. reads the environment options: from runtime 110 on it asks for
//      ICoreWebView2EnvironmentOptions4 and its custom scheme registrations; before 110 it
//      never asks (those runtimes know no schemes of an application's own);
//   2. completes the environment, then the controller for the given window;
//   3. once the launcher has navigated: the navigation's start, then the document's request
//      and, when a page came back, its files' requests. A request raises WebResourceRequested
//      only as the runtime does: for file, http and https addresses and, from 110 on, a
//      registered scheme; only when one of the filters added matches the whole address
//      (without its fragment) and its resource context. One left unanswered goes on to the
//      network (logged, nothing is fetched), one for an unknown scheme fails;
//   4. when the page loaded: posts the page's calls as the page's script would
//      ("<id>\n<command>\n<json>") from the page's own address, and one from another address,
//      and waits for the answers;
//   5. offers a navigation elsewhere and a new window;
//   6. closes the window.
//
// Every observation is one line in the file QUILLAN_SIM_WEBVIEW2_LOG names (UTF-8). Not the
// runtime: no page is rendered and no script runs; the checks are what the launcher does
// with the interfaces. QUILLAN_SIM_WEBVIEW2_FAULT: "fails" refuses the environment at once
// (E_FAIL); "never-completes" accepts it and never calls the completion handler.
#include <windows.h>
#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <string>
#include <utility>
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

// Appends one line to the log with kernel32 alone, so that it may run while the library loads.
void log_line(const std::string& line) {
    wchar_t path[1024];
    const DWORD n = GetEnvironmentVariableW(L"QUILLAN_SIM_WEBVIEW2_LOG", path, 1024);
    if (n == 0 || n >= 1024) return;
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

LPWSTR co_text(std::wstring_view text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::wmemcpy(out, text.data(), text.size());
    out[text.size()] = L'\0';
    return out;
}

bool starts_with_ci(std::wstring_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (towlower(text[i]) != towlower(prefix[i])) return false;
    return true;
}

// ---- the environment options' interfaces of runtime 110 and later ------------------------
// Declared here from the WebView2 Win32 reference, in their documented method order; the
// launcher does not use them.

struct ICoreWebView2CustomSchemeRegistration;
struct ICoreWebView2CustomSchemeRegistrationVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2CustomSchemeRegistration*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2CustomSchemeRegistration*);
    ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2CustomSchemeRegistration*);
    HRESULT(STDMETHODCALLTYPE* get_SchemeName)(ICoreWebView2CustomSchemeRegistration*, LPWSTR*);
    HRESULT(STDMETHODCALLTYPE* get_TreatAsSecure)(ICoreWebView2CustomSchemeRegistration*, BOOL*);
    HRESULT(STDMETHODCALLTYPE* put_TreatAsSecure)(ICoreWebView2CustomSchemeRegistration*, BOOL);
    HRESULT(STDMETHODCALLTYPE* GetAllowedOrigins)(ICoreWebView2CustomSchemeRegistration*, UINT32*, LPWSTR**);
    HRESULT(STDMETHODCALLTYPE* SetAllowedOrigins)(ICoreWebView2CustomSchemeRegistration*, UINT32, LPCWSTR*);
    HRESULT(STDMETHODCALLTYPE* get_HasAuthorityComponent)(ICoreWebView2CustomSchemeRegistration*, BOOL*);
    HRESULT(STDMETHODCALLTYPE* put_HasAuthorityComponent)(ICoreWebView2CustomSchemeRegistration*, BOOL);
};
struct ICoreWebView2CustomSchemeRegistration {
    const ICoreWebView2CustomSchemeRegistrationVtbl* lpVtbl;
};

// {AC52D13F-0D38-475A-9DCA-876580D6793E}
constexpr GUID IID_ICoreWebView2EnvironmentOptions4 = {
    0xac52d13f, 0x0d38, 0x475a, {0x9d, 0xca, 0x87, 0x65, 0x80, 0xd6, 0x79, 0x3e}};
struct ICoreWebView2EnvironmentOptions4;
struct ICoreWebView2EnvironmentOptions4Vtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(ICoreWebView2EnvironmentOptions4*, REFIID, void**);
    ULONG(STDMETHODCALLTYPE* AddRef)(ICoreWebView2EnvironmentOptions4*);
    ULONG(STDMETHODCALLTYPE* Release)(ICoreWebView2EnvironmentOptions4*);
    HRESULT(STDMETHODCALLTYPE* GetCustomSchemeRegistrations)(ICoreWebView2EnvironmentOptions4*, UINT32*,
                                                             ICoreWebView2CustomSchemeRegistration***);
    HRESULT(STDMETHODCALLTYPE* SetCustomSchemeRegistrations)(ICoreWebView2EnvironmentOptions4*, UINT32,
                                                             ICoreWebView2CustomSchemeRegistration**);
};
struct ICoreWebView2EnvironmentOptions4 {
    const ICoreWebView2EnvironmentOptions4Vtbl* lpVtbl;
};

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT: ALL 0 ... OTHER 16.
constexpr int kContextDocument = 1, kContextStylesheet = 2, kContextImage = 3, kContextScript = 6,
              kContextLast = 16;

// ---- COM objects: reference counted, kept for the life of the process -------------------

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

// Every object starts with its interface pointer and its reference count. Objects are never
// freed (a call through a released one is then still safe to log): a count that falls below
// zero is logged as the launcher's fault.
template <typename I>
struct Counted {
    I iface;
    LONG refs;
    const char* name;
};

template <typename I>
Counted<I>* counted(I* self) {
    return reinterpret_cast<Counted<I>*>(self);
}

template <typename I, const GUID& Iid>
HRESULT STDMETHODCALLTYPE query(I* self, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, Iid)) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    InterlockedIncrement(&counted(self)->refs);
    *out = self;
    return S_OK;
}
template <typename I>
ULONG STDMETHODCALLTYPE add_ref(I* self) {
    return static_cast<ULONG>(InterlockedIncrement(&counted(self)->refs));
}
template <typename I>
ULONG STDMETHODCALLTYPE release(I* self) {
    const LONG n = InterlockedDecrement(&counted(self)->refs);
    if (n < 0) log_line(std::string("the launcher released the ") + counted(self)->name + " once too often");
    return static_cast<ULONG>(n < 0 ? 0 : n);
}

template <typename I, const GUID& Iid, typename V>
void iunknown(V& v) {
    v.QueryInterface = query<I, Iid>;
    v.AddRef = add_ref<I>;
    v.Release = release<I>;
}

// ---- what this runtime is and what the launcher hands over -------------------------------

int g_major = 0;  // the runtime's major version (0: not known, treated as current)
bool before_110() { return g_major > 0 && g_major < 110; }
std::vector<std::wstring> g_schemes;  // registered through the options (110 and later)

HWND g_parent = nullptr;
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* g_env_done = nullptr;
ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* g_controller_done = nullptr;
ICoreWebView2NavigationStartingEventHandler* g_navigation = nullptr;
ICoreWebView2WebResourceRequestedEventHandler* g_resources = nullptr;
ICoreWebView2WebMessageReceivedEventHandler* g_messages = nullptr;
ICoreWebView2NewWindowRequestedEventHandler* g_new_window = nullptr;
struct Filter {
    std::wstring pattern;
    int context;
};
std::vector<Filter> g_filters;
std::wstring g_navigated;
std::wstring g_page;  // the address of the page that loaded; empty when none did
std::vector<std::pair<long long, std::string>> g_answers;
int g_step = 0;
DWORD g_waiting_since = 0;
constexpr std::size_t kCalls = 5;

// ---- the response, request and event arguments -------------------------------------

struct Response {
    Counted<ICoreWebView2WebResourceResponse> com;
    int status;
    std::wstring reason, headers;
    IStream* content;  // referenced until the runtime has read it
};
ICoreWebView2WebResourceResponseVtbl g_response_vtbl;

struct Request {
    Counted<ICoreWebView2WebResourceRequest> com;
    std::wstring uri;
};
ICoreWebView2WebResourceRequestVtbl g_request_vtbl;

struct ResourceArgs {
    Counted<ICoreWebView2WebResourceRequestedEventArgs> com;
    Request* request;
    Response* response = nullptr;
};
ICoreWebView2WebResourceRequestedEventArgsVtbl g_resource_args_vtbl;

struct NavigationArgs {
    Counted<ICoreWebView2NavigationStartingEventArgs> com;
    std::wstring uri;
    bool cancel = false;
};
ICoreWebView2NavigationStartingEventArgsVtbl g_navigation_args_vtbl;

struct MessageArgs {
    Counted<ICoreWebView2WebMessageReceivedEventArgs> com;
    std::wstring source, message;
};
ICoreWebView2WebMessageReceivedEventArgsVtbl g_message_args_vtbl;

struct NewWindowArgs {
    Counted<ICoreWebView2NewWindowRequestedEventArgs> com;
    bool handled = false;
};
ICoreWebView2NewWindowRequestedEventArgsVtbl g_new_window_args_vtbl;

// ---- the environment, controller and view ---------------------------------------------

Counted<ICoreWebView2Environment> g_environment{{}, 1, "environment"};
ICoreWebView2EnvironmentVtbl g_environment_vtbl;
Counted<ICoreWebView2Controller> g_controller{{}, 1, "controller"};
ICoreWebView2ControllerVtbl g_controller_vtbl;
Counted<ICoreWebView2> g_view{{}, 1, "view"};
ICoreWebView2Vtbl g_view_vtbl;

void CALLBACK play(HWND, UINT, UINT_PTR, DWORD);
void later() { SetTimer(nullptr, 0, 10, play); }

HRESULT STDMETHODCALLTYPE create_controller(ICoreWebView2Environment*, HWND parent,
                                            ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
    if (!done) return E_POINTER;
    g_parent = parent;
    g_controller_done = done;
    done->lpVtbl->AddRef(done);
    later();
    return S_OK;
}

// The content is kept (referenced) and read once the event is over, from where the stream
// stands; the headers are one "Name: value" line each, separated by line feeds.
HRESULT STDMETHODCALLTYPE create_response(ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason,
                                          LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
    if (!out) return E_POINTER;
    auto* r = new Response{{{&g_response_vtbl}, 1, "response"}, status, reason ? reason : L"",
                           headers ? headers : L"", content};
    if (content) content->AddRef();
    *out = &r->com.iface;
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
    if (!out) return E_POINTER;
    InterlockedIncrement(&g_view.refs);
    *out = &g_view.iface;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE navigate(ICoreWebView2*, LPCWSTR uri) {
    if (!uri) return E_INVALIDARG;
    g_navigated = uri;
    log_line("navigate " + utf8(uri));
    later();
    return S_OK;
}
template <typename H>
HRESULT keep_handler(H*& slot, H* h) {
    if (!h) return E_INVALIDARG;
    slot = h;
    h->lpVtbl->AddRef(h);  // kept, as the runtime keeps its handlers
    return S_OK;
}
HRESULT STDMETHODCALLTYPE add_navigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventHandler* h,
                                         EventRegistrationToken*) {
    return keep_handler(g_navigation, h);
}
HRESULT STDMETHODCALLTYPE add_script(ICoreWebView2*, LPCWSTR script,
                                     ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
    const std::string text = utf8(script ? script : L"");
    log_line(std::string("script added, defines window.quillan: ") +
             (text.find("window.quillan = Object.freeze") != std::string::npos ? "yes" : "no"));
    if (done) done->lpVtbl->Invoke(done, S_OK, L"1");
    return S_OK;
}
HRESULT STDMETHODCALLTYPE post_json(ICoreWebView2*, LPCWSTR json) {
    const std::string text = utf8(json ? json : L"");
    const auto at = text.find("\"id\":");
    g_answers.emplace_back(at == std::string::npos ? -1 : std::atoll(text.c_str() + at + 5), text);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE add_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventHandler* h,
                                      EventRegistrationToken*) {
    return keep_handler(g_messages, h);
}
HRESULT STDMETHODCALLTYPE add_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventHandler* h,
                                         EventRegistrationToken*) {
    return keep_handler(g_new_window, h);
}
HRESULT STDMETHODCALLTYPE add_resources(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventHandler* h,
                                        EventRegistrationToken*) {
    return keep_handler(g_resources, h);
}
// A null address is an empty filter, which matches nothing.
HRESULT STDMETHODCALLTYPE add_filter(ICoreWebView2*, LPCWSTR uri, int context) {
    if (context < 0 || context > kContextLast) return E_INVALIDARG;
    g_filters.push_back({uri ? uri : L"", context});
    log_line("filter " + utf8(uri ? uri : L"") + " context " + std::to_string(context));
    return S_OK;
}

HRESULT STDMETHODCALLTYPE request_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = co_text(reinterpret_cast<Request*>(self)->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                       ICoreWebView2WebResourceRequest** out) {
    if (!out) return E_POINTER;
    Request* request = reinterpret_cast<ResourceArgs*>(self)->request;
    InterlockedIncrement(&request->com.refs);  // the caller's reference
    *out = &request->com.iface;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE args_put_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                            ICoreWebView2WebResourceResponse* response) {
    auto* args = reinterpret_cast<ResourceArgs*>(self);
    if (response) InterlockedIncrement(&counted(response)->refs);  // the runtime's reference
    if (args->response) release(&args->response->com.iface);
    args->response = reinterpret_cast<Response*>(response);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_uri(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = co_text(reinterpret_cast<NavigationArgs*>(self)->uri);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
    reinterpret_cast<NavigationArgs*>(self)->cancel = cancel != FALSE;
    return S_OK;
}
HRESULT STDMETHODCALLTYPE message_source(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = co_text(reinterpret_cast<MessageArgs*>(self)->source);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE message_text(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = co_text(reinterpret_cast<MessageArgs*>(self)->message);
    return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
    reinterpret_cast<NewWindowArgs*>(self)->handled = handled != FALSE;
    return S_OK;
}

void build_tables() {
    iunknown<ICoreWebView2Environment, IID_ICoreWebView2Environment>(g_environment_vtbl);
    g_environment_vtbl.CreateCoreWebView2Controller = create_controller;
    g_environment_vtbl.CreateWebResourceResponse = create_response;
    g_environment.iface.lpVtbl = &g_environment_vtbl;

    iunknown<ICoreWebView2Controller, IID_ICoreWebView2Controller>(g_controller_vtbl);
    g_controller_vtbl.put_IsVisible = put_visible;
    g_controller_vtbl.put_Bounds = put_bounds;
    g_controller_vtbl.MoveFocus = move_focus;
    g_controller_vtbl.NotifyParentWindowPositionChanged = notify_moved;
    g_controller_vtbl.Close = close_controller;
    g_controller_vtbl.get_CoreWebView2 = get_view;
    fill_unused(g_controller_vtbl);
    g_controller.iface.lpVtbl = &g_controller_vtbl;

    iunknown<ICoreWebView2, IID_ICoreWebView2>(g_view_vtbl);
    g_view_vtbl.Navigate = navigate;
    g_view_vtbl.add_NavigationStarting = add_navigation;
    g_view_vtbl.AddScriptToExecuteOnDocumentCreated = add_script;
    g_view_vtbl.PostWebMessageAsJson = post_json;
    g_view_vtbl.add_WebMessageReceived = add_message;
    g_view_vtbl.add_NewWindowRequested = add_new_window;
    g_view_vtbl.add_WebResourceRequested = add_resources;
    g_view_vtbl.AddWebResourceRequestedFilter = add_filter;
    fill_unused(g_view_vtbl);
    g_view.iface.lpVtbl = &g_view_vtbl;

    iunknown<ICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse>(g_response_vtbl);
    iunknown<ICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest>(g_request_vtbl);
    g_request_vtbl.get_Uri = request_uri;
    iunknown<ICoreWebView2WebResourceRequestedEventArgs, IID_ICoreWebView2WebResourceRequestedEventArgs>(
        g_resource_args_vtbl);
    g_resource_args_vtbl.get_Request = args_request;
    g_resource_args_vtbl.put_Response = args_put_response;
    fill_unused(g_resource_args_vtbl);
    iunknown<ICoreWebView2NavigationStartingEventArgs, IID_ICoreWebView2NavigationStartingEventArgs>(
        g_navigation_args_vtbl);
    g_navigation_args_vtbl.get_Uri = navigation_uri;
    g_navigation_args_vtbl.put_Cancel = navigation_cancel;
    fill_unused(g_navigation_args_vtbl);
    iunknown<ICoreWebView2WebMessageReceivedEventArgs, IID_ICoreWebView2WebMessageReceivedEventArgs>(
        g_message_args_vtbl);
    g_message_args_vtbl.get_Source = message_source;
    g_message_args_vtbl.TryGetWebMessageAsString = message_text;
    fill_unused(g_message_args_vtbl);
    iunknown<ICoreWebView2NewWindowRequestedEventArgs, IID_ICoreWebView2NewWindowRequestedEventArgs>(
        g_new_window_args_vtbl);
    g_new_window_args_vtbl.put_Handled = new_window_handled;
    fill_unused(g_new_window_args_vtbl);
}

// ---- requests ----------------------------------------------------------------------------

// The filters' wildcard match over the whole address: "*" any run of characters, "?" one
// character, a backslash before either stands for it literally.
bool glob(std::wstring_view pattern, std::wstring_view text) {
    if (pattern.empty()) return text.empty();
    if (pattern[0] == L'*') {
        for (std::size_t skip = 0; skip <= text.size(); ++skip)
            if (glob(pattern.substr(1), text.substr(skip))) return true;
        return false;
    }
    if (text.empty()) return false;
    if (pattern[0] == L'?') return glob(pattern.substr(1), text.substr(1));
    if (pattern[0] == L'\\' && pattern.size() > 1 && (pattern[1] == L'*' || pattern[1] == L'?'))
        return text[0] == pattern[1] && glob(pattern.substr(2), text.substr(1));
    return text[0] == pattern[0] && glob(pattern.substr(1), text.substr(1));
}

std::wstring scheme_of(std::wstring_view uri) {
    const auto colon = uri.find(L':');
    std::wstring scheme(uri.substr(0, colon == std::wstring_view::npos ? 0 : colon));
    for (auto& c : scheme) c = static_cast<wchar_t>(towlower(c));
    return scheme;
}

std::wstring host_of(std::wstring_view uri) {
    const auto start = uri.find(L"://");
    if (start == std::wstring_view::npos) return {};
    const auto rest = uri.substr(start + 3);
    return std::wstring(rest.substr(0, rest.find_first_of(L"/:?#")));
}

// The header lines, each "Name: value"; empty when one is not of that form.
std::vector<std::pair<std::wstring, std::wstring>> header_lines(const std::wstring& headers, bool& well_formed) {
    std::vector<std::pair<std::wstring, std::wstring>> out;
    well_formed = true;
    std::size_t at = 0;
    while (at < headers.size()) {
        auto end = headers.find(L'\n', at);
        if (end == std::wstring::npos) end = headers.size();
        std::wstring line = headers.substr(at, end - at);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        at = end + 1;
        if (line.empty()) continue;
        const auto colon = line.find(L':');
        if (colon == 0 || colon == std::wstring::npos) {
            well_formed = false;
            continue;
        }
        std::wstring value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(L" \t"));
        out.emplace_back(line.substr(0, colon), value);
    }
    return out;
}

struct Outcome {
    bool answered = false;
    int status = 0;
    std::wstring content_type;
    std::string body;
};

// Reads what the launcher answered, as the runtime does once the event is over.
Outcome read_response(Response& r) {
    Outcome out;
    out.answered = true;
    out.status = r.status;
    bool well_formed = true;
    for (const auto& [name, value] : header_lines(r.headers, well_formed))
        if (_wcsicmp(name.c_str(), L"Content-Type") == 0) out.content_type = value;
    if (r.content) {
        char buffer[4096];
        ULONG got = 0;
        HRESULT hr;
        while (SUCCEEDED(hr = r.content->Read(buffer, sizeof buffer, &got)) && got > 0) {
            out.body.append(buffer, got);
            if (hr == S_FALSE) break;
        }
        r.content->Release();
        r.content = nullptr;
    }
    if (!well_formed) log_line("response headers not one \"Name: value\" per line: [" + utf8(r.headers) + "]");
    release(&r.com.iface);  // the runtime's reference
    if (r.com.refs != 0) log_line("the launcher still holds " + std::to_string(r.com.refs) + " reference(s) to a response");
    return out;
}

// One request of the page, as the runtime makes it.
Outcome fetch(const std::wstring& uri, int context) {
    const std::wstring scheme = scheme_of(uri);
    const bool web = scheme == L"http" || scheme == L"https" || scheme == L"file";
    const bool registered =
        !before_110() && std::find(g_schemes.begin(), g_schemes.end(), scheme) != g_schemes.end();
    if (!web && !registered) {
        log_line("request " + utf8(uri) + " failed: this runtime knows no scheme " + utf8(scheme));
        return {};
    }
    const bool filtered = std::any_of(g_filters.begin(), g_filters.end(), [&](const Filter& f) {
        return (f.context == 0 || f.context == context) && glob(f.pattern, uri);
    });
    if (filtered && g_resources) {
        auto* request = new Request{{{&g_request_vtbl}, 1, "request"}, uri};
        ResourceArgs args{{{&g_resource_args_vtbl}, 1, "event's arguments"}, request};
        g_resources->lpVtbl->Invoke(g_resources, &g_view.iface, &args.com.iface);
        if (request->com.refs != 1)
            log_line("the launcher holds " + std::to_string(request->com.refs - 1) + " reference(s) to a request");
        if (args.response) {
            Response& r = *args.response;
            Outcome out = read_response(r);
            log_line("request " + utf8(uri) + " " + std::to_string(r.status) + " " + utf8(r.reason) + " [" +
                     utf8(r.headers) + "] " + std::to_string(out.body.size()) + " bytes" +
                     (out.body.find("<html") != std::string::npos ? " html" : ""));
            return out;
        }
    }
    if (!web) {
        log_line("request " + utf8(uri) + " failed: not answered");
        return {};
    }
    const std::wstring host = host_of(uri);
    const bool reserved = host.size() > 8 && _wcsicmp(host.c_str() + host.size() - 8, L".invalid") == 0;
    log_line("request " + utf8(uri) + " not answered: it goes to the network" +
             (reserved ? ", where " + utf8(host) + " does not resolve" : ""));
    return {};
}

// ---- the visit ---------------------------------------------------------------------------

bool start_navigation(const std::wstring& uri) {
    NavigationArgs args{{{&g_navigation_args_vtbl}, 1, "navigation's arguments"}, uri};
    if (g_navigation) g_navigation->lpVtbl->Invoke(g_navigation, &g_view.iface, &args.com.iface);
    log_line("navigation " + utf8(uri) + (args.cancel ? " cancelled" : " allowed"));
    return !args.cancel;
}

// Loads the document at `uri` and, when it is a page, the files it refers to (relative to it).
void load_page(const std::wstring& uri) {
    const Outcome document = fetch(uri, kContextDocument);
    if (!document.answered || document.status != 200 || !starts_with_ci(document.content_type, L"text/html") ||
        document.body.find("<html") == std::string::npos) {
        log_line("no page shown");
        return;
    }
    g_page = uri;
    const std::wstring base = uri.substr(0, uri.find_last_of(L'/') + 1);
    const std::pair<const wchar_t*, int> files[] = {{L"main.js", kContextScript},
                                                    {L"style.css", kContextStylesheet},
                                                    {L"avatar.png", kContextImage},
                                                    {L"missing.js", kContextScript}};
    for (const auto& [file, context] : files) fetch(base + file, context);
    // The page's host over plain http: not the page's origin.
    fetch(L"http://" + host_of(uri) + L"/index.html", kContextScript);
}

void post(const std::wstring& source, const std::string& message) {
    MessageArgs args{{{&g_message_args_vtbl}, 1, "message's arguments"}, source, wide(message)};
    if (g_messages) g_messages->lpVtbl->Invoke(g_messages, &g_view.iface, &args.com.iface);
}

void CALLBACK play(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    switch (g_step) {
    case 0:  // the environment is ready
        g_step = 1;
        log_line("environment created");
        g_env_done->lpVtbl->Invoke(g_env_done, S_OK, &g_environment.iface);
        return;
    case 1:  // the controller is ready
        g_step = 2;
        log_line("controller created");
        g_controller_done->lpVtbl->Invoke(g_controller_done, S_OK, &g_controller.iface);
        return;
    case 2: {  // the launcher navigated: load the page, then the page's calls
        g_step = 3;
        if (start_navigation(g_navigated)) load_page(g_navigated);
        if (g_page.empty()) {
            g_step = 4;
            later();
            return;
        }
        post(g_page, "1\napp_info\n{}");
        post(g_page, "2\nrestore_session\n{}");
        post(g_page, "3\nno_such_command\n{}");
        post(g_page, "4\nlogin\nnot json");
        post(g_page, "5\nget_log\n{}");
        post(L"https://example.com/", "6\napp_info\n{}");
        g_waiting_since = GetTickCount();
        later();
        return;
    }
    case 3:  // wait for the five answers (the task command answers from another thread)
        if (g_answers.size() < kCalls && GetTickCount() - g_waiting_since < 15000) {
            later();
            return;
        }
        g_step = 4;
        std::stable_sort(g_answers.begin(), g_answers.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& a : g_answers) log_line("answer " + a.second);
        later();
        return;
    case 4: {  // leaving the page and opening windows are refused; then the user closes the window
        g_step = 5;
        start_navigation(L"https://example.com/");
        start_navigation(L"file:///C:/Windows/win.ini");
        NewWindowArgs args{{{&g_new_window_args_vtbl}, 1, "new window's arguments"}};
        if (g_new_window) g_new_window->lpVtbl->Invoke(g_new_window, &g_view.iface, &args.com.iface);
        log_line(std::string("new window ") + (args.handled ? "refused" : "opened"));
        log_line("closing");
        PostMessageW(g_parent, WM_CLOSE, 0, 0);
        return;
    }
    default:
        return;
    }
}

// The runtime of the version folder `folder` (its last component, e.g. 109.0.1518.140).
void take_version(const std::filesystem::path& folder) {
    const std::wstring version = folder.filename().wstring();
    g_major = std::wcstol(version.c_str(), nullptr, 10);
    log_line("runtime version " + utf8(version));
}

// The options as a runtime of this version reads them: before 110 only the first interface;
// from 110 on also the custom scheme registrations, when the options offer them.
void read_options(ICoreWebView2EnvironmentOptions* options) {
    LPWSTR target = nullptr;
    if (SUCCEEDED(options->lpVtbl->get_TargetCompatibleBrowserVersion(options, &target)))
        log_line("target version " + utf8(target ? target : L""));
    CoTaskMemFree(target);
    if (before_110()) return;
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
        std::wstring scheme = name ? name : L"";
        for (auto& c : scheme) c = static_cast<wchar_t>(towlower(c));
        g_schemes.push_back(scheme);
        std::string line = "scheme " + utf8(scheme) + " secure " + (secure ? "true" : "false") + " authority " +
                           (authority ? "true" : "false") + " origins";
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
    if (options) read_options(options);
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

// Any process that loads this file says so in the log first.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t own[1024];
        const DWORD n = GetModuleFileNameW(module, own, 1024);
        log_line("WebView2Loader.dll loaded from " + utf8(std::wstring_view(own, n < 1024 ? n : 0)));
    }
    return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR browser_folder, LPCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    log_line("browser folder " + utf8(browser_folder ? browser_folder : L""));
    if (!done) return E_POINTER;
    take_version(browser_folder ? browser_folder : L"");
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
    const std::filesystem::path version = std::filesystem::path(library).parent_path().parent_path().parent_path();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(version / L"msedgewebview2.exe", ec)) {
        log_line("no browser program at " + utf8((version / L"msedgewebview2.exe").wstring()));
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    take_version(version);
    ICoreWebView2EnvironmentOptions* asked = nullptr;
    if (FAILED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions, reinterpret_cast<void**>(&asked))) ||
        !asked)
        return E_NOINTERFACE;
    const HRESULT hr = start(user_data_folder, asked, done);
    asked->lpVtbl->Release(asked);
    return hr;
}

#endif
