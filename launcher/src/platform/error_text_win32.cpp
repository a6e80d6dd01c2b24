// Operating-system errors as text on Windows. A system error (a Windows error code, as the
// C++ library's file functions report them) takes its message from FormatMessageW; the
// library's own message for it would be in the ANSI code page, with a line break.
#include "platform/platform.h"

#include "platform/wide_win32.h"

namespace platform {

std::string os_error_text(const std::error_code& error) {
    if (error.category() == std::system_category())
        return win32::os_error_text(static_cast<unsigned long>(error.value()));
    return with_os_error_code(error.message(), error.value());
}

}  // namespace platform
