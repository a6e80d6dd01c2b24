// The member's login: logging in with a typed name and password (which also binds this
// computer to the account on the server), taking up a saved login at start, and logging out.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/runtime.h"
#include "base/state.h"

namespace account {

// Logs in, stores the login in state.json and in RustDesk's own login keys, and answers
// the display name. Fails with one error text; nothing is stored then.
runtime::Task<Result<std::string>> login(const std::string& username, const std::string& password);

// The saved display name when a saved login whose binding was confirmed is still accepted
// by the server (RustDesk's login is written again then); nullopt otherwise.
runtime::Task<std::optional<std::string>> restore_session();

// Clears the token in state.json and RustDesk's login; keeps the name for the login form.
void logout();

// Runs `step` only while the saved session is still `began` (the same member with the same
// token), in one turn with login and logout, which write RustDesk's login and state.json
// together: a session cannot end or change hands while `step` runs. Answers false, without
// running `step`, when the session has ended or another member has logged in since `began`
// was read. Work that waited for the server writes RustDesk's login or starts RustDesk
// through this, so that a logout meanwhile is never undone.
bool while_session_holds(const State& began, const std::function<void()>& step);

}  // namespace account
