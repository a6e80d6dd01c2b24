// Operating-system errors as text on posix: the C library's message and the error number.
#include "platform/platform.h"

namespace platform {

std::string os_error_text(const std::error_code& error) {
    return with_os_error_code(error.message(), error.value());
}

}  // namespace platform
