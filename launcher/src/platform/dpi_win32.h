// The window's scale (DPI) on every Windows the launcher runs on. The per-monitor functions
// (GetDpiForWindow, GetDpiForSystem, AdjustWindowRectExForDpi) came with Windows 10
// version 1607: they are looked up in user32 when the program runs, never imported, so the
// executable still loads on older Windows, where the system's DPI stands for every window.
#pragma once

#include <windows.h>

namespace platform::win32 {

// The system's DPI (96 at 100 %).
UINT system_dpi();
// The DPI of the monitor the window is on; the system's DPI where Windows cannot tell.
UINT window_dpi(HWND window);
// AdjustWindowRectExForDpi, or AdjustWindowRectEx (the system's DPI) where it is missing.
BOOL adjust_window_rect_for_dpi(RECT* rect, DWORD style, BOOL menu, DWORD ex_style, UINT dpi);

}  // namespace platform::win32
