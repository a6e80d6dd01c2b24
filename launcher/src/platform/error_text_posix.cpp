// Operating-system errors as text on posix: the C library's message and the error number.
#include "platform/platform.h"

namespace platform {

std::string os_error_text(const std::error_code& error) {
    return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace platform
