// Preparation of RustDesk on this computer and the progress the page shows while it runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/runtime.h"

namespace deploy {

extern const std::string_view RUSTDESK_FILES;

// One file of RustDesk's install folder.
struct FileStamp {
    std::string name;        // the line of RUSTDESK_FILES
    std::uint64_t size = 0;
    std::uint64_t modified = 0;  // Windows FILETIME units
    bool operator==(const FileStamp&) const = default;
};

std::vector<std::string_view> rustdesk_file_lines();
std::vector<FileStamp> install_snapshot();

// Logs the text and makes it the current preparation text.
void set_prepare_text(const std::string& text);

// The text for an exit code of the elevated setup; empty for 0.
std::string setup_exit_message(int code);

// The effective step from the in-process step and the progress file's content.
int effective_step(int in_process_step, const std::optional<std::string>& progress_file);

// get_prepare_status: {"text","step","files","total"}.
nlohmann::ordered_json prepare_status();

// prepare_rustdesk: empty on success, else the error text.
runtime::Task<std::optional<std::string>> prepare_rustdesk();

bool wait_service_running();

}  // namespace deploy
