// The launcher's fixed waits in the elevated modes, the preparation and the window's start.
// They are settings of the build (QUILLAN_*_MS): the real waits by default, shortened in a
// test build.
#pragma once

#include <chrono>

#include "base/build_settings.h"

namespace settings::waits {
using std::chrono::milliseconds;
inline constexpr milliseconds INSTALL_CHECK{QUILLAN_INSTALL_CHECK_MS};      // 0.5 s between install checks
inline constexpr milliseconds INSTALL_SETTLE{QUILLAN_INSTALL_SETTLE_MS};    // 8 s after the install
inline constexpr milliseconds SERVICE_PASS{QUILLAN_SERVICE_PASS_MS};        // 0.5 s between service passes
inline constexpr milliseconds RUSTDESK_RETRY{QUILLAN_RUSTDESK_RETRY_MS};    // 1 s between RustDesk runs
inline constexpr milliseconds CLEANUP_SETTLE{QUILLAN_CLEANUP_SETTLE_MS};    // 2.5 s after stopping RustDesk
inline constexpr milliseconds UNINSTALL_CHECK{QUILLAN_UNINSTALL_CHECK_MS};  // 0.5 s between uninstall checks
inline constexpr milliseconds SERVICE_PROBE{QUILLAN_SERVICE_PROBE_MS};      // 1 s between service probes
inline constexpr milliseconds SERVICE_SETTLE{QUILLAN_SERVICE_SETTLE_MS};    // 4 s before the last probe
inline constexpr milliseconds WEBVIEW2_START{QUILLAN_WEBVIEW2_START_MS};    // 60 s for the web view to be built
}  // namespace settings::waits
