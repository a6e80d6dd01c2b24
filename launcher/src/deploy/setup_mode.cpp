// The elevated setup mode: installs the carried RustDesk when this computer does not have
// the launcher's build, registers and starts its service, gives it the group's server
// settings and the access password, and switches on Remote Desktop with the two tasks.
#include "deploy/setup_mode.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/atomic_file.h"
#include "base/settings.h"
#include "base/waits.h"
#include "deploy/modes.h"
#include "deploy/payload.h"
#include "deploy/prepare.h"
#include "deploy/rdp_tasks.h"
#include "deploy/rustdesk_config.h"
#include "deploy/rustdesk_find.h"
#include "deploy/rustdesk_owner.h"
#include "deploy/rustdesk_writers.h"
#include "platform/platform.h"

namespace deploy {

namespace {

void write_marker(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "1";
}

bool write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Installs the carried RustDesk; answers 0 or the mode's exit code.
int install_carried_rustdesk() {
    std::optional<InstallSignature> old_signature;
    const bool had_rustdesk = [&] {
        auto exe = find_installed_rustdesk();
        if (exe) old_signature = install_signature(*exe);
        return exe.has_value();
    }();

    std::error_code ec;
    fs::create_directories(setup_temp_dir(), ec);
    const fs::path setup = setup_temp_dir() / "rustdesk-setup.exe";
    if (!write_bytes(setup, payload::rustdesk_executable())) return 2;
    fs::permissions(setup, fs::perms::owner_all, fs::perm_options::add, ec);

    // On a computer without RustDesk the launcher owns what its installer lays out from
    // the first file on: a run killed half-way leaves a RustDesk the next preparation
    // finds present, and only this marker still says whose it is. It is written just
    // before the installer starts. Every run judges it afresh after its installer: when
    // no file of RustDesk was there before and none is there after, the marker goes,
    // whichever run wrote it (one killed before its installer laid out a file leaves it),
    // so that a RustDesk someone else installs later is not ours.
    const fs::path owner_marker = rustdesk_owner_marker_path();
    const bool no_files_before = install_snapshot().empty();
    if (!had_rustdesk) write_marker(owner_marker);

    (void)platform::run_uncaptured(platform::path_to_utf8(setup), {"--silent-install"});

    bool detected = false;
    for (int check = 0; check < 240 && !detected; ++check) {
        if (auto exe = find_installed_rustdesk()) {
            auto sig = install_signature(*exe);
            if (sig && (!old_signature || *sig != *old_signature)) {
                detected = true;
                break;
            }
        }
        std::this_thread::sleep_for(settings::waits::INSTALL_CHECK);
    }
    fs::remove(setup, ec);
    if (no_files_before && install_snapshot().empty()) fs::remove(owner_marker, ec);
    if (!detected) return 6;

    std::this_thread::sleep_for(settings::waits::INSTALL_SETTLE);
    if (auto exe = find_installed_rustdesk()) {
        std::ofstream(exe->parent_path() / BUILD_MARKER, std::ios::binary | std::ios::trunc)
            << settings::RUSTDESK_BUILD_TAG;
    }
    return 0;
}

void start_service(const fs::path& exe) {
    const std::string program = "\"" + platform::path_to_utf8(exe) + "\" --service";
    for (int pass = 0; pass < 80; ++pass) {
        if (pass > 0 && pass % 10 == 0) {
            (void)platform::run_uncaptured("sc", {"create", "RustDesk", "binpath=", program, "start=", "auto",
                                                  "DisplayName=", "RustDesk Service"});
            (void)platform::run_uncaptured("sc", {"start", "RustDesk"});
        }
        if (rustdesk_service_running()) return;
        std::this_thread::sleep_for(settings::waits::SERVICE_PASS);
    }
}

bool edition_is_core() {
    auto out = run_reg({"query", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "/v", "EditionID"});
    if (!out) return false;
    std::istringstream words(*out);
    std::string word, last;
    while (words >> word) last = word;
    return last.starts_with("Core");
}

}  // namespace

fs::path setup_temp_dir() { return platform::temp_dir() / "VornRemoteSetup"; }

fs::path progress_path() { return setup_temp_dir() / "progress.txt"; }

fs::path progress_temp_path() { return setup_temp_dir() / "progress.txt.tmp"; }

void write_progress_step(int step) {
    std::error_code ec;
    fs::create_directories(setup_temp_dir(), ec);
    // Replaced whole, so a poll never reads an empty or half-written file.
    const char digit = static_cast<char>('0' + step);
    (void)atomic_file::write_via(progress_path(), progress_temp_path(), std::string_view(&digit, 1));
}

}  // namespace deploy

int setup_rustdesk_mode() {
    using namespace deploy;
    const fs::path service_dir = service_config_dir();
    if (find_installed_rustdesk()) {
        backup_once(service_dir / "RustDesk2.toml");
        backup_once(service_dir / "RustDesk.toml");
    }
    write_progress_step(1);
    if (auto user = user_config_path()) clear_stop_service(*user);
    clear_stop_service(service_dir / "RustDesk2.toml");

    if (!our_build_installed()) {
        if (int code = install_carried_rustdesk(); code != 0) return code;
    }
    auto exe = find_installed_rustdesk();
    if (!exe) return 2;

    write_progress_step(2);
    if (!rustdesk_service_running()) start_service(*exe);
    if (!rustdesk_service_running()) return 4;

    write_progress_step(3);
    for (const auto& [key, value] : server_settings()) {
        if (!run_rustdesk_retry(*exe, {"--option", key, value})) return 3;
    }
    if (!run_rustdesk_retry(*exe, {"--password", settings::launcher_settings().connection_password})) return 5;

    if (!edition_is_core()) {
        // The marker goes first: a run killed right after switching Remote Desktop on
        // still leaves the word that the launcher switched it, for the cleanup. Only a
        // switch that reg showed off is taken on: one that cannot be read may be the
        // administrator's, and is left as it is.
        if (const auto on = rdp_enabled_known(); on && !*on) {
            write_marker(rdp_enabled_marker_path());
            if (!set_rdp_enabled(true)) {
                std::error_code ec;
                fs::remove(rdp_enabled_marker_path(), ec);
            }
        }
    }
    if (rdp_enabled() && create_task_from_xml(LOCK_TASK, lock_task_xml()) &&
        create_task_from_xml(RETURN_TASK, return_task_xml())) {
        write_marker(rdp_return_marker_path());
    }
    return 0;
}
