// Who owns the installed RustDesk. The launcher owns the RustDesk it began to install on a
// computer that had none, from the moment its installer starts until a cleanup removed it,
// whether or not that first installation ran to its end; an installer that laid out no
// file leaves nothing to own.
#pragma once

#include <filesystem>

#include "base/state.h"

namespace deploy {

namespace fs = std::filesystem;

// %ProgramData%\Quillan\rustdesk-installed-by-us: written by the elevated setup just before
// it starts RustDesk's installer on a computer without RustDesk, taken back by that setup
// when the installer laid out no file of RustDesk, deleted by the cleanup that removed
// RustDesk. Machine-wide, beside the Remote Desktop markers, because the elevated run
// writes it and the session record is the member's.
fs::path rustdesk_owner_marker_path();

// The member's session record says the launcher installed RustDesk, or the marker says it
// began to.
bool rustdesk_installed_by_us(const State& record);

}  // namespace deploy
