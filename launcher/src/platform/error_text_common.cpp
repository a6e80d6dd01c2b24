// The one form of an operating-system error's text on either system.
#include "platform/platform.h"

namespace platform {

std::string with_os_error_code(std::string message, long long code) {
    return std::move(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace platform
