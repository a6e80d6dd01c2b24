// This computer as the group's API server knows it: its RustDesk ID, the uuid made from
// the Windows machine GUID, and the computer's name. Worked out anew on every call.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace account {

struct DeviceIdentity {
    std::string id;    // ASCII digits, or empty
    std::string uuid;  // base64 of the machine GUID's text, or empty
};

DeviceIdentity device_identity();

// The service profile's RustDesk2.toml, then the user's (when the folder is known).
std::vector<std::filesystem::path> id_config_candidates();

// %COMPUTERNAME%, or empty.
std::string computer_name();

// The uuid for `reg query ... /v MachineGuid` output: base64 of its last word when that
// is longer than 31 bytes, else empty.
std::string uuid_from_reg_output(const std::string& output);

// The ID in a RustDesk.toml text: the first line starting with "id = ", its value
// unquoted, when that is all digits; empty otherwise.
std::string id_from_rustdesk_toml(const std::string& text);

}  // namespace account
