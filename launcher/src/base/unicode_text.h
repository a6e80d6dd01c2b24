// Unicode-aware text forms used by the account code: lower-casing for comparing computer
// names, trimming typed names, and the quoted form of texts in log lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace unicode {

// Unicode's full lower-case mapping of a UTF-8 text (İ becomes i and a combining dot, a
// capital sigma at the end of a word becomes ς). Invalid UTF-8 bytes are kept as they are.
std::string lower_case(std::string_view text);

// Appends the character `c` to `out` as UTF-8.
void append_utf8(std::string& out, char32_t c);

// True for characters with Unicode's White_Space property.
bool is_unicode_space(char32_t c);

// `text` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// `text` split at runs of Unicode white space: its words in order, none empty. An invalid
// UTF-8 byte belongs to a word.
std::vector<std::string_view> words(std::string_view text);

// A text as log lines show it: between double quotes; a double quote and a backslash get
// a backslash, tab, CR, LF and NUL are written \t \r \n \0, other characters that are not
// printable and combining marks are written \u{hex}; every other character is unchanged.
std::string quote_for_log(std::string_view text);

// "[" + each text quoted as above, separated by ", " + "]".
std::string quote_list_for_log(const std::vector<std::string>& texts);

}  // namespace unicode
