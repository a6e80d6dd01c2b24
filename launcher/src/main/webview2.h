// Makes sure the web view's runtime is present before the window is built. On this
// machine the runtime is the system's WebKitGTK, always present when the launcher runs.
#pragma once

void ensure_webview_runtime();
