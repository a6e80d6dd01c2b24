// Stand-in for RustDesk 1.5.3's rustdesk.exe on the simulated Windows machine.
//
// It does what the launcher relies on RustDesk to do, with the effects the launcher checks:
//
//   --silent-install      lays out the installation in %ProgramFiles%/RustDesk (the 104 files
//                         of the real one, one after the other), then registers and starts the
//                         service "RustDesk" and writes the uninstall record
//   --uninstall           stops the service and removes the service, the uninstall record,
//                         the installation and the service profile's RustDesk folder
//   --option KEY [VALUE]  stores VALUE under [options] in the service profile's
//                         RustDesk2.toml; without VALUE prints the stored value
//   --password VALUE      stores password = VALUE at the root of the service profile's
//                         RustDesk.toml
//   --get-id              prints this machine's 9-digit ID, kept as id = '...' in the service
//                         profile's and the user's RustDesk.toml
//   --service             the service program: stays alive until it is ended
//   --connect ID / --rdp ID [--password PW] [--relay]
//                         a session window: logs the session and stays open
//   (no arguments)        the main window
//   --version             prints 1.5.3
//
// Installing, uninstalling, --option and --password change the machine and need an elevated
// process (QUILLAN_SIM_ELEVATED=1); without it they change nothing.
//
// Windows are records in <root>/.sim/windows; sessions are logged, one JSON line each, in
// <root>/.sim/rustdesk-sessions.log (the password only as its SHA-256). Programs that stay
// alive end on SIGTERM (removing their window record) and also when their machine's folder
// disappears or holds another machine, so a test that deletes its machine, or a demo that makes
// a new one in its place, leaves nothing running. sim/README.md lists
// the fault switches and settings.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "sim/machine.h"
#include "sim/registry.h"
#include "sim/services.h"
#include "sim/tool_support.h"
#include "toml_lines.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using sim::KeyPath;
using sim::RegValue;

constexpr std::string_view kVersion = "1.5.3";
// The build tag of the RustDesk build the launcher carries. RustDesk never writes it: after
// installing, the launcher itself writes it into vorn-build.txt beside the installed
// rustdesk.exe, which is how it recognises an installation of its own build.
[[maybe_unused]] constexpr std::string_view kBuildTag = "1.5.3-stretch3";

constexpr std::string_view kWindowClass = "FLUTTER_RUNNER_WIN32_WINDOW";
constexpr std::string_view kWindowTitle = "RustDesk";
constexpr std::string_view kServiceName = "RustDesk";
constexpr int kDefaultInstallDelayMs = 1500;

// The files of a RustDesk 1.5.3 installation, relative to the install folder.
constexpr std::string_view kInstallFiles =
    "WindowInjection.dll\n"
    "data/app.so\n"
    "data/flutter_assets/AssetManifest.bin\n"
    "data/flutter_assets/AssetManifest.json\n"
    "data/flutter_assets/FontManifest.json\n"
    "data/flutter_assets/NOTICES.Z\n"
    "data/flutter_assets/assets/actions.svg\n"
    "data/flutter_assets/assets/actions_mobile.svg\n"
    "data/flutter_assets/assets/address_book.ttf\n"
    "data/flutter_assets/assets/android.svg\n"
    "data/flutter_assets/assets/arrow.svg\n"
    "data/flutter_assets/assets/auth-apple.svg\n"
    "data/flutter_assets/assets/auth-auth0.svg\n"
    "data/flutter_assets/assets/auth-default.svg\n"
    "data/flutter_assets/assets/auth-facebook.svg\n"
    "data/flutter_assets/assets/auth-github.svg\n"
    "data/flutter_assets/assets/auth-gitlab.svg\n"
    "data/flutter_assets/assets/auth-google.svg\n"
    "data/flutter_assets/assets/auth-microsoft.svg\n"
    "data/flutter_assets/assets/auth-okta.svg\n"
    "data/flutter_assets/assets/call_end.svg\n"
    "data/flutter_assets/assets/call_wait.svg\n"
    "data/flutter_assets/assets/chat.svg\n"
    "data/flutter_assets/assets/chat2.svg\n"
    "data/flutter_assets/assets/checkbox-outline.svg\n"
    "data/flutter_assets/assets/chevron_up_chevron_down.svg\n"
    "data/flutter_assets/assets/close.svg\n"
    "data/flutter_assets/assets/device_group.ttf\n"
    "data/flutter_assets/assets/display.svg\n"
    "data/flutter_assets/assets/display_switcher.svg\n"
    "data/flutter_assets/assets/dots.svg\n"
    "data/flutter_assets/assets/file.svg\n"
    "data/flutter_assets/assets/file_transfer.svg\n"
    "data/flutter_assets/assets/folder.svg\n"
    "data/flutter_assets/assets/folder_new.svg\n"
    "data/flutter_assets/assets/fullscreen.svg\n"
    "data/flutter_assets/assets/fullscreen_exit.svg\n"
    "data/flutter_assets/assets/gestures.ttf\n"
    "data/flutter_assets/assets/home.svg\n"
    "data/flutter_assets/assets/icon.svg\n"
    "data/flutter_assets/assets/insecure.svg\n"
    "data/flutter_assets/assets/insecure_relay.svg\n"
    "data/flutter_assets/assets/kb_layout_iso.svg\n"
    "data/flutter_assets/assets/kb_layout_not_iso.svg\n"
    "data/flutter_assets/assets/keyboard_mouse.svg\n"
    "data/flutter_assets/assets/linux.svg\n"
    "data/flutter_assets/assets/mac.svg\n"
    "data/flutter_assets/assets/message_24dp_5F6368.svg\n"
    "data/flutter_assets/assets/more.ttf\n"
    "data/flutter_assets/assets/peer_searchbar.ttf\n"
    "data/flutter_assets/assets/pinned.svg\n"
    "data/flutter_assets/assets/rec.svg\n"
    "data/flutter_assets/assets/record_screen.svg\n"
    "data/flutter_assets/assets/refresh.svg\n"
    "data/flutter_assets/assets/scam.png\n"
    "data/flutter_assets/assets/screen.svg\n"
    "data/flutter_assets/assets/search.svg\n"
    "data/flutter_assets/assets/secure.svg\n"
    "data/flutter_assets/assets/secure_relay.svg\n"
    "data/flutter_assets/assets/tabbar.ttf\n"
    "data/flutter_assets/assets/transfer.svg\n"
    "data/flutter_assets/assets/trash.svg\n"
    "data/flutter_assets/assets/unpinned.svg\n"
    "data/flutter_assets/assets/voice_call.svg\n"
    "data/flutter_assets/assets/voice_call_waiting.svg\n"
    "data/flutter_assets/assets/win.svg\n"
    "data/flutter_assets/fonts/MaterialIcons-Regular.otf\n"
    "data/flutter_assets/packages/dash_chat_2/assets/placeholder.png\n"
    "data/flutter_assets/packages/dash_chat_2/assets/profile_placeholder.png\n"
    "data/flutter_assets/packages/flex_color_picker/assets/opacity.png\n"
    "data/flutter_assets/packages/wakelock_plus/assets/no_sleep.js\n"
    "data/flutter_assets/packages/window_manager/images/ic_chrome_close.png\n"
    "data/flutter_assets/packages/window_manager/images/ic_chrome_maximize.png\n"
    "data/flutter_assets/packages/window_manager/images/ic_chrome_minimize.png\n"
    "data/flutter_assets/packages/window_manager/images/ic_chrome_unmaximize.png\n"
    "data/flutter_assets/shaders/ink_sparkle.frag\n"
    "data/icudtl.dat\n"
    "desktop_drop_plugin.dll\n"
    "desktop_multi_window_plugin.dll\n"
    "drivers/RustDeskPrinterDriver/RustDeskPrinterDriver-manifest.ini\n"
    "drivers/RustDeskPrinterDriver/RustDeskPrinterDriver.gpd\n"
    "drivers/RustDeskPrinterDriver/RustDeskPrinterDriver.inf\n"
    "drivers/RustDeskPrinterDriver/RustDeskPrinterDriverRenderFilter-PipelineConfig.xml\n"
    "drivers/RustDeskPrinterDriver/RustDeskPrinterDriverRenderFilter.dll\n"
    "drivers/RustDeskPrinterDriver/rustdeskprinterdriver.cat\n"
    "dylib_virtual_display.dll\n"
    "file_selector_windows_plugin.dll\n"
    "flutter_custom_cursor_plugin.dll\n"
    "flutter_gpu_texture_renderer_plugin.dll\n"
    "flutter_windows.dll\n"
    "librustdesk.dll\n"
    "printer_driver_adapter.dll\n"
    "rustdesk.exe\n"
    "screen_retriever_plugin.dll\n"
    "texture_rgba_renderer_plugin.dll\n"
    "uni_links_desktop_plugin.dll\n"
    "url_launcher_windows_plugin.dll\n"
    "usbmmidd_v2/License.txt\n"
    "usbmmidd_v2/idd_instructions.txt\n"
    "usbmmidd_v2/usbmmIdd.inf\n"
    "usbmmidd_v2/usbmmidd.cat\n"
    "usbmmidd_v2/x64/usbmmIdd.dll\n"
    "window_manager_plugin.dll\n"
    "window_size_plugin.dll\n";

// ---- files --------------------------------------------------------------------------------

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file whole: a temporary file in the same folder renamed over it, so readers
// never see a half-written file (this also replaces a running executable).
void write_file(const fs::path& path, std::string_view content, fs::perms perms = fs::perms::unknown) {
    fs::create_directories(path.parent_path());
    fs::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out.flush()) throw sim::SimError("cannot write " + temp.string());
    }
    if (perms != fs::perms::unknown) fs::permissions(temp, perms);
    fs::rename(temp, path);
}

std::string trim(std::string s) {
    auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && space(static_cast<unsigned char>(s[i]))) ++i;
    return s.substr(i);
}

// ---- the machine --------------------------------------------------------------------------

struct Machine {
    fs::path root = sim::machine_root();
    // The machine this program started in; it ends once the folder holds another one or none.
    std::string instance = sim::machine_instance_id(root);
    // Its folder, held: every change is made through it (disk()), so a program whose machine
    // was removed or replaced meanwhile never lays the folder out again nor writes into the
    // new machine.
    sim::HeldMachineFolder folder{root};

    fs::path disk(const fs::path& path) const { return folder.on_disk(path); }
    bool still_there() const { return sim::same_machine(root, instance); }

    fs::path state() const { return root / ".sim"; }
    bool fault(const std::string& name) const { return sim::fault_on(root, name); }

    static std::optional<fs::path> env_path(const char* name) {
        const char* v = std::getenv(name);
        if (v == nullptr || *v == '\0') return std::nullopt;
        return fs::path(v);
    }

    fs::path install_dir() const {
        return env_path("ProgramFiles").value_or(root / "Program Files") / "RustDesk";
    }
    fs::path installed_exe() const { return install_dir() / "rustdesk.exe"; }

    // The configuration folder of the service, which runs as LocalService.
    fs::path service_config_dir() const {
        return env_path("SystemRoot").value_or(root / "Windows") / "ServiceProfiles" / "LocalService" /
               "AppData" / "Roaming" / "RustDesk" / "config";
    }
    // The configuration folder of the user running this program.
    std::optional<fs::path> user_config_dir() const {
        auto appdata = env_path("APPDATA");
        if (!appdata) return std::nullopt;
        return *appdata / "RustDesk" / "config";
    }

    sim::ServiceRecords services() const { return sim::ServiceRecords(disk(root), sim::own_system_root()); }
};

constexpr const char* kProgram = "rustdesk (simulated machine)";

// A program that changes the machine over a long time (the installer, the uninstaller) ends,
// changing nothing more, once its machine has been removed or replaced; so does one
// that finds it gone when a change fails.
[[noreturn]] void end_machine_gone() { sim::end_as_machine_gone(kProgram, 1); }

void pause(const Machine& m, std::chrono::microseconds duration) {
    if (!sim::pause_in_machine(m.root, m.instance, duration)) end_machine_gone();
}

template <typename Change>
void change_machine(const Machine& m, Change change) {
    if (!m.still_there()) end_machine_gone();
    try {
        change();
    } catch (const std::exception&) {
        if (!m.still_there()) end_machine_gone();
        throw;
    }
}

const KeyPath& service_key() {
    static const KeyPath key = *KeyPath::parse("HKLM\\SYSTEM\\CurrentControlSet\\Services\\RustDesk");
    return key;
}

const KeyPath& uninstall_key() {
    static const KeyPath key =
        *KeyPath::parse("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RustDesk");
    return key;
}

// ---- processes ----------------------------------------------------------------------------

// Ends the running service, as the installer and uninstaller do before touching its files.
void stop_service(const Machine& m) {
    sim::ServiceRecords services = m.services();
    const std::string name(kServiceName);
    if (auto pid = services.live_pid(name)) sim::terminate_service_program(*pid, services.system_root());
    if (services.pid(name)) services.record_stopped(name, 0);
}

// Starts `exe --service` as `sc start` does (sim::start_service): the switches for a service
// that will not start apply to this start too.
void start_service(const Machine& m, const fs::path& exe) {
    sim::ServiceRecords services = m.services();
    const sim::ServiceStart started = sim::start_service(services, std::string(kServiceName), exe.string(), {"--service"});
    if (started.result == sim::ServiceStart::Result::SpawnFailed) {
        throw sim::SimError("cannot start the service: " + std::string(std::strerror(started.error)));
    }
}

// Waits until the program is asked to end (SIGTERM, SIGINT, SIGHUP) or its machine is gone
// or replaced by another at the same path (looked at four times a second).
// The signals must have been blocked with block_end_signals() before.
void wait_until_ended(const Machine& m, const sigset_t& signals) {
    while (true) {
        timespec quarter{0, 250'000'000};
        if (sigtimedwait(&signals, nullptr, &quarter) > 0) return;
        if (!m.still_there()) return;
    }
}

sigset_t block_end_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    return set;
}

// ---- configuration ------------------------------------------------------------------------

void set_config(const Machine& m, const fs::path& file, std::string_view table, std::string_view key,
                std::string_view value) {
    std::string text = read_file(m.disk(file)).value_or("");
    write_file(m.disk(file), rustdesk_config::set_string(text, table, key, value));
}

std::string sha256_hex(std::string_view data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool valid_id(const std::string& id) {
    return id.size() == 9 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The machine's ID: the one RustDesk already keeps, else one made from the machine's GUID
// (so it is the same on every first use on one machine). Kept in both RustDesk.toml files.
std::string machine_id(const Machine& m) {
    std::vector<fs::path> files{m.service_config_dir() / "RustDesk.toml"};
    if (auto user = m.user_config_dir()) files.push_back(*user / "RustDesk.toml");

    std::string id;
    for (const auto& file : files) {
        auto stored = rustdesk_config::read_value(file, "", "id");
        if (stored && valid_id(*stored)) {
            id = *stored;
            break;
        }
    }
    if (id.empty()) {
        std::string seed = m.root.string();
        try {
            auto guid = sim::Registry(m.root).read().value(*KeyPath::parse("HKLM\\SOFTWARE\\Microsoft\\Cryptography"),
                                                           "MachineGuid");
            if (guid && !guid->text.empty()) seed = guid->text;
        } catch (const sim::SimError&) {
        }
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
        std::uint64_t n = 0;
        for (int i = 0; i < 8; ++i) n = (n << 8) | digest[i];
        id = std::to_string(100000000 + n % 900000000);
    }
    // The service's file can be written only with administrator rights.
    for (std::size_t i = sim::elevated() ? 0 : 1; i < files.size(); ++i) {
        if (rustdesk_config::read_value(files[i], "", "id") != id) set_config(m, files[i], "", "id", id);
    }
    return id;
}

std::string utc_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// ---- commands -----------------------------------------------------------------------------

int install_delay_ms(const Machine& m) { return sim::setting_ms(m.root, "install-delay-ms", kDefaultInstallDelayMs); }

// Writes the service's registration and the uninstall record, as the installer does once the
// files are in place.
void register_installation(const Machine& m) {
    const fs::path dir = m.install_dir();
    sim::Registry(m.disk(m.root)).update([&](sim::RegistryTree& reg) {
        const std::string exe = m.installed_exe().string();
        reg.create_key(service_key());
        reg.set_value(service_key(), RegValue::dword("Type", 0x10));
        reg.set_value(service_key(), RegValue::dword("Start", 2));
        reg.set_value(service_key(), RegValue::dword("ErrorControl", 1));
        reg.set_value(service_key(), RegValue::expand_sz("ImagePath", "\"" + exe + "\" --service"));
        reg.set_value(service_key(), RegValue::sz("DisplayName", "RustDesk Service"));
        reg.set_value(service_key(), RegValue::sz("ObjectName", "LocalSystem"));
        return true;
    });
    change_machine(m, [&] { start_service(m, m.installed_exe()); });
    sim::Registry(m.disk(m.root)).update([&](sim::RegistryTree& reg) {
        const std::string exe = m.installed_exe().string();
        reg.create_key(uninstall_key());
        reg.set_value(uninstall_key(), RegValue::sz("DisplayName", "RustDesk"));
        reg.set_value(uninstall_key(), RegValue::sz("DisplayVersion", std::string(kVersion)));
        reg.set_value(uninstall_key(), RegValue::sz("Publisher", "Purslane Ltd"));
        reg.set_value(uninstall_key(), RegValue::sz("InstallLocation", dir.string()));
        reg.set_value(uninstall_key(), RegValue::sz("DisplayIcon", exe));
        reg.set_value(uninstall_key(), RegValue::sz("UninstallString", "\"" + exe + "\" --uninstall"));
        reg.set_value(uninstall_key(), RegValue::dword("NoModify", 1));
        reg.set_value(uninstall_key(), RegValue::dword("NoRepair", 1));
        return true;
    });
}

// What RustDesk answers to a change that needs administrator rights when it runs without them
// (the text is a guess, see sim/README.md).
int refused_without_rights() {
    std::cout << "Installation and administrative privileges required!\n";
    return 1;
}

// Fault switches "rustdesk-install-ends-caller", "rustdesk-install-ends-caller-halfway" and
// "rustdesk-uninstall-ends-caller": the process that ran this one (its parent) is killed,
// then this one, both by SIGKILL, as when a run is ended with its child (the whole tree
// ended, the machine switched off).
[[noreturn]] void end_caller_and_self() {
    ::kill(::getppid(), SIGKILL);
    ::raise(SIGKILL);
    std::_Exit(128 + SIGKILL);
}

int silent_install(const Machine& m) {
    // Without rights nothing can be written into Program Files or registered; the silent
    // installer shows nothing and ends.
    if (!sim::elevated()) return 0;
    if (m.fault("rustdesk-install-never-appears")) return 0;

    auto self = read_file("/proc/self/exe");
    if (!self) throw sim::SimError("cannot read the running executable");
    stop_service(m);

    const fs::path dir = m.install_dir();
    std::vector<std::string> files;
    std::istringstream lines{std::string(kInstallFiles)};
    for (std::string line; std::getline(lines, line);) files.push_back(line);
    // data/app.so is the last file: it marks a finished installation.
    std::stable_partition(files.begin(), files.end(), [](const std::string& f) { return f != "data/app.so"; });
    const auto between = std::chrono::microseconds(install_delay_ms(m) * 1000LL / static_cast<long long>(files.size() + 2));

    if (m.fault("rustdesk-install-keeps-old")) {
        // The old build stays as it was (its files in use): the installer takes its time,
        // starts the old service again when there is one, and reports success.
        pause(m, between * static_cast<long long>(files.size() + 2));
        change_machine(m, [&] {
            if (fs::exists(m.disk(m.installed_exe()))) start_service(m, m.installed_exe());
        });
        return 0;
    }
    const bool stops_halfway = m.fault("rustdesk-install-stops-halfway");
    const bool ends_caller = m.fault("rustdesk-install-ends-caller");
    const bool ends_caller_halfway = m.fault("rustdesk-install-ends-caller-halfway");
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (stops_halfway && i == files.size() / 2) return 1;
        // Killed half-way, before rustdesk.exe: a later look finds no RustDesk at all.
        if (ends_caller_halfway && i == files.size() / 2) end_caller_and_self();
        // Killed with rustdesk.exe in place and the rest not yet: a later look finds
        // RustDesk installed, without data/app.so, service or uninstall record.
        if (ends_caller && i > 0 && files[i - 1] == "rustdesk.exe") end_caller_and_self();
        const std::string& name = files[i];
        change_machine(m, [&] {
            if (name == "data/app.so") {
                std::string app(64 * 1024, '\0');
                for (std::size_t k = 0; k < app.size(); ++k) app[k] = static_cast<char>((k * 131 + 7) & 0xff);
                write_file(m.disk(dir / name), app);
            } else if (name == "rustdesk.exe") {
                write_file(m.disk(dir / name), *self,
                           fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
            } else {
                write_file(m.disk(dir / name), "RustDesk " + std::string(kVersion) + " " + name + "\n");
            }
        });
        pause(m, between);
    }
    // The service and the uninstall record come last.
    change_machine(m, [&] { register_installation(m); });
    pause(m, between);
    return 0;
}

int uninstall(const Machine& m) {
    // Without rights the uninstaller can remove nothing (a guess: it ends without a word).
    if (!sim::elevated()) return 0;
    if (m.fault("rustdesk-uninstall-leaves-files")) return 0;
    if (m.fault("rustdesk-uninstall-ends-caller")) end_caller_and_self();
    stop_service(m);
    // Ending the service may take seconds, in which the machine may go.
    change_machine(m, [&] {
        sim::Registry(m.disk(m.root)).update([](sim::RegistryTree& reg) {
            bool a = reg.delete_key(service_key());
            bool b = reg.delete_key(uninstall_key());
            return a || b;
        });
        m.services().forget(std::string(kServiceName));
        std::error_code ec;
        fs::remove_all(m.disk(m.install_dir()), ec);
        fs::remove_all(m.disk(m.service_config_dir().parent_path()), ec);
    });
    return 0;
}

int option(const Machine& m, const std::string& key, const std::optional<std::string>& value) {
    const fs::path file = m.service_config_dir() / "RustDesk2.toml";
    if (!value) {
        std::cout << rustdesk_config::read_value(file, "options", key).value_or("") << "\n";
        return 0;
    }
    if (!sim::elevated()) return refused_without_rights();
    if (m.fault("rustdesk-option-refused")) return 1;
    set_config(m, file, "options", key, *value);
    return 0;
}

int password(const Machine& m, const std::string& value) {
    if (!sim::elevated()) return refused_without_rights();
    if (m.fault("rustdesk-password-refused")) return 1;
    set_config(m, m.service_config_dir() / "RustDesk.toml", "", "password", value);
    return 0;
}

int service(const Machine& m) {
    sigset_t signals = block_end_signals();
    if (m.fault("rustdesk-service-dies")) return 1;
    wait_until_ended(m, signals);
    return 0;
}

struct WindowStart {
    std::string mode = "main"; // "main", "connect" or "rdp"
    std::string id;
    std::optional<std::string> password;
    bool relay = false;
};

// A RustDesk window (the main window or a session's): logs the start with the login that
// RustDesk_local.toml holds now, shows the window and keeps it until the program is ended.
int window(const Machine& m, const WindowStart& start) {
    sigset_t signals = block_end_signals();
    const long pid = ::getpid();

    nlohmann::ordered_json line;
    line["time"] = utc_now();
    line["pid"] = pid;
    line["mode"] = start.mode;
    if (start.mode != "main") {
        line["id"] = start.id;
        line["password_sha256"] = start.password ? nlohmann::ordered_json(sha256_hex(*start.password)) : nullptr;
        line["relay"] = start.relay;
    }
    for (const char* key : {"access_token", "user_info"}) {
        std::optional<std::string> value;
        if (auto dir = m.user_config_dir()) value = rustdesk_config::read_value(*dir / "RustDesk_local.toml", "options", key);
        line[key] = value ? nlohmann::ordered_json(*value) : nullptr;
    }
    const std::string text = line.dump() + "\n";
    fs::create_directories(m.disk(m.state()));
    int fd = ::open(m.disk(m.state() / "rustdesk-sessions.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        [[maybe_unused]] auto written = ::write(fd, text.data(), text.size());
        ::close(fd);
    }

    const fs::path record = m.disk(m.state() / "windows" / ("rustdesk-" + std::to_string(pid) + ".txt"));
    // Switches read when the window opens: it may start hidden (as RustDesk's main window
    // does when it lives in the tray) or minimised to the taskbar.
    const bool visible = !m.fault("rustdesk-window-hidden");
    const bool minimized = m.fault("rustdesk-window-minimized");
    write_file(record, "class=" + std::string(kWindowClass) + "\ntitle=" + std::string(kWindowTitle) +
                           "\nvisible=" + (visible ? "1" : "0") + "\nminimized=" + (minimized ? "1" : "0") +
                           "\npid=" + std::to_string(pid) + "\n");
    wait_until_ended(m, signals);
    std::error_code ec;
    fs::remove(record, ec);
    return 0;
}

int usage(const std::string& what) {
    std::cerr << "rustdesk (simulated machine): " << what << "\n";
    return 2;
}

int run(const std::vector<std::string>& args) {
    if (!args.empty() && args[0] == "--version") {
        std::cout << kVersion << "\n";
        return 0;
    }
    Machine m;
    if (args.empty()) return window(m, {});
    const std::string& command = args[0];
    if (command == "--silent-install" && args.size() == 1) return silent_install(m);
    if (command == "--uninstall" && args.size() == 1) return uninstall(m);
    if (command == "--service" && args.size() == 1) return service(m);
    if (command == "--get-id" && args.size() == 1) {
        std::cout << machine_id(m) << "\n";
        return 0;
    }
    if (command == "--option" && (args.size() == 2 || args.size() == 3)) {
        return option(m, args[1], args.size() == 3 ? std::optional(args[2]) : std::nullopt);
    }
    if (command == "--password" && args.size() == 2) return password(m, args[1]);
    if ((command == "--connect" || command == "--rdp") && args.size() >= 2) {
        WindowStart start;
        start.mode = command.substr(2);
        start.id = args[1];
        for (std::size_t i = 2; i < args.size(); ++i) {
            if (args[i] == "--relay") {
                start.relay = true;
            } else if (args[i] == "--password" && i + 1 < args.size()) {
                start.password = args[++i];
            } else {
                return usage("unexpected argument " + args[i]);
            }
        }
        return window(m, start);
    }
    return usage("arguments not simulated: " + command);
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::cerr << "rustdesk (simulated machine): libsodium failed to start\n";
        return 1;
    }
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::cerr << "rustdesk (simulated machine): " << e.what() << "\n";
        return 1;
    }
}
