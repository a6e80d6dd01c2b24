// The WebView2 COM interfaces the window calls, declared by hand from Microsoft's public
// WebView2 Win32 reference: only these interfaces, each only up to the last method the
// launcher calls, in the interface's own method order. Each interface is a C-style object
// (a pointer to its table of function pointers), so every method's slot in the table is
// a plain offset that the slot list at the end pins down and a test prints.
//
// Slots 0 to 2 of every table are IUnknown's QueryInterface, AddRef and Release. Methods
// the launcher does not call but that come before one it calls hold their place as
// `skipped_<first>_<last>` runs of pointers; nothing after the last method used is
// declared. The interfaces the launcher implements itself (the completion and event
// handlers and the environment options) are declared whole, since the runtime may call any of
// their methods.
#pragma once

#include <windows.h>
#include <objidl.h>

#include <cstddef>
#include <cstdint>

namespace platform::wv2 {

using EventRegistrationToken = std::int64_t;

// COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
inline constexpr int WEB_RESOURCE_CONTEXT_ALL = 0;
// COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
inline constexpr int MOVE_FOCUS_REASON_PROGRAMMATIC = 0;

#define QUILLAN_WV2_IUNKNOWN(Self)                                                 \
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(Self*, REFIID, void**);             \
    ULONG(STDMETHODCALLTYPE* AddRef)(Self*);                                       \
    ULONG(STDMETHODCALLTYPE* Release)(Self*)

#define QUILLAN_WV2_INTERFACE(Name) \
    struct Name##Vtbl;              \
    struct Name {                   \
        const Name##Vtbl* lpVtbl;   \
    }

QUILLAN_WV2_INTERFACE(ICoreWebView2Environment);
QUILLAN_WV2_INTERFACE(ICoreWebView2Controller);
QUILLAN_WV2_INTERFACE(ICoreWebView2);
QUILLAN_WV2_INTERFACE(ICoreWebView2NavigationStartingEventArgs);
QUILLAN_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventArgs);
QUILLAN_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventArgs);
QUILLAN_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventArgs);
QUILLAN_WV2_INTERFACE(ICoreWebView2WebResourceRequest);
QUILLAN_WV2_INTERFACE(ICoreWebView2WebResourceResponse);
QUILLAN_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
QUILLAN_WV2_INTERFACE(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
QUILLAN_WV2_INTERFACE(ICoreWebView2NavigationStartingEventHandler);
QUILLAN_WV2_INTERFACE(ICoreWebView2WebMessageReceivedEventHandler);
QUILLAN_WV2_INTERFACE(ICoreWebView2WebResourceRequestedEventHandler);
QUILLAN_WV2_INTERFACE(ICoreWebView2NewWindowRequestedEventHandler);
QUILLAN_WV2_INTERFACE(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler);
QUILLAN_WV2_INTERFACE(ICoreWebView2EnvironmentOptions);

// ---- interfaces of the runtime: called by the launcher ----------------------------

// {B96D755E-0319-4E92-A296-23436F46A1FC}
inline constexpr GUID IID_ICoreWebView2Environment = {
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
struct ICoreWebView2EnvironmentVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2Environment);
    HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)(
        ICoreWebView2Environment*, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*);
    HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)(
        ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
        ICoreWebView2WebResourceResponse** response);
};

// {4D00C0D1-9434-4EB6-8078-8697A560334F}
inline constexpr GUID IID_ICoreWebView2Controller = {
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
struct ICoreWebView2ControllerVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2Controller);
    void* skipped_3_3[1];  // get_IsVisible
    HRESULT(STDMETHODCALLTYPE* put_IsVisible)(ICoreWebView2Controller*, BOOL);
    void* skipped_5_5[1];  // get_Bounds
    HRESULT(STDMETHODCALLTYPE* put_Bounds)(ICoreWebView2Controller*, RECT);
    // get_ZoomFactor, put_ZoomFactor, add_/remove_ZoomFactorChanged, SetBoundsAndZoomFactor
    void* skipped_7_11[5];
    HRESULT(STDMETHODCALLTYPE* MoveFocus)(ICoreWebView2Controller*, int reason);
    // add_/remove_MoveFocusRequested, add_/remove_GotFocus, add_/remove_LostFocus,
    // add_/remove_AcceleratorKeyPressed, get_/put_ParentWindow
    void* skipped_13_22[10];
    HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(ICoreWebView2Controller*);
    HRESULT(STDMETHODCALLTYPE* Close)(ICoreWebView2Controller*);
    HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(ICoreWebView2Controller*, ICoreWebView2**);
};

// {76ECEACB-0462-4D94-AC83-423A6793775E}
inline constexpr GUID IID_ICoreWebView2 = {
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
struct ICoreWebView2Vtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2);
    void* skipped_3_4[2];  // get_Settings, get_Source
    HRESULT(STDMETHODCALLTYPE* Navigate)(ICoreWebView2*, LPCWSTR uri);
    void* skipped_6_6[1];  // NavigateToString
    HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)(ICoreWebView2*, ICoreWebView2NavigationStartingEventHandler*,
                                                       EventRegistrationToken*);
    // remove_NavigationStarting, add_/remove_ContentLoading, add_/remove_SourceChanged,
    // add_/remove_HistoryChanged, add_/remove_NavigationCompleted,
    // add_/remove_FrameNavigationStarting, add_/remove_FrameNavigationCompleted,
    // add_/remove_ScriptDialogOpening, add_/remove_PermissionRequested,
    // add_/remove_ProcessFailed
    void* skipped_8_26[19];
    HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)(
        ICoreWebView2*, LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*);
    // RemoveScriptToExecuteOnDocumentCreated, ExecuteScript, CapturePreview, Reload
    void* skipped_28_31[4];
    HRESULT(STDMETHODCALLTYPE* PostWebMessageAsJson)(ICoreWebView2*, LPCWSTR json);
    void* skipped_33_33[1];  // PostWebMessageAsString
    HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventHandler*,
                                                       EventRegistrationToken*);
    // remove_WebMessageReceived, CallDevToolsProtocolMethod, get_BrowserProcessId,
    // get_CanGoBack, get_CanGoForward, GoBack, GoForward, GetDevToolsProtocolEventReceiver,
    // Stop
    void* skipped_35_43[9];
    HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventHandler*,
                                                       EventRegistrationToken*);
    // remove_NewWindowRequested, add_/remove_DocumentTitleChanged, get_DocumentTitle,
    // AddHostObjectToScript, RemoveHostObjectFromScript, OpenDevToolsWindow,
    // add_/remove_ContainsFullScreenElementChanged, get_ContainsFullScreenElement
    void* skipped_45_54[10];
    HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)(ICoreWebView2*,
                                                         ICoreWebView2WebResourceRequestedEventHandler*,
                                                         EventRegistrationToken*);
    void* skipped_56_56[1];  // remove_WebResourceRequested
    HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)(ICoreWebView2*, LPCWSTR uri, int context);
};

// {5B495469-E119-438A-9B18-7604F25F2E49}
inline constexpr GUID IID_ICoreWebView2NavigationStartingEventArgs = {
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
struct ICoreWebView2NavigationStartingEventArgsVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2NavigationStartingEventArgs);
    HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2NavigationStartingEventArgs*, LPWSTR* uri);
    void* skipped_4_7[4];  // get_IsUserInitiated, get_IsRedirected, get_RequestHeaders, get_Cancel
    HRESULT(STDMETHODCALLTYPE* put_Cancel)(ICoreWebView2NavigationStartingEventArgs*, BOOL);
};

// {0F99A40C-E962-4207-9E92-E3D542EFF849}
inline constexpr GUID IID_ICoreWebView2WebMessageReceivedEventArgs = {
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
struct ICoreWebView2WebMessageReceivedEventArgsVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2WebMessageReceivedEventArgs);
    HRESULT(STDMETHODCALLTYPE* get_Source)(ICoreWebView2WebMessageReceivedEventArgs*, LPWSTR* source);
    void* skipped_4_4[1];  // get_WebMessageAsJson
    HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)(ICoreWebView2WebMessageReceivedEventArgs*,
                                                         LPWSTR* message);
};

// {453E667F-12C7-49D4-BE6D-DDBE7956F57A}
inline constexpr GUID IID_ICoreWebView2WebResourceRequestedEventArgs = {
    0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
struct ICoreWebView2WebResourceRequestedEventArgsVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2WebResourceRequestedEventArgs);
    HRESULT(STDMETHODCALLTYPE* get_Request)(ICoreWebView2WebResourceRequestedEventArgs*,
                                            ICoreWebView2WebResourceRequest**);
    void* skipped_4_4[1];  // get_Response
    HRESULT(STDMETHODCALLTYPE* put_Response)(ICoreWebView2WebResourceRequestedEventArgs*,
                                             ICoreWebView2WebResourceResponse*);
};

// {34ACB11C-FC37-4418-9132-F9C21D1EAFB9}
inline constexpr GUID IID_ICoreWebView2NewWindowRequestedEventArgs = {
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
struct ICoreWebView2NewWindowRequestedEventArgsVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2NewWindowRequestedEventArgs);
    void* skipped_3_5[3];  // get_Uri, put_NewWindow, get_NewWindow
    HRESULT(STDMETHODCALLTYPE* put_Handled)(ICoreWebView2NewWindowRequestedEventArgs*, BOOL);
};

// {97055CD4-512C-4264-8B5F-E3F446CEA6A5}
inline constexpr GUID IID_ICoreWebView2WebResourceRequest = {
    0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
struct ICoreWebView2WebResourceRequestVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2WebResourceRequest);
    HRESULT(STDMETHODCALLTYPE* get_Uri)(ICoreWebView2WebResourceRequest*, LPWSTR* uri);
};

// {AAFCC94F-FA27-48FD-97DF-830EF75AAEC9}; only handed from the environment to the event's
// arguments, no method of its own is called.
inline constexpr GUID IID_ICoreWebView2WebResourceResponse = {
    0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
struct ICoreWebView2WebResourceResponseVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2WebResourceResponse);
};

// ---- interfaces the launcher implements: called by the runtime -------------------

// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
inline constexpr GUID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandlerVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler);
    HRESULT(STDMETHODCALLTYPE* Invoke)(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*, HRESULT,
                                       ICoreWebView2Environment*);
};

// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}
inline constexpr GUID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandlerVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler);
    HRESULT(STDMETHODCALLTYPE* Invoke)(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*, HRESULT,
                                       ICoreWebView2Controller*);
};

// {9ADBE429-F36D-432B-9DDC-F8881FBD76E3}
inline constexpr GUID IID_ICoreWebView2NavigationStartingEventHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
struct ICoreWebView2NavigationStartingEventHandlerVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2NavigationStartingEventHandler);
    HRESULT(STDMETHODCALLTYPE* Invoke)(ICoreWebView2NavigationStartingEventHandler*, ICoreWebView2*,
                                       ICoreWebView2NavigationStartingEventArgs*);
};

// {57213F19-00E6-49FA-8E07-898EA01ECBD2}
inline constexpr GUID IID_ICoreWebView2WebMessageReceivedEventHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
struct ICoreWebView2WebMessageReceivedEventHandlerVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2WebMessageReceivedEventHandler);
    HRESULT(STDMETHODCALLTYPE* Invoke)(ICoreWebView2WebMessageReceivedEventHandler*, ICoreWebView2*,
                                       ICoreWebView2WebMessageReceivedEventArgs*);
};

// {AB00B74C-15F1-4646-80E8-E76341D25D71}
inline constexpr GUID IID_ICoreWebView2WebResourceRequestedEventHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
struct ICoreWebView2WebResourceRequestedEventHandlerVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2WebResourceRequestedEventHandler);
    HRESULT(STDMETHODCALLTYPE* Invoke)(ICoreWebView2WebResourceRequestedEventHandler*, ICoreWebView2*,
                                       ICoreWebView2WebResourceRequestedEventArgs*);
};

// {D4C185FE-C81C-4989-97AF-2D3FA7AB5651}
inline constexpr GUID IID_ICoreWebView2NewWindowRequestedEventHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
struct ICoreWebView2NewWindowRequestedEventHandlerVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2NewWindowRequestedEventHandler);
    HRESULT(STDMETHODCALLTYPE* Invoke)(ICoreWebView2NewWindowRequestedEventHandler*, ICoreWebView2*,
                                       ICoreWebView2NewWindowRequestedEventArgs*);
};

// {B99369F3-9B11-47B5-BC6F-8E7895FCEA17}
inline constexpr GUID IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandlerVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler);
    HRESULT(STDMETHODCALLTYPE* Invoke)(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*, HRESULT,
                                       LPCWSTR id);
};

// {2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5}
inline constexpr GUID IID_ICoreWebView2EnvironmentOptions = {
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
struct ICoreWebView2EnvironmentOptionsVtbl {
    QUILLAN_WV2_IUNKNOWN(ICoreWebView2EnvironmentOptions);
    HRESULT(STDMETHODCALLTYPE* get_AdditionalBrowserArguments)(ICoreWebView2EnvironmentOptions*, LPWSTR*);
    HRESULT(STDMETHODCALLTYPE* put_AdditionalBrowserArguments)(ICoreWebView2EnvironmentOptions*, LPCWSTR);
    HRESULT(STDMETHODCALLTYPE* get_Language)(ICoreWebView2EnvironmentOptions*, LPWSTR*);
    HRESULT(STDMETHODCALLTYPE* put_Language)(ICoreWebView2EnvironmentOptions*, LPCWSTR);
    HRESULT(STDMETHODCALLTYPE* get_TargetCompatibleBrowserVersion)(ICoreWebView2EnvironmentOptions*, LPWSTR*);
    HRESULT(STDMETHODCALLTYPE* put_TargetCompatibleBrowserVersion)(ICoreWebView2EnvironmentOptions*, LPCWSTR);
    HRESULT(STDMETHODCALLTYPE* get_AllowSingleSignOnUsingOSPrimaryAccount)(ICoreWebView2EnvironmentOptions*, BOOL*);
    HRESULT(STDMETHODCALLTYPE* put_AllowSingleSignOnUsingOSPrimaryAccount)(ICoreWebView2EnvironmentOptions*, BOOL);
};

#undef QUILLAN_WV2_IUNKNOWN
#undef QUILLAN_WV2_INTERFACE

// ---- the slots, as the reference orders each interface's methods -----------------

struct MethodSlot {
    const char* interface_name;
    const char* method;
    std::size_t slot;      // the slot the interface's method order gives it
    std::size_t declared;  // the slot its pointer sits in above
};

#define QUILLAN_WV2_SLOT(Interface, Method, Slot) \
    MethodSlot { #Interface, #Method, Slot, offsetof(Interface##Vtbl, Method) / sizeof(void*) }

// Every method the launcher calls or implements, with its place in the interface.
inline constexpr MethodSlot METHOD_SLOTS[] = {
    QUILLAN_WV2_SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller, 3),
    QUILLAN_WV2_SLOT(ICoreWebView2Environment, CreateWebResourceResponse, 4),
    QUILLAN_WV2_SLOT(ICoreWebView2Controller, put_IsVisible, 4),
    QUILLAN_WV2_SLOT(ICoreWebView2Controller, put_Bounds, 6),
    QUILLAN_WV2_SLOT(ICoreWebView2Controller, MoveFocus, 12),
    QUILLAN_WV2_SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23),
    QUILLAN_WV2_SLOT(ICoreWebView2Controller, Close, 24),
    QUILLAN_WV2_SLOT(ICoreWebView2Controller, get_CoreWebView2, 25),
    QUILLAN_WV2_SLOT(ICoreWebView2, Navigate, 5),
    QUILLAN_WV2_SLOT(ICoreWebView2, add_NavigationStarting, 7),
    QUILLAN_WV2_SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27),
    QUILLAN_WV2_SLOT(ICoreWebView2, PostWebMessageAsJson, 32),
    QUILLAN_WV2_SLOT(ICoreWebView2, add_WebMessageReceived, 34),
    QUILLAN_WV2_SLOT(ICoreWebView2, add_NewWindowRequested, 44),
    QUILLAN_WV2_SLOT(ICoreWebView2, add_WebResourceRequested, 55),
    QUILLAN_WV2_SLOT(ICoreWebView2, AddWebResourceRequestedFilter, 57),
    QUILLAN_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3),
    QUILLAN_WV2_SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8),
    QUILLAN_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3),
    QUILLAN_WV2_SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString, 5),
    QUILLAN_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3),
    QUILLAN_WV2_SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5),
    QUILLAN_WV2_SLOT(ICoreWebView2WebResourceRequest, get_Uri, 3),
    QUILLAN_WV2_SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6),
    QUILLAN_WV2_SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3),
    QUILLAN_WV2_SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3),
    QUILLAN_WV2_SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke, 3),
    QUILLAN_WV2_SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3),
    QUILLAN_WV2_SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3),
    QUILLAN_WV2_SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3),
    QUILLAN_WV2_SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke, 3),
    QUILLAN_WV2_SLOT(ICoreWebView2EnvironmentOptions, get_AdditionalBrowserArguments, 3),
    QUILLAN_WV2_SLOT(ICoreWebView2EnvironmentOptions, put_AdditionalBrowserArguments, 4),
    QUILLAN_WV2_SLOT(ICoreWebView2EnvironmentOptions, get_Language, 5),
    QUILLAN_WV2_SLOT(ICoreWebView2EnvironmentOptions, put_Language, 6),
    QUILLAN_WV2_SLOT(ICoreWebView2EnvironmentOptions, get_TargetCompatibleBrowserVersion, 7),
    QUILLAN_WV2_SLOT(ICoreWebView2EnvironmentOptions, put_TargetCompatibleBrowserVersion, 8),
    QUILLAN_WV2_SLOT(ICoreWebView2EnvironmentOptions, get_AllowSingleSignOnUsingOSPrimaryAccount, 9),
    QUILLAN_WV2_SLOT(ICoreWebView2EnvironmentOptions, put_AllowSingleSignOnUsingOSPrimaryAccount, 10),
};

#undef QUILLAN_WV2_SLOT

constexpr bool all_slots_match() {
    for (const auto& m : METHOD_SLOTS)
        if (m.slot != m.declared) return false;
    return true;
}
static_assert(all_slots_match(), "a WebView2 method sits in the wrong slot of its interface's table");

}  // namespace platform::wv2
