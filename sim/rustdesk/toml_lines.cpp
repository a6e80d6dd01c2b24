/*
 * Reads and changes single settings in TOML text, by two separate routes. set_string splits the
 * text at line feeds, uses header_name to find where the table's body begins and ends and assigns
 * to find the key, then replaces or inserts one line and joins the result. It only returns the new
 * text, so saving it is up to the caller. read_value parses the file with toml++ and uses none of
 * the line helpers.
 */
#include "toml_lines.h"

#include <cstdio>
#include <vector>

#include <toml++/toml.h>

namespace rustdesk_config {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string_view unquote(std::string_view s) {
    // The size check keeps a lone quote character from counting as both ends of a pair. Escapes
    // inside the quotes are not decoded.
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
        return s.substr(1, s.size() - 2);
    }
    return s;
}

// The name of the table a header line opens ("[options]" gives "options"); nullopt for a
// line that is not a header. Array-of-tables headers give a name no plain table has.
std::optional<std::string> header_name(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    if (line.size() >= 2 && line[1] == '[') return std::string("[[array]]");
    auto close = line.find(']');
    // An unclosed header still ends the body of the table before it.
    if (close == std::string_view::npos) return std::string("[[broken]]");
    // Text after the bracket is ignored: "[ options ] # note" gives "options".
    return std::string(unquote(trim(line.substr(1, close - 1))));
}

// True when the line assigns `key` (bare or quoted) directly.
bool assigns(std::string_view line, std::string_view key) {
    line = trim(line);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    // A commented-out line does not match, since "# key = 1" yields "# key".
    return unquote(trim(line.substr(0, eq))) == key;
}

bool blank(std::string_view line) { return trim(line).empty(); }

std::string join(const std::vector<std::string>& lines) {
    std::string out;
    // Line feeds go between entries only, so an empty last entry restores the text's final line
    // feed.
    for (std::size_t k = 0; k < lines.size(); ++k) out += (k ? "\n" : "") + lines[k];
    return out;
}

}  // namespace

std::string quote(std::string_view value) {
    bool literal = true;
    // Unsigned, because UTF-8 bytes from 0x80 up could be negative as plain char and pass for
    // control characters.
    for (unsigned char c : value) {
        if (c == '\'' || c < 0x20 || c == 0x7f) literal = false;
    }
    if (literal) return "'" + std::string(value) + "'";
    std::string out = "\"";
    for (unsigned char c : value) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string set_string(const std::string& text, std::string_view table, std::string_view key,
                       std::string_view value) {
    // Lines without their line feed; a final line feed leaves an empty last entry.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        auto lf = text.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    // The key is written without quotes, so it must be a valid bare key.
    const std::string assignment = std::string(key) + " = " + quote(value);

    // The line range [begin, end) of the table's body.
    std::optional<std::size_t> begin;
    std::size_t end = lines.size();
    // The root's body runs from the first line to the first header, so an empty table name never
    // reaches the append at the end.
    if (table.empty()) begin = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto name = header_name(lines[i]);
        if (!name) continue;
        // Tested before the name, so the first header after the body closes it. With "[a]", "x =
        // 1", "[b]" and table "a", begin is 1 and end is 2.
        if (begin) {
            end = i;
            break;
        }
        if (*name == table) begin = i + 1;
    }

    if (begin) {
        for (std::size_t i = *begin; i < end; ++i) {
            if (assigns(lines[i], key)) {
                // Splitting at line feeds leaves the carriage return of a CRLF line in the entry;
                // it is carried over to keep that line's ending.
                bool cr = !lines[i].empty() && lines[i].back() == '\r';
                lines[i] = assignment + (cr ? "\r" : "");
                return join(lines);
            }
        }
        // After the table's last line that is not blank.
        std::size_t at = end;
        while (at > *begin && blank(lines[at - 1])) --at;
        // Blank lines that separate the body from the next header stay below the new line. For
        // empty text, the single empty entry moves down and becomes the final line feed.
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), assignment);
        std::string out = join(lines);
        if (out.empty() || out.back() != '\n') out += '\n';
        return out;
    }

    std::string out = text;
    // The first line feed finishes an unterminated last line, the second leaves a blank line
    // before the new header.
    if (!out.empty() && out.back() != '\n') out += '\n';
    if (!out.empty()) out += '\n';
    out += "[" + std::string(table) + "]\n" + assignment + "\n";
    return out;
}

std::optional<std::string> read_value(const std::filesystem::path& path, std::string_view table,
                                      std::string_view key) {
    std::error_code ec;
    // With the error code argument a failed lookup does not throw and counts as a missing file.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    toml::table doc;
    try {
        doc = toml::parse_file(path.string());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const toml::table* where = &doc;
    if (!table.empty()) {
        where = doc[table].as_table();
        // Also reached when the name exists but holds something other than a table.
        if (where == nullptr) return std::nullopt;
    }
    const toml::node* node = where->get(key);
    if (node == nullptr) return std::nullopt;
    if (auto s = node->as_string()) return s->get();
    if (auto i = node->as_integer()) return std::to_string(i->get());
    if (auto b = node->as_boolean()) return std::string(b->get() ? "true" : "false");
    // Floats, dates, arrays and tables are reported like a missing key.
    return std::nullopt;
}

}  // namespace rustdesk_config
