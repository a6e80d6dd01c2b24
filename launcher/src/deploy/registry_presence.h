// Whether a registry key exists, as far as reg can tell. reg fails alike for a missing key
// and for a key it cannot read (access refused), and its words are in the system's language;
// so a key that reg does not read is looked for in the listing of its parent instead, and
// what no listing shows either way (reg refused, or not started at all) stays unknown.
#pragma once

#include <string>

namespace deploy {

enum class Presence { Absent, Present, Unknown };

// Present when reg reads the key or its parent's listing names it; Absent when a listing of
// an ancestor shows that it is not there; otherwise Unknown.
Presence registry_key_presence(const std::string& key);

}  // namespace deploy
