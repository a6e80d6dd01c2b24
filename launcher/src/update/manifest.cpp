#include "update/manifest.h"

#include <optional>

#include "base/text.h"
#include "update/crypto.h"
#include "update/hex.h"
#include "update/json_tree.h"

namespace update {

namespace {

using Kind = JsonNode::Kind;

// Reads a record of two fields, named `first` and `second`, from an object or from a
// two-element array, handing each field's value to its reader. False when the record is
// invalid.
template <class ReadFirst, class ReadSecond>
bool read_record(const JsonNode& node, std::string_view first, std::string_view second,
                 ReadFirst read_first, ReadSecond read_second) {
    if (node.kind == Kind::Array)
        return node.items.size() == 2 && read_first(node.items[0]) && read_second(node.items[1]);
    if (node.kind != Kind::Object) return false;
    bool seen_first = false, seen_second = false;
    for (std::size_t i = 0; i < node.keys.size(); ++i) {
        const std::string& key = node.keys[i];
        if (key == first) {
            if (seen_first || !read_first(node.items[i])) return false;
            seen_first = true;
        } else if (key == second) {
            if (seen_second || !read_second(node.items[i])) return false;
            seen_second = true;
        }
    }
    return seen_first && seen_second;
}

auto string_into(std::string& out) {
    return [&out](const JsonNode& v) {
        if (v.kind != Kind::String) return false;
        out = v.text;
        return true;
    };
}

bool read_asset(const JsonNode& node, Asset& asset) {
    return read_record(node, "name", "sha256", string_into(asset.name), string_into(asset.sha256));
}

// The "files" object: every member a package; a platform key standing twice keeps the
// later package.
bool read_asset_map(const JsonNode& node, std::map<std::string, Asset>& files) {
    if (node.kind != Kind::Object) return false;
    files.clear();
    for (std::size_t i = 0; i < node.keys.size(); ++i) {
        Asset asset;
        if (!read_asset(node.items[i], asset)) return false;
        files[node.keys[i]] = std::move(asset);
    }
    return true;
}

std::optional<Release> read_release(std::string_view text) {
    auto doc = parse_json_document(text);
    if (!doc) return std::nullopt;
    Release release;
    if (!read_record(*doc, "version", "files", string_into(release.version),
                     [&](const JsonNode& v) { return read_asset_map(v, release.files); }))
        return std::nullopt;
    return release;
}

struct Signed {
    std::string payload;
    std::string sig;
};

std::optional<Signed> read_signed(std::string_view text) {
    auto doc = parse_json_document(text);
    if (!doc) return std::nullopt;
    Signed envelope;
    if (!read_record(*doc, "payload", "sig", string_into(envelope.payload), string_into(envelope.sig)))
        return std::nullopt;
    return envelope;
}

}  // namespace

Result<Release> read_signed_release(std::string_view body, std::string_view public_key_hex) {
    // Valid UTF-8 is exactly the text that the lossy conversion leaves unchanged.
    if (text::utf8_lossy(body) != body) return Failure{MANIFEST_UNREADABLE};
    auto envelope = read_signed(body);
    if (!envelope) return Failure{MANIFEST_REJECTED};
    auto public_key = hex_to_bytes(public_key_hex);
    if (!public_key) return Failure{MANIFEST_REJECTED};
    auto signature = hex_to_bytes(envelope->sig);
    if (!signature) return Failure{MANIFEST_REJECTED};
    // The signed message is the payload's characters with the JSON escapes resolved, not
    // the raw text between its quotes.
    if (!ed25519_verify(*public_key, envelope->payload, *signature)) return Failure{MANIFEST_REJECTED};
    auto release = read_release(envelope->payload);
    if (!release) return Failure{MANIFEST_REJECTED};
    return std::move(*release);
}

}  // namespace update
