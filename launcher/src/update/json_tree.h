// A JSON document read into a tree that keeps every object member, in document order,
// duplicates included. The update manifest's records must notice a key that stands twice,
// which a map-based JSON value would silently collapse to its last member.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

struct JsonNode {
    enum class Kind { Null, Boolean, Number, String, Array, Object };
    Kind kind = Kind::Null;
    std::string text;               // a string's characters, escapes resolved (UTF-8)
    std::vector<std::string> keys;  // an object's member names, parallel to `items`
    std::vector<JsonNode> items;    // an array's elements, or an object's member values
};

// One JSON text (RFC 8259) in UTF-8: white space (space, tab, CR, LF) may stand before and
// after the one value, nothing else. A byte order mark is not white space and is refused.
// nullopt when the text is no such document, and for one nesting arrays and objects deeper
// than json_nesting::MAX_REPLY_DEPTH (a tree that deep would be freed recursively).
std::optional<JsonNode> parse_json_document(std::string_view text);

}  // namespace update
