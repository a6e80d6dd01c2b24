// The two QR codes of the mobile tab. The configuration code, scanned with RustDesk's own
// scanner on a phone, points RustDesk at the group's server; the connection code, scanned
// with the phone's camera, opens a RustDesk link to one computer with the shared access
// password. The connection code therefore carries that password: it is never logged.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/settings.h"

namespace mobile {

// "config=" followed by the base64 of `json_text` with "+" made "-", "/" made "_" and the
// characters then reversed (so any "=" padding comes first), the form RustDesk's scanner
// reads.
std::string config_code_text(std::string_view json_text);

// The configuration code's text: the compact JSON object {"api","host","key","relay"}
// (keys in byte order) of the group server's settings, in the form of config_code_text.
std::string mobile_config_text(const settings::LauncherSettings& s);

// "rustdesk://connect/<id>?password=<connection password>". The id must already have
// passed account::valid_computer_id, which leaves nothing in it to escape.
std::string mobile_connect_link(std::string_view id, const settings::LauncherSettings& s);

// The SVG image of the configuration code for an empty `id`, of the connection code for
// any other; "电脑 ID 不对" for an id that is not a valid computer ID (it is not trimmed).
Result<std::string> mobile_qr(std::string_view id, const settings::LauncherSettings& s);

}  // namespace mobile
