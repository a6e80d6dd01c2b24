// The self-update's file operations on posix: open/write, unlink, rename and chmod, each
// failure as the C library's message with its error number.
#include "platform/platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

Failure errno_failure(int err) { return Failure{os_error_text(std::error_code(err, std::generic_category()))}; }

}  // namespace

Status write_whole_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return errno_failure(errno);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return errno_failure(err);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0) return errno_failure(errno);
    return ok_status();
}

Status delete_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) return errno_failure(errno);
    return ok_status();
}

Status rename_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno_failure(errno);
    return ok_status();
}

Status take_run_permissions(const fs::path& file, const fs::path& program) {
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) return errno_failure(errno);
    if (::chmod(file.c_str(), st.st_mode & 07777) != 0) return errno_failure(errno);
    return ok_status();
}

}  // namespace platform
