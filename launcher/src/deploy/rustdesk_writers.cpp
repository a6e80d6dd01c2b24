#include "deploy/rustdesk_writers.h"

#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/state.h"
#include "base/atomic_file.h"
#include "base/text.h"
#include "base/settings.h"
#include "base/toml_edit.h"
#include "deploy/rustdesk_config.h"

namespace deploy {

namespace {

namespace fs = std::filesystem;

using Values = std::vector<std::pair<std::string, std::string>>;

const std::string NO_CONFIG_DIR = "找不到 RustDesk 的配置目录";
const std::string READ_FAILED = "RustDesk 配置读取失败：";
const std::string WRITE_FAILED = "RustDesk 配置写入失败：";

// The file's text, checked to be TOML; a file that does not exist reads as empty. A file
// that exists but cannot be read fails too, so it is never replaced by one that holds
// only the launcher's keys.
Result<std::string> read_document(const fs::path& path) {
    auto read = read_config_file(path);
    if (!read) return Failure{READ_FAILED + read.error()};
    std::string doc = *read ? std::move(**read) : std::string();
    if (auto parsed = toml_edit::check(doc); !parsed) return Failure{READ_FAILED + parsed.error()};
    return doc;
}

// Sets each value in the table "options", which becomes a [options] section when it is
// held in another form (other entries of an inline table are carried over).
Result<std::string> set_options(std::string doc, const Values& values) {
    for (const auto& [key, value] : values) {
        auto edited = toml_edit::set_string(doc, "options", key, value);
        if (!edited) return Failure{WRITE_FAILED + edited.error()};
        doc = std::move(*edited);
    }
    return doc;
}

Status save_document(const fs::path& path, const std::string& doc) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return Failure{text::os_error_text(ec)};
    if (auto written = atomic_file::write(path, doc); !written) return Failure{WRITE_FAILED + written.error()};
    return ok_status();
}

}  // namespace

std::vector<ServerSetting> server_settings() {
    const auto s = settings::launcher_settings();
    return {
        {"custom-rendezvous-server", s.server_host},
        {"relay-server", s.server_host},
        {"api-server", s.api_base},
        {"key", s.server_key},
    };
}

Status write_server_config() {
    const auto path = user_config_path();
    if (!path) return Failure{NO_CONFIG_DIR};
    backup_once(*path);
    auto doc = read_document(*path);
    if (!doc) return Failure{doc.error()};
    Values values;
    for (const auto& s : server_settings()) values.emplace_back(s.key, s.value);
    auto edited = set_options(std::move(*doc), values);
    if (!edited) return Failure{edited.error()};
    return save_document(*path, *edited);
}

std::string rustdesk_user_info(const std::string& user) {
    const nlohmann::json info = {{"avatar", ""}, {"display_name", ""}, {"name", user}, {"status", 1}};
    return info.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

WrittenValues written_values(const State& login) {
    WrittenValues values;
    for (const auto& s : server_settings()) values[s.key].push_back(s.value);
    values["password"] = {settings::launcher_settings().connection_password};
    values["enable-check-update"] = {"N"};
    values["allow-multi-edge-toolbar-dock"] = {"Y"};
    values["access_token"] = {""};
    values["user_info"] = {""};
    if (!login.token.empty()) values["access_token"].push_back(login.token);
    if (!login.username.empty()) values["user_info"].push_back(rustdesk_user_info(login.username));
    return values;
}

Status write_rustdesk_login(const std::string& user, const std::string& token) {
    const auto path = local_config_path();
    if (!path) return Failure{NO_CONFIG_DIR};
    backup_once(*path);
    auto doc = read_document(*path);
    if (!doc) return Failure{doc.error()};

    // Whether the login changes, judged from the file as read: a missing key or a value
    // that is not text counts as different.
    const auto option = [&](const char* key) -> std::optional<std::string> {
        auto value = toml_edit::get_string(*doc, "options", key);
        return value ? *value : std::nullopt;
    };
    const bool changed = token != option("access_token").value_or("") || option("enable-check-update") != "N" ||
                         option("allow-multi-edge-toolbar-dock") != "Y";

    Values values = {{"enable-check-update", "N"}, {"allow-multi-edge-toolbar-dock", "Y"}};
    if (token.empty()) {
        values.emplace_back("access_token", "");
        values.emplace_back("user_info", "");
    } else {
        values.emplace_back("access_token", token);
        values.emplace_back("user_info", rustdesk_user_info(user));
    }
    auto edited = set_options(std::move(*doc), values);
    if (!edited) return Failure{edited.error()};
    if (auto saved = save_document(*path, *edited); !saved) return saved;

    if (auto marker = login_changed_marker_path()) {
        std::error_code ec;
        if (changed || !fs::exists(*marker, ec)) {
            fs::create_directories(marker->parent_path(), ec);
            (void)atomic_file::write(*marker, "login changed");
        }
    }
    return ok_status();
}

std::optional<fs::path> login_changed_marker_path() {
    auto state = state_path();
    if (!state) return std::nullopt;
    return state->replace_filename("login-changed");
}

}  // namespace deploy
