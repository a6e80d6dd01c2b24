// Small edits of TOML documents that keep every other byte of the text: comments,
// spacing, key order, line ends. toml++ parses the document and tells where each key,
// value and table header sits; an edit replaces only those bytes in the original text,
// and the result is parsed again and compared with the intended document before it is
// handed back. All functions take a whole document text and give a whole text back.
// Every function refuses a document nested deeper than toml_nesting::MAX_DEPTH as one
// that does not parse, before the library reads it (base/toml_nesting.h).
//
// `table` arguments name a top-level table; nullopt means the document's root.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace toml_edit {

// How a top-level name is held in a document.
enum class TableForm {
    Missing,   // no entry of that name
    Section,   // a table with a [name] header of its own
    Implicit,  // a table made only by headers below it ([name.sub])
    Dotted,    // a table made by dotted keys (name.key = ...)
    Inline,    // name = { ... }
    NotTable,  // any other value: text, number, array, array of tables
};

// Success when the text is a valid TOML document; otherwise the parser's error text.
Status check(std::string_view doc);

Result<TableForm> table_form(std::string_view doc, std::string_view table);

// The value of `key` when it is a TOML string; nullopt when the key is missing or holds
// another kind of value. With a table name the table may have any form, inline included.
Result<std::optional<std::string>> get_string(std::string_view doc, std::optional<std::string_view> table,
                                              std::string_view key);

// True when `key` is there, whatever its value. With a table name, a top-level entry of
// that name must be a table (any form, inline included) that holds the key.
Result<bool> has_key(std::string_view doc, std::optional<std::string_view> table, std::string_view key);

// Sets `key` to the string `value`. An existing plain value is replaced in place. A new
// key goes after the last key line of the table's [section], or of the root (before the
// first table header); a table without a section of its own gets a new [table] section at
// the end. A table held in another form is first made a section (see make_section).
Result<std::string> set_string(std::string_view doc, std::optional<std::string_view> table,
                               std::string_view key, std::string_view value);

// Sets `key` to the boolean `value`, placed the way set_string places a key.
Result<std::string> set_bool(std::string_view doc, std::optional<std::string_view> table, std::string_view key,
                             bool value);

struct Removal {
    std::string text;
    bool removed = false;
};

// Removes `key` from the root or from a top-level table: a key-value pair with its whole
// line (line end included), or a sub-table with its sections. An inline table is edited
// only when `inline_too` is set; otherwise the text comes back unchanged.
Result<Removal> remove_key(std::string_view doc, std::optional<std::string_view> table, std::string_view key,
                           bool inline_too);

// Makes the top-level `table` something keys can be added to as lines: an inline or
// dotted-key table becomes a [table] section at the end of the document carrying its
// entries; any other value under that name is removed. A missing table, a section and a
// table made by sub-table headers are left as they are.
Result<std::string> make_section(std::string_view doc, std::string_view table);

// `value` as a TOML basic string: in double quotes, with quotes, backslashes and control
// characters escaped. Invalid UTF-8 becomes U+FFFD.
std::string basic_string(std::string_view value);

}  // namespace toml_edit
