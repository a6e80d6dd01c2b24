#include "main/webview2.h"

// WebKitGTK is linked into the launcher and installed with it, so there is nothing to
// look for or install here; the Windows build checks for WebView2 at this point.
void ensure_webview_runtime() {}
