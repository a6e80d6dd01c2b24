// RustDesk's configuration files: where they are, the launcher's keys in them, the
// one-time backup taken before the launcher's first edit of a file, and undoing that edit.
//
// Backup companions of a file X: "X.vorn-backup" is a byte copy of X from before the
// first edit; "X.vorn-absent" is an empty file saying X did not exist then. At most one
// of them is made, once, and only a restore removes it.
//
// None of these operations reports an error: a file that cannot be read, parsed, copied,
// written or deleted is left as it was.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace deploy {

namespace fs = std::filesystem;

// One file with the launcher's keys in it.
struct OurSetting {
    fs::path path;
    std::optional<std::string> table;  // top-level table holding the keys; nullopt = the root
    std::vector<std::string> keys;

    bool operator==(const OurSetting&) const = default;
};

// <roaming application data>/RustDesk/config/RustDesk2.toml; nullopt when the folder is unknown.
std::optional<fs::path> user_config_path();
// <roaming application data>/RustDesk/config/RustDesk_local.toml.
std::optional<fs::path> local_config_path();
// The RustDesk configuration folder of the Windows service's profile (LocalService).
fs::path service_config_dir();

// Replaces the path's last component with "RustDesk.toml" (appends it when there is none).
void set_rustdesk_toml_name(fs::path& path);
// The sibling whose file name is the path's file name followed by `suffix`.
fs::path with_suffix(const fs::path& path, std::string_view suffix);

inline constexpr std::string_view BACKUP_SUFFIX = ".vorn-backup";
inline constexpr std::string_view ABSENT_SUFFIX = ".vorn-absent";

// Takes the first-edit backup of `path` unless a companion exists already.
void backup_once(const fs::path& path);

// For some keys, every value the launcher writes into them.
using WrittenValues = std::map<std::string, std::vector<std::string>>;

// Undoes the launcher's edits of `path`: brings back the backup, or deletes a file that
// did not exist before; without a companion removes only `keys` from the top-level
// `table` (an inline table, or a name that holds no table, is left alone) or from the
// root, keeping the rest of the text, and writes the file back. A key named in `written`
// is removed only while it holds exactly one of the values listed for it: without a
// companion nothing says the launcher wrote it, and the member's own value stays.
void restore_config_file(const fs::path& path, const std::optional<std::string>& table,
                         const std::vector<std::string>& keys, const WrittenValues& written = {});

// The user's files with the launcher's keys, in restore order (at most three).
std::vector<OurSetting> our_settings();

// True when the file holds any of the keys in `table` (a table or an inline table) or in the root.
bool toml_has_any_key(const fs::path& path, const std::optional<std::string>& table,
                      const std::vector<std::string>& keys);

// Removes "stop-service" from the "options" table (section or inline) of a RustDesk2.toml.
// A file without it is not rewritten. No backup is taken for this edit.
void clear_stop_service(const fs::path& path);

// The file's bytes; nullopt for a file that does not exist. Any other failure gives the
// system's reason.
Result<std::optional<std::string>> read_config_file(const fs::path& path);

}  // namespace deploy
