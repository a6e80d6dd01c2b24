// Bodies of the page's commands. Each takes the call's arguments, already checked
// against the command's argument list, and gives its answer.
#pragma once

#include "main/bridge.h"
#include "base/runtime.h"

namespace commands {

using bridge::Answer;
using bridge::Json;
// A task command's body: suspended, holding no worker, while it waits for the network or
// for blocking work.
using TaskAnswer = runtime::Task<Answer>;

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
TaskAnswer prepare_rustdesk(const Json& args);
Answer get_prepare_status(const Json& args);
Answer ensure_rustdesk(const Json& args);
TaskAnswer cleanup_all(const Json& args);
Answer get_manifest(const Json& args);

// One computer of the list.
TaskAnswer rename_peer(const Json& args);
TaskAnswer connect(const Json& args);

// The QR codes of the mobile tab.
Answer mobile_qr(const Json& args);

// The member's login and the account's computers.
TaskAnswer login(const Json& args);
TaskAnswer restore_session(const Json& args);
Answer logout(const Json& args);
TaskAnswer list_peers(const Json& args);
TaskAnswer check_bound(const Json& args);

// The diagnostic report, written into the log.
TaskAnswer diagnose(const Json& args);

// Self-update from the update site.
TaskAnswer check_update(const Json& args);
TaskAnswer install_update(const Json& args);

}  // namespace commands
