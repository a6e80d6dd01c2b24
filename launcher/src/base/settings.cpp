#include "base/settings.h"

#include "base/build_settings.h"

#ifdef QUILLAN_TEST_HOOKS
#include <fstream>
#include <nlohmann/json.hpp>
#include "platform/platform.h"
#endif

namespace settings {

namespace {

LauncherSettings built_in() {
    LauncherSettings s;
    s.server_host = QUILLAN_SERVER_HOST;
    s.api_base = std::string("http://") + QUILLAN_SERVER_HOST + ":21114";
    s.server_key = QUILLAN_SERVER_KEY;
    s.connection_password = QUILLAN_CONNECTION_PASSWORD;
    s.update_base = QUILLAN_UPDATE_BASE;
    s.update_public_key = QUILLAN_UPDATE_PUBLIC_KEY;
    return s;
}

#ifdef QUILLAN_TEST_HOOKS
// The simulated machine's .sim/settings.json; not an object when there is none.
nlohmann::json read_overrides() {
    auto dir = platform::sim_state_dir();
    if (!dir) return nullptr;
    std::ifstream in(*dir / "settings.json", std::ios::binary);
    if (!in) return nullptr;
    return nlohmann::json::parse(in, nullptr, false);
}

void apply_overrides(LauncherSettings& s) {
    const auto j = read_overrides();
    if (!j.is_object()) return;
    auto take = [&](const char* key, std::string& field) {
        auto it = j.find(key);
        if (it != j.end() && it->is_string()) field = it->get<std::string>();
    };
    take("server_host", s.server_host);
    take("api_base", s.api_base);
    take("server_key", s.server_key);
    take("connection_password", s.connection_password);
    take("update_base", s.update_base);
    take("update_public_key", s.update_public_key);
}
#endif

}  // namespace

LauncherSettings launcher_settings() {
    LauncherSettings s = built_in();
#ifdef QUILLAN_TEST_HOOKS
    apply_overrides(s);
#endif
    return s;
}

#ifdef QUILLAN_TEST_HOOKS
std::optional<std::string> update_ca_file() {
    const auto j = read_overrides();
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("update_ca_file");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
#endif

}  // namespace settings
