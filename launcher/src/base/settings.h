// The launcher's built-in values: settings of the build, not of the user.
#pragma once

#include <optional>
#include <string>

namespace settings {

inline constexpr const char* APP_VERSION = "0.3.24";
inline constexpr const char* PRODUCT_NAME = "Quillan";
inline constexpr const char* IDENTIFIER = "vorn.remote.launcher";
inline constexpr const char* PACKAGE_NAME = "vorn-remote-launcher";
inline constexpr const char* RUSTDESK_BUILD_TAG = "1.5.3-stretch3";
inline constexpr unsigned SETUP_VERSION = 3;

inline constexpr int WINDOW_WIDTH = 940;
inline constexpr int WINDOW_HEIGHT = 660;
inline constexpr int WINDOW_MIN_WIDTH = 760;
inline constexpr int WINDOW_MIN_HEIGHT = 520;

struct LauncherSettings {
    std::string server_host;
    std::string api_base;             // "http://" + server address + ":21114"
    std::string server_key;           // 44 characters of base64
    std::string connection_password;  // 16 letters and digits
    std::string update_base;
    std::string update_public_key;    // 64 hexadecimal digits
};

// The build's values. A test build lets the simulated machine's .sim/settings.json
// override any of them (so tests can use stand-in servers on free ports); a release
// build has no such door.
LauncherSettings launcher_settings();

#ifdef QUILLAN_TEST_HOOKS
// Test builds only: the PEM file named by "update_ca_file" in the simulated machine's
// .sim/settings.json. Update downloads trust its authorities besides the system's, so tests
// can serve the update site with a certificate authority made at test time.
std::optional<std::string> update_ca_file();
#endif

}  // namespace settings
