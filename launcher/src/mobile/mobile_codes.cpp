#include "mobile/mobile_codes.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "account/connect.h"
#include "base/text.h"
#include "mobile/qr_svg.h"

namespace mobile {

std::string config_code_text(std::string_view json_text) {
    std::string code = text::base64_encode(json_text);
    std::replace(code.begin(), code.end(), '+', '-');
    std::replace(code.begin(), code.end(), '/', '_');
    std::reverse(code.begin(), code.end());
    return "config=" + code;
}

std::string mobile_config_text(const settings::LauncherSettings& s) {
    // A std::map-backed object: the keys come out in byte order whatever the order here.
    const nlohmann::json config = {
        {"host", s.server_host},
        {"relay", s.server_host},
        {"api", s.api_base},
        {"key", s.server_key},
    };
    return config_code_text(config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string mobile_connect_link(std::string_view id, const settings::LauncherSettings& s) {
    return "rustdesk://connect/" + std::string(id) + "?password=" + s.connection_password;
}

Result<std::string> mobile_qr(std::string_view id, const settings::LauncherSettings& s) {
    if (id.empty()) return qr_svg(mobile_config_text(s));
    if (!account::valid_computer_id(id)) return Failure{account::BAD_ID_TEXT};
    return qr_svg(mobile_connect_link(id, s));
}

}  // namespace mobile
