// The member's login: logging in with a typed name and password (which also binds this
// computer to the account on the server), taking up a saved login at start, and logging out.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "base/runtime.h"

namespace account {

// Logs in, stores the login in state.json and in RustDesk's own login keys, and answers
// the display name. Fails with one error text; nothing is stored then.
runtime::Task<Result<std::string>> login(const std::string& username, const std::string& password);

// The saved display name when a saved login whose binding was confirmed is still accepted
// by the server (RustDesk's login is written again then); nullopt otherwise.
runtime::Task<std::optional<std::string>> restore_session();

// Clears the token in state.json and RustDesk's login; keeps the name for the login form.
void logout();

}  // namespace account
