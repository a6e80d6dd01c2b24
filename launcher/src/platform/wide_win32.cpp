#include "platform/wide_win32.h"

#include <windows.h>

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

namespace {

bool is_cmd(const std::wstring& program) {
    auto slash = program.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? program : program.substr(slash + 1);
    for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
    return name == L"cmd" || name == L"cmd.exe";
}

void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Backslashes before a quote are doubled, and the quote itself escaped.
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        backslashes = 0;
        line += c;
    }
    // Backslashes before the closing quote are doubled.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

}  // namespace

bool is_cmd_rest_of_line(const std::wstring& program, const std::vector<std::wstring>& args) {
    return is_cmd(program) && !args.empty() && (args[0] == L"/C" || args[0] == L"/c");
}

std::wstring command_line(const std::wstring& program, const std::vector<std::wstring>& args) {
    std::wstring line;
    // The program's own token ends at the next space, or inside quotes at the next quote,
    // with no escapes: a path cannot hold a quote.
    if (program.empty() || program.find_first_of(L" \t") != std::wstring::npos) line = L'"' + program + L'"';
    else line = program;
    std::size_t i = 0;
    if (is_cmd_rest_of_line(program, args)) {
        line += L' ';
        line += args[0];
        for (i = 1; i < args.size(); ++i) {
            line += L' ';
            line += args[i];
        }
        return line;
    }
    for (; i < args.size(); ++i) {
        line += L' ';
        append_quoted(line, args[i]);
    }
    return line;
}

}  // namespace platform::win32
