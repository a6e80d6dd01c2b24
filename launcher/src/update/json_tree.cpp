#include "update/json_tree.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_nesting.h"

namespace update {

namespace {

using Sax = nlohmann::json_sax<nlohmann::json>;

// Builds the tree from the parser's events. Each open array or object waits on the stack
// until its end, then moves into its parent (or becomes the root).
class TreeBuilder final : public Sax {
public:
    std::optional<JsonNode> root;

    bool null() override { return add(JsonNode{}); }
    bool boolean(bool) override { return add(leaf(JsonNode::Kind::Boolean)); }
    bool number_integer(number_integer_t) override { return add(leaf(JsonNode::Kind::Number)); }
    bool number_unsigned(number_unsigned_t) override { return add(leaf(JsonNode::Kind::Number)); }
    bool number_float(number_float_t, const string_t&) override { return add(leaf(JsonNode::Kind::Number)); }
    bool string(string_t& s) override {
        JsonNode n = leaf(JsonNode::Kind::String);
        n.text = std::move(s);
        return add(std::move(n));
    }
    bool binary(binary_t&) override { return false; }  // not part of JSON text

    bool start_object(std::size_t) override { return open(JsonNode::Kind::Object); }
    bool key(string_t& k) override {
        stack_.back().keys.push_back(std::move(k));
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JsonNode::Kind::Array); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    std::vector<JsonNode> stack_;

    static JsonNode leaf(JsonNode::Kind kind) {
        JsonNode n;
        n.kind = kind;
        return n;
    }
    bool add(JsonNode n) {
        if (stack_.empty()) {
            root = std::move(n);
            return true;
        }
        stack_.back().items.push_back(std::move(n));
        return true;
    }
    bool open(JsonNode::Kind kind) {
        stack_.push_back(leaf(kind));
        return true;
    }
    bool close() {
        JsonNode done = std::move(stack_.back());
        stack_.pop_back();
        return add(std::move(done));
    }
};

}  // namespace

std::optional<JsonNode> parse_json_document(std::string_view text) {
    // The JSON library skips a leading UTF-8 byte order mark on its own; a document that
    // starts with one is not a JSON text, so it is refused here first.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    if (!json_nesting::within(text, json_nesting::MAX_REPLY_DEPTH)) return std::nullopt;
    TreeBuilder builder;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                       nlohmann::json::input_format_t::json, /*strict=*/true,
                                       /*ignore_comments=*/false);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!ok || !builder.root) return std::nullopt;
    return std::move(builder.root);
}

}  // namespace update
