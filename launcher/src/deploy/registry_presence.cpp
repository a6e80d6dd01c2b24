#include "deploy/registry_presence.h"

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
        // Registry key names are compared without regard to case, as Windows does.
        for (const auto& subkey : reg_output::parse_query(*listing).subkeys) {
            const auto slash = subkey.rfind('\\');
            const std::string listed = slash == std::string::npos ? subkey : subkey.substr(slash + 1);
            if (unicode::lower_case(listed) == unicode::lower_case(name)) return Presence::Present;
        }
        return Presence::Absent;
    }
    return registry_key_presence(parent) == Presence::Absent ? Presence::Absent : Presence::Unknown;
}

}  // namespace deploy
