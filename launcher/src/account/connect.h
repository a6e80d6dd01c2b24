// Opening a remote session to one computer of the list. The launcher does not talk to the
// remote computer itself: it prepares RustDesk on this computer (the computer's display
// options, the group server's settings, the login), closes a RustDesk window that still
// holds an earlier login, and starts the installed rustdesk.exe with the computer's ID, the
// shared access password and the route.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"

namespace account {

inline constexpr const char* BAD_ID_TEXT = "电脑 ID 不对";
inline constexpr const char* CONNECT_EXPIRED_TEXT = "登录已过期，请点「切换账号」重新登录";

// A computer ID the page may hand to connect, rename_peer or mobile_qr: not empty, and
// only ASCII letters, ASCII digits, "-" and "_". Not trimmed, no length limit. Only such
// an ID ever becomes part of a file name, a command line or a URL.
bool valid_computer_id(std::string_view id);

struct ConnectRequest {
    std::string id;
    bool relay = false;    // through the group server's relay
    bool stretch = false;  // stretch the remote picture to fill the window
    bool rdp = false;      // a Windows Remote Desktop session through RustDesk
    bool privacy = false;  // RustDesk's privacy mode: the remote screen goes black
    bool split = false;    // each remote display in a window of its own
};

// Opens the session; the error text is the one the page shows.
runtime::Task<Status> connect(const ConnectRequest& request);

// The per-computer file's text with the five display options set: `view_style`,
// `privacy_mode`, `displays_as_individual_windows` and
// `use_all_my_displays_for_the_remote_session` at the root, `collapse_toolbar` in the
// table `options` (made a section of its own when it is held in another form). Every
// other byte of the text stays. The error text is the TOML reader's.
Result<std::string> apply_view_options(std::string_view doc, const ConnectRequest& request);

// <folder of RustDesk2.toml>/peers/<id>.toml; nullopt when that folder is unknown or the
// ID is not a valid computer ID.
std::optional<std::filesystem::path> peer_options_path(const std::string& id);

// RustDesk's arguments for the session: "--connect" or "--rdp", the ID, "--password",
// the password, and "--relay" when asked.
std::vector<std::string> rustdesk_arguments(const ConnectRequest& request, const std::string& password);

}  // namespace account
