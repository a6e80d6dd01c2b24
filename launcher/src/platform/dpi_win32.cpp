#include "platform/dpi_win32.h"

#include "platform/library_search_win32.h"

namespace platform::win32 {

namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetDpiForSystemFn = UINT(WINAPI*)();
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);

// user32's functions of Windows 10 version 1607 and later, null where they are missing.
// user32 is loaded already: the program imports it.
struct PerMonitorFunctions {
    GetDpiForWindowFn dpi_for_window = nullptr;
    GetDpiForSystemFn dpi_for_system = nullptr;
    AdjustWindowRectExForDpiFn adjust_for_dpi = nullptr;
};

const PerMonitorFunctions& per_monitor() {
    static const PerMonitorFunctions functions = [] {
        HMODULE user32 = GetModuleHandleW(L"user32.dll");
        return PerMonitorFunctions{module_function<GetDpiForWindowFn>(user32, "GetDpiForWindow"),
                                   module_function<GetDpiForSystemFn>(user32, "GetDpiForSystem"),
                                   module_function<AdjustWindowRectExForDpiFn>(user32, "AdjustWindowRectExForDpi")};
    }();
    return functions;
}

}  // namespace

UINT system_dpi() {
    if (const auto fn = per_monitor().dpi_for_system) return fn();
    UINT dpi = 0;
    if (HDC screen = GetDC(nullptr)) {
        dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
        ReleaseDC(nullptr, screen);
    }
    return dpi ? dpi : USER_DEFAULT_SCREEN_DPI;
}

UINT window_dpi(HWND window) {
    if (const auto fn = per_monitor().dpi_for_window)
        if (const UINT dpi = fn(window)) return dpi;
    return system_dpi();
}

BOOL adjust_window_rect_for_dpi(RECT* rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi) {
    if (const auto fn = per_monitor().adjust_for_dpi) return fn(rect, style, menu, ex_style, dpi);
    return AdjustWindowRectEx(rect, style, menu, ex_style);
}

}  // namespace platform::win32
