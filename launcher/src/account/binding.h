// Whether this computer is bound to the logged-in account on the group's API server.
#pragma once

#include "base/result.h"
#include "base/runtime.h"

namespace account {

// Asks the server for the account's computers and answers whether this computer is among
// them (same ID, same uuid or same computer name ignoring case). A true answer is also
// stored as `bound` in state.json; a false one changes nothing.
runtime::Task<Result<bool>> check_bound();

}  // namespace account
