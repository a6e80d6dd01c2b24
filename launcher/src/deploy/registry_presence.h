// Whether a registry key exists, as far as reg can tell. reg exits with the same code when a
// key is missing as when it cannot answer at all (access refused, reg not started), and its
// words are in the system's language; so a key that reg cannot read is looked for in the
// listing of its parent instead, and what no listing shows either way stays unknown.
#pragma once

#include <string>

namespace deploy {

enum class Presence { Absent, Present, Unknown };

// Present when reg reads the key or its parent's listing names it; Absent when a listing of
// an ancestor shows that it is not there; otherwise Unknown.
Presence registry_key_presence(const std::string& key);

}  // namespace deploy
