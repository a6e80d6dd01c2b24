// The page's ensure_rustdesk and cleanup_all commands.
#pragma once

#include "base/result.h"
#include "base/runtime.h"

namespace deploy {

// Checks RustDesk is installed and writes the server settings into the user's files.
Result<bool> ensure_rustdesk();

// Takes the launcher's settings out of the user's RustDesk files (each of `our_settings`):
// a file with a first-edit companion goes back to how it was; in one without, only the
// keys still holding a value the launcher writes (the login: the session record's) go.
void restore_user_files();

// Runs the elevated cleanup, then takes the launcher's settings out of the user's files,
// deletes the launcher's folders and ends the process 3 seconds after answering.
runtime::Task<Result<std::string>> cleanup_all();

}  // namespace deploy
