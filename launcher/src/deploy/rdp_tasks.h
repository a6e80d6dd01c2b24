// Windows Remote Desktop: the switch, the launcher's markers of what it changed, and the
// two scheduled tasks that give a remote session back to the console and lock it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace deploy {

namespace fs = std::filesystem;

inline constexpr const char* LOCK_TASK = "Quillan Lock";
inline constexpr const char* RETURN_TASK = "Quillan Return Desktop";

bool rdp_enabled();
// True or false as reg shows the switch (a missing value, or a missing key, is off);
// nullopt when reg cannot show it.
std::optional<bool> rdp_enabled_known();
bool set_rdp_enabled(bool on);

// %ProgramData%\Quillan
fs::path machine_dir();
fs::path rdp_enabled_marker_path();
fs::path rdp_return_marker_path();

std::string xml_escape(const std::string& text);
std::string task_xml(const std::string& triggers, const std::string& principal, const std::string& command,
                     const std::string& arguments);
std::string utf16le_bom_bytes(const std::string& text);

// The two tasks' definitions.
std::string lock_task_xml();
std::string return_task_xml();

bool run_schtasks(const std::vector<std::string>& args);
bool create_task_from_xml(const std::string& name, const std::string& definition);

// Where Task Scheduler keeps a task's definition: %SystemRoot%\System32\Tasks\<name>.
fs::path task_definition_path(const std::string& name);
// Deletes the task. True when it is gone afterwards: schtasks deleted it, or Task
// Scheduler holds no definition of that name (never created, or removed by someone else).
// A definition whose presence cannot be told counts as still there.
bool delete_task(const std::string& name);

}  // namespace deploy
