// The elevated cleanup mode: deletes the tasks, switches Remote Desktop off when the
// launcher switched it on, stops RustDesk, and either uninstalls it or restores its
// service configuration and starts it again.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "base/waits.h"
#include "deploy/modes.h"
#include "deploy/rdp_tasks.h"
#include "deploy/registry_presence.h"
#include "deploy/rustdesk_config.h"
#include "deploy/rustdesk_find.h"
#include "deploy/rustdesk_owner.h"
#include "deploy/rustdesk_writers.h"
#include "platform/platform.h"

namespace {

using namespace deploy;

// A service is its key under HKLM\SYSTEM\CurrentControlSet\Services (names are not
// case-sensitive). The key is read rather than sc's answer, whose text is in the system's
// language and whose exit code is the only sure sign of a missing service on Windows alone.
constexpr const char* SERVICE_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\rustdesk";

bool surely_gone(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    return status.type() == fs::file_type::not_found;
}

// A RustDesk of ours without rustdesk.exe is an installation cut short (its installer
// stopped or was killed while laying out files), which no uninstaller can remove: its
// install folder and uninstall record go here (the service is deleted by the caller).
// True only when each of the three is surely gone; a registry that reg cannot read, or a
// folder that cannot be looked at, leaves the answer open.
bool remove_installation_cut_short() {
    const fs::path folder = default_rustdesk_path().parent_path();
    std::error_code ec;
    fs::remove_all(folder, ec);
    (void)run_reg({"delete", UNINSTALL_KEY, "/f"});
    return surely_gone(folder) && registry_key_presence(UNINSTALL_KEY) == Presence::Absent &&
           registry_key_presence(SERVICE_KEY) == Presence::Absent;
}

}  // namespace

int cleanup_rustdesk_mode(bool uninstall) {
    using namespace deploy;
    const auto exe0 = find_installed_rustdesk();

    // The marker stays while either task is still there, so the inventory keeps showing
    // the tasks and the next cleanup deletes them again.
    const bool return_gone = delete_task(RETURN_TASK);
    const bool lock_gone = delete_task(LOCK_TASK);
    std::error_code ec;
    if (return_gone && lock_gone) fs::remove(rdp_return_marker_path(), ec);
    if (fs::exists(rdp_enabled_marker_path(), ec) && set_rdp_enabled(false)) fs::remove(rdp_enabled_marker_path(), ec);

    (void)platform::run_uncaptured("sc", {"stop", "rustdesk"});
    (void)platform::run_uncaptured("taskkill", {"/F", "/IM", "rustdesk.exe"});
    std::this_thread::sleep_for(settings::waits::CLEANUP_SETTLE);

    const fs::path dir = service_config_dir();
    if (uninstall) {
        if (exe0) {
            (void)platform::run_uncaptured(platform::path_to_utf8(*exe0), {"--uninstall"});
            for (int check = 0; check < 120 && fs::exists(*exe0, ec); ++check)
                std::this_thread::sleep_for(settings::waits::UNINSTALL_CHECK);
            if (fs::exists(*exe0, ec)) return 6;
        } else if (!surely_gone(default_rustdesk_path())) {
            // No service names a rustdesk.exe, yet one may lie in the default folder: sc could
            // not be asked, so this is no installation cut short. Nothing of it is removed.
            return 6;
        }
        (void)platform::run_uncaptured("sc", {"delete", "rustdesk"});
        fs::remove_all(dir.parent_path(), ec);
        // Whatever is left keeps the word that it is the launcher's, for the next cleanup.
        if (!exe0 && !remove_installation_cut_short()) return 6;
        // RustDesk is gone: nothing is the launcher's any more.
        fs::remove(rustdesk_owner_marker_path(), ec);
        return 0;
    }
    // Without a first-edit backup (a setup cut short before taking it), only values that
    // are the launcher's own are removed. No login is ever written into the service's files.
    const WrittenValues ours = written_values(State{});
    std::vector<std::string> server_keys;
    for (const auto& setting : server_settings()) server_keys.push_back(setting.key);
    restore_config_file(dir / "RustDesk2.toml", "options", server_keys, ours);
    restore_config_file(dir / "RustDesk.toml", std::nullopt, {"password"}, ours);
    (void)platform::run_uncaptured("sc", {"start", "rustdesk"});
    return 0;
}
