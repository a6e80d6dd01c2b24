#include "deploy/rustdesk_owner.h"

#include <system_error>

#include "deploy/rdp_tasks.h"

namespace deploy {

fs::path rustdesk_owner_marker_path() { return machine_dir() / "rustdesk-installed-by-us"; }

bool rustdesk_installed_by_us(const State& record) {
    std::error_code ec;
    return record.installed_by_us || fs::exists(rustdesk_owner_marker_path(), ec);
}

}  // namespace deploy
