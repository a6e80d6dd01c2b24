#include "deploy/rustdesk_config.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/files.h"
#include "base/atomic_file.h"
#include "base/text.h"
#include "base/toml_edit.h"
#include "platform/platform.h"

namespace deploy {

namespace {

// "Exists" for a companion or a configuration file: its metadata can be read.
bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

std::optional<fs::path> user_config_dir() {
    auto roaming = platform::known_folder(platform::KnownFolder::RoamingAppData);
    if (!roaming) return std::nullopt;
    return *roaming / "RustDesk" / "config";
}

// A path with the empty names of trailing separators dropped, so that "a/b/" ends in "b".
fs::path without_trailing_separators(fs::path path) {
    while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    return path;
}

bool has_last_name(const fs::path& path) {
    return path.has_filename() && path.filename() != "." && path.filename() != "..";
}

fs::path utf8_path(const std::string& text) { return platform::path_from_utf8(text); }

std::optional<std::string> read_text(const fs::path& path) {
    auto read = read_config_file(path);
    if (!read || !*read) return std::nullopt;
    return std::move(**read);
}

}  // namespace

std::optional<fs::path> user_config_path() {
    auto dir = user_config_dir();
    if (!dir) return std::nullopt;
    return *dir / "RustDesk2.toml";
}

std::optional<fs::path> local_config_path() {
    auto dir = user_config_dir();
    if (!dir) return std::nullopt;
    return *dir / "RustDesk_local.toml";
}

fs::path service_config_dir() {
    return utf8_path(files::env_text("SystemRoot").value_or("C:\\Windows")) / "ServiceProfiles" / "LocalService" / "AppData" / "Roaming" / "RustDesk" / "config";
}

void set_rustdesk_toml_name(fs::path& path) {
    fs::path p = without_trailing_separators(path);
    if (has_last_name(p)) {
        p.replace_filename("RustDesk.toml");
        path = std::move(p);
    } else {
        path /= "RustDesk.toml";
    }
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
    const fs::path p = without_trailing_separators(path);
    if (!has_last_name(p)) return path / utf8_path(std::string(suffix));
    const auto name = p.filename().u8string();
    return fs::path(p).replace_filename(
        utf8_path(text::utf8_lossy(std::string(name.begin(), name.end())) + std::string(suffix)));
}

Result<std::optional<std::string>> read_config_file(const fs::path& path) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) return std::optional<std::string>();
    if (ec) return Failure{text::os_error_text(ec)};
    if (fs::is_directory(st)) return Failure{text::os_error_text(std::make_error_code(std::errc::is_a_directory))};
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int err = errno ? errno : EIO;
        return Failure{text::os_error_text(std::error_code(err, std::generic_category()))};
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return Failure{text::os_error_text(std::error_code(EIO, std::generic_category()))};
    return std::optional<std::string>(bytes.str());
}

void backup_once(const fs::path& path) {
    const fs::path backup = with_suffix(path, BACKUP_SUFFIX);
    const fs::path absent = with_suffix(path, ABSENT_SUFFIX);
    if (metadata_readable(backup) || metadata_readable(absent)) return;
    if (metadata_readable(path)) {
        // Copied whole through a temporary file, so a failed copy leaves no companion and
        // the next call tries again.
        if (auto bytes = read_text(path)) (void)atomic_file::write(backup, *bytes);
        return;
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    (void)atomic_file::write(absent, "");
}

void restore_config_file(const fs::path& path, const std::optional<std::string>& table,
                         const std::vector<std::string>& keys, const WrittenValues& written) {
    const fs::path backup = with_suffix(path, BACKUP_SUFFIX);
    const fs::path absent = with_suffix(path, ABSENT_SUFFIX);
    std::error_code ec;
    if (metadata_readable(backup)) {
        auto bytes = read_text(backup);
        if (bytes && atomic_file::write(path, *bytes)) fs::remove(backup, ec);
        return;
    }
    if (metadata_readable(absent)) {
        fs::remove(path, ec);
        fs::remove(absent, ec);
        return;
    }
    auto doc = read_text(path);
    if (!doc || !toml_edit::check(*doc)) return;
    std::string text = std::move(*doc);
    // remove_key leaves an inline table (and a name that holds no table) untouched.
    for (const auto& key : keys) {
        if (auto ours = written.find(key); ours != written.end()) {
            auto value = toml_edit::get_string(text, table, key);
            if (!value || !*value || std::find(ours->second.begin(), ours->second.end(), **value) == ours->second.end())
                continue;
        }
        if (auto removed = toml_edit::remove_key(text, table, key, false)) text = std::move(removed->text);
    }
    (void)atomic_file::write(path, text);
}

std::vector<OurSetting> our_settings() {
    std::vector<OurSetting> out;
    if (auto user = user_config_path()) {
        out.push_back({*user, "options", {"custom-rendezvous-server", "relay-server", "api-server", "key"}});
        fs::path password_file = *user;
        set_rustdesk_toml_name(password_file);
        out.push_back({password_file, std::nullopt, {"password"}});
    }
    if (auto local = local_config_path()) {
        out.push_back({*local, "options", {"access_token", "user_info", "enable-check-update", "allow-multi-edge-toolbar-dock"}});
    }
    return out;
}

bool toml_has_any_key(const fs::path& path, const std::optional<std::string>& table,
                      const std::vector<std::string>& keys) {
    if (keys.empty()) return false;
    auto doc = read_text(path);
    if (!doc) return false;
    for (const auto& key : keys) {
        auto has = toml_edit::has_key(*doc, table, key);
        if (!has) return false;  // not valid TOML
        if (*has) return true;
    }
    return false;
}

void clear_stop_service(const fs::path& path) {
    auto doc = read_text(path);
    if (!doc) return;
    auto has = toml_edit::has_key(*doc, "options", "stop-service");
    if (!has || !*has) return;
    auto removed = toml_edit::remove_key(*doc, "options", "stop-service", true);
    if (!removed || !removed->removed) return;
    (void)atomic_file::write(path, removed->text);
}

}  // namespace deploy
