// Text in a named character set turned into UTF-8, through the Windows code pages.
#include "platform/platform.h"

#include <windows.h>

#include <cctype>

#include "platform/wide_win32.h"

namespace platform {

namespace {

struct Label {
    const char* name;
    unsigned code_page;
};

// The labels HTTP servers declare, with the code page that decodes each.
constexpr Label LABELS[] = {
    {"utf-8", 65001},        {"utf8", 65001},          {"gbk", 936},           {"gb2312", 936},
    {"gb_2312-80", 936},     {"x-gbk", 936},           {"cp936", 936},         {"windows-936", 936},
    {"gb18030", 54936},      {"big5", 950},            {"big5-hkscs", 950},    {"cp950", 950},
    {"shift_jis", 932},      {"shift-jis", 932},       {"sjis", 932},          {"windows-31j", 932},
    {"cp932", 932},          {"euc-jp", 20932},        {"euc-kr", 949},        {"ks_c_5601-1987", 949},
    {"cp949", 949},          {"iso-8859-1", 28591},    {"iso8859-1", 28591},   {"latin1", 28591},
    {"l1", 28591},           {"iso-8859-2", 28592},    {"iso-8859-5", 28595},  {"iso-8859-7", 28597},
    {"iso-8859-15", 28605},  {"us-ascii", 20127},      {"ascii", 20127},       {"koi8-r", 20866},
    {"windows-1250", 1250},  {"windows-1251", 1251},   {"windows-1252", 1252}, {"cp1252", 1252},
    {"windows-1253", 1253},  {"windows-1254", 1254},   {"windows-1255", 1255}, {"windows-1256", 1256},
    {"windows-1257", 1257},  {"windows-1258", 1258},
};

}  // namespace

std::optional<std::string> charset_to_utf8(std::string_view bytes, const std::string& charset) {
    std::string label;
    for (char c : charset) {
        if (c != ' ' && c != '\t') label += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const auto& l : LABELS) {
        if (label == l.name) {
            if (!IsValidCodePage(l.code_page)) return std::nullopt;
            return win32::decode_code_page(bytes, l.code_page);
        }
    }
    return std::nullopt;
}

}  // namespace platform
