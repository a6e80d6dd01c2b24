// Bodies of the page's commands. Each takes the call's arguments, already checked
// against the command's argument list, and gives its answer.
#pragma once

#include "main/bridge.h"

namespace commands {

using bridge::Answer;
using bridge::Json;

// Answered by the launcher shell itself.
Answer app_info(const Json& args);
Answer get_log(const Json& args);
Answer clear_log(const Json& args);
Answer is_mac(const Json& args);
Answer can_stretch(const Json& args);
Answer perm_stamp(const Json& args);
Answer restart_mac_service(const Json& args);
Answer open_privacy(const Json& args);
Answer saved_username(const Json& args);

// RustDesk deployment.
Answer prepare_rustdesk(const Json& args);
Answer get_prepare_status(const Json& args);
Answer ensure_rustdesk(const Json& args);
Answer cleanup_all(const Json& args);
Answer get_manifest(const Json& args);

// One computer of the list.
Answer rename_peer(const Json& args);
Answer connect(const Json& args);

// The QR codes of the mobile tab.
Answer mobile_qr(const Json& args);

// The member's login and the account's computers.
Answer login(const Json& args);
Answer restore_session(const Json& args);
Answer logout(const Json& args);
Answer list_peers(const Json& args);
Answer check_bound(const Json& args);

// The diagnostic report, written into the log.
Answer diagnose(const Json& args);

// Self-update from the update site.
Answer check_update(const Json& args);
Answer install_update(const Json& args);

}  // namespace commands
