// The Windows window backend is not built yet: the launcher starts, finds it cannot open
// its window and says so.
#include "platform/webview.h"

namespace platform {

Status run_window(const WindowConfig&) {
    return Failure{"This build has no window: the WebView2 window is not part of it yet."};
}

}  // namespace platform
