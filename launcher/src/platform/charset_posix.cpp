// Text in a named character set turned into UTF-8, through the C library's iconv.
#include "platform/platform.h"

#include <cerrno>

#include <iconv.h>

namespace platform {

std::optional<std::string> charset_to_utf8(std::string_view bytes, const std::string& charset) {
    iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string in(bytes);
    std::string out;
    char* src = in.data();
    std::size_t left = in.size();
    char buf[4096];
    while (left > 0) {
        char* dst = buf;
        std::size_t room = sizeof buf;
        const std::size_t r = ::iconv(cd, &src, &left, &dst, &room);
        out.append(buf, sizeof buf - room);
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte that does not belong to the set, or a sequence cut short: U+FFFD for it.
            out += "\xEF\xBF\xBD";
            ++src;
            --left;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    ::iconv_close(cd);
    return out;
}

}  // namespace platform
