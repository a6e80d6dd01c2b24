#include "platform/wide_win32.h"

#include <windows.h>

#include <cctype>

#include "platform/platform.h"

namespace platform::win32 {

std::wstring widen(std::string_view text) {
    auto units = to_utf16_nul(text);
    return std::wstring(units.begin(), units.end() - 1);
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    // Without WC_ERR_INVALID_CHARS an unpaired surrogate is written as U+FFFD.
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

namespace {

// One piece decoded strictly; nullopt-like empty result with ok=false when it does not map.
bool decode_strict(std::string_view bytes, unsigned cp, std::wstring& out) {
    if (bytes.empty()) return true;
    int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                nullptr, 0);
    if (n <= 0) return false;
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), w.data(), n);
    out += w;
    return true;
}

}  // namespace

std::string decode_code_page(std::string_view bytes, unsigned cp) {
    if (cp == CP_UTF8) {
        // The shared UTF-8 decoder already replaces what is invalid.
        return narrow(widen(bytes));
    }
    std::wstring wide;
    if (decode_strict(bytes, cp, wide)) return narrow(wide);
    // Something does not map: go character by character (a lead byte and its trail byte
    // in the double-byte code pages), each unmapped one as U+FFFD.
    wide.clear();
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        std::size_t len = (c >= 0x80 && IsDBCSLeadByteEx(cp, c) && i + 1 < bytes.size()) ? 2 : 1;
        if (!decode_strict(bytes.substr(i, len), cp, wide)) {
            if (len == 2 && decode_strict(bytes.substr(i, 1), cp, wide)) {
                len = 1;
            } else {
                wide += L'\xFFFD';
                len = 1;
            }
        }
        i += len;
    }
    return narrow(wide);
}

unsigned console_code_page(bool own_console) {
    // A tool started without a console window gets a console of its own, which starts in
    // the OEM code page; one that shares this process's console writes in its code page.
    if (own_console) return GetOEMCP();
    UINT cp = GetConsoleOutputCP();
    return cp != 0 ? cp : GetOEMCP();
}

bool is_cmd_line(const std::string& program, const std::vector<std::string>& args) {
    std::string name = program.substr(program.find_last_of("/\\") + 1);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != "cmd" && name != "cmd.exe") return false;
    for (const auto& a : args) {
        if (a == "/C" || a == "/c" || a == "/K" || a == "/k") return true;
    }
    return false;
}

std::string system_message(unsigned long code) {
    wchar_t* buf = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text = n ? narrow(std::wstring_view(buf, n)) : std::string("error");
    if (buf) LocalFree(buf);
    // The final line break and full stop go (a Chinese message ends in "。").
    for (;;) {
        if (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
            text.pop_back();
        else if (text.ends_with("\xE3\x80\x82"))
            text.resize(text.size() - 3);
        else
            break;
    }
    return text;
}

std::string os_error_text(unsigned long code) {
    return with_os_error_code(system_message(code), code);
}

}  // namespace platform::win32
