// The two settings that tie the user's RustDesk to the group's service, written into the
// user's RustDesk configuration files: the group's server, and the launcher's login in
// RustDesk's own login keys. Also the login-changed marker, whose modification time says
// when the login in RustDesk_local.toml last changed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/state.h"
#include "deploy/rustdesk_config.h"

namespace deploy {

// One RustDesk option with its value.
struct ServerSetting {
    std::string key;
    std::string value;

    bool operator==(const ServerSetting&) const = default;
};

// "custom-rendezvous-server", "relay-server", "api-server" and "key", in that order, with
// the build's server address, API base and server key.
std::vector<ServerSetting> server_settings();

// Points the user's RustDesk2.toml at the group's server (table "options"), after the
// file's first-edit backup. The rest of the file keeps its text.
Status write_server_config();

// Writes the login into the user's RustDesk_local.toml (table "options"); an empty token
// writes a logout. Moves the login-changed marker's time when the login changed.
Status write_rustdesk_login(const std::string& user, const std::string& token);

// "login-changed" beside state.json; nullopt when the launcher's folder is unknown.
std::optional<std::filesystem::path> login_changed_marker_path();

// The "user_info" text for a user name: compact JSON, keys in byte order.
std::string rustdesk_user_info(const std::string& user);

// Every value the launcher writes into RustDesk's files, by key: the server settings, the
// connection password, the two fixed login switches, and the login of the session record
// `login` (its token and its user's "user_info") besides the empty texts of a logout. A
// restore without a first-edit backup takes out only these values.
WrittenValues written_values(const State& login);

}  // namespace deploy
