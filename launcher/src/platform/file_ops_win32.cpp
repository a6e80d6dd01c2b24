// The self-update's file operations on Windows, through the UTF-16 entry points
// (CreateFileW, DeleteFileW, MoveFileExW, SetFileAttributesW), each failure as the system's
// message with its Windows error code. The C++ library's file functions would not do:
// MinGW's turn most Windows errors into one generic code, and its file streams report the
// C library's English texts.
#include "platform/platform.h"

#include <windows.h>

#include <algorithm>

#include "platform/wide_win32.h"

namespace platform {

namespace {

Failure system_failure(DWORD code) { return Failure{win32::os_error_text(code)}; }

// The attributes of an existing file (not a folder) that carries the read-only attribute;
// nothing otherwise.
std::optional<DWORD> read_only_file_attributes(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || !(attributes & FILE_ATTRIBUTE_READONLY)) return std::nullopt;
    return attributes;
}

// Clears the read-only attribute, keeping the others. False when the system refuses.
bool clear_read_only(const fs::path& path, DWORD attributes) {
    DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (cleared == 0) cleared = FILE_ATTRIBUTE_NORMAL;
    return SetFileAttributesW(path.c_str(), cleared) != 0;
}

}  // namespace

Status write_whole_file(const fs::path& path, std::string_view bytes) {
    // A read-only file in the way (left by an earlier failed attempt) is overwritten all the
    // same; when clearing fails, opening it reports why.
    if (auto attributes = read_only_file_attributes(path)) clear_read_only(path, *attributes);
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return system_failure(GetLastError());
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) {
            const DWORD error = GetLastError();
            CloseHandle(file);
            return system_failure(error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT);
        }
        bytes.remove_prefix(written);
    }
    if (!CloseHandle(file)) return system_failure(GetLastError());
    return ok_status();
}

Status delete_file(const fs::path& path) {
    if (DeleteFileW(path.c_str())) return ok_status();
    DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED) return system_failure(error);
    const auto attributes = read_only_file_attributes(path);
    if (!attributes || !clear_read_only(path, *attributes)) return system_failure(error);
    if (DeleteFileW(path.c_str())) return ok_status();
    error = GetLastError();
    SetFileAttributesW(path.c_str(), *attributes);
    return system_failure(error);
}

Status rename_file(const fs::path& from, const fs::path& to) {
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return system_failure(GetLastError());
    return ok_status();
}

Status take_run_permissions(const fs::path&, const fs::path&) { return ok_status(); }

}  // namespace platform
