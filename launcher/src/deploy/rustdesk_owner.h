// Who owns the installed RustDesk. The launcher owns the RustDesk it began to install on a
// computer that had none, from the moment its installer starts until a cleanup removed it,
// whether or not that first installation ran to its end.
#pragma once

#include <filesystem>

#include "base/state.h"

namespace deploy {

namespace fs = std::filesystem;

// %ProgramData%\Quillan\rustdesk-installed-by-us: written by the elevated setup before it
// starts RustDesk's installer on a computer without RustDesk, deleted by the cleanup that
// uninstalled it. Machine-wide, beside the Remote Desktop markers, because the elevated
// run writes it and the session record is the member's.
fs::path rustdesk_owner_marker_path();

// The member's session record says the launcher installed RustDesk, or the marker says it
// began to.
bool rustdesk_installed_by_us(const State& record);

}  // namespace deploy
