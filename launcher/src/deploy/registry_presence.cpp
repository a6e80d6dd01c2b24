#include "deploy/registry_presence.h"

#include <algorithm>

#include "base/reg_output.h"
#include "base/unicode_text.h"
#include "deploy/rustdesk_find.h"

namespace deploy {

Presence registry_key_presence(const std::string& key) {
    if (run_reg({"query", key})) return Presence::Present;
    const auto cut = key.rfind('\\');
    if (cut == std::string::npos || cut == 0) return Presence::Unknown;  // a root key reg cannot read
    const std::string parent = key.substr(0, cut);
    const std::string name = key.substr(cut + 1);
    if (auto listing = run_reg({"query", parent})) {
        // A listed path one level below the parent (the parent's own line, when reg prints
        // it, is not), its name compared without regard to case, as Windows does.
        const auto depth = [](const std::string& path) { return std::count(path.begin(), path.end(), '\\'); };
        for (const auto& subkey : reg_output::parse_query(*listing).subkeys) {
            if (depth(subkey) != depth(key)) continue;
            const std::string listed = subkey.substr(subkey.rfind('\\') + 1);
            if (unicode::lower_case(listed) == unicode::lower_case(name)) return Presence::Present;
        }
        return Presence::Absent;
    }
    return registry_key_presence(parent) == Presence::Absent ? Presence::Absent : Presence::Unknown;
}

}  // namespace deploy
