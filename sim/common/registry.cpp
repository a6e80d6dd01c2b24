#include "sim/registry.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

using json = nlohmann::ordered_json;

// ---- names ------------------------------------------------------------------------------

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper(c);
    return out;
}

struct TypeName {
    RegType type;
    std::string_view name;
};
constexpr std::array<TypeName, 7> kTypeNames{{
    {RegType::None, "REG_NONE"},
    {RegType::Sz, "REG_SZ"},
    {RegType::ExpandSz, "REG_EXPAND_SZ"},
    {RegType::Binary, "REG_BINARY"},
    {RegType::Dword, "REG_DWORD"},
    {RegType::MultiSz, "REG_MULTI_SZ"},
    {RegType::Qword, "REG_QWORD"},
}};

struct RootName {
    std::string_view short_name;
    std::string_view long_name;
};
constexpr std::array<RootName, 5> kRoots{{
    {"HKLM", "HKEY_LOCAL_MACHINE"},
    {"HKCU", "HKEY_CURRENT_USER"},
    {"HKCR", "HKEY_CLASSES_ROOT"},
    {"HKU", "HKEY_USERS"},
    {"HKCC", "HKEY_CURRENT_CONFIG"},
}};

// ---- hex --------------------------------------------------------------------------------

std::string hex_upper(std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
    return out;
}

std::string lower_hex_number(std::uint64_t n) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string rev;
    do {
        rev.push_back(digits[n & 0xF]);
        n >>= 4;
    } while (n != 0);
    return "0x" + std::string(rev.rbegin(), rev.rend());
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> bytes_from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_digit(hex[i]);
        int lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>((hi << 4) | lo));
    }
    return out;
}

// ---- the JSON document ------------------------------------------------------------------
//
// { "HKEY_LOCAL_MACHINE": <node>, ... }
// <node> = { "values": { "<name>": { "type": "REG_SZ", "data": <data> }, ... },
//            "keys":   { "<name>": <node>, ... } }
// <data>: a string (REG_SZ, REG_EXPAND_SZ), a number (REG_DWORD, REG_QWORD), an array of
// strings (REG_MULTI_SZ), or upper-case hex digits (REG_BINARY, REG_NONE).

json new_node() { return json{{"values", json::object()}, {"keys", json::object()}}; }

const json& empty_node() {
    static const json node = new_node();
    return node;
}

// The member of `object` whose name matches `name` without regard to case.
json* find_member(json& object, std::string_view name) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (same_name(it.key(), name)) return &it.value();
    }
    return nullptr;
}

const json* find_member(const json& object, std::string_view name) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (same_name(it.key(), name)) return &it.value();
    }
    return nullptr;
}

// Removes the member matching `name`; false when there is none.
bool erase_member(json& object, std::string_view name) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (same_name(it.key(), name)) {
            object.erase(it);
            return true;
        }
    }
    return false;
}

json value_to_json(const RegValue& v) {
    json j = json::object();
    j["type"] = std::string(reg_type_name(v.type));
    switch (v.type) {
    case RegType::Sz:
    case RegType::ExpandSz: j["data"] = v.text; break;
    case RegType::Dword: j["data"] = v.number & 0xFFFFFFFFu; break;
    case RegType::Qword: j["data"] = v.number; break;
    case RegType::MultiSz: j["data"] = v.items; break;
    case RegType::Binary:
    case RegType::None: j["data"] = hex_upper(v.bytes); break;
    }
    return j;
}

// Reads one stored value; nullopt when it is not in the document's form.
std::optional<RegValue> value_from_json(const std::string& name, const json& j) {
    if (!j.is_object() || !j.contains("type") || !j.contains("data") || !j["type"].is_string()) {
        return std::nullopt;
    }
    auto type = parse_reg_type(j["type"].get<std::string>());
    if (!type) return std::nullopt;
    const json& data = j["data"];
    RegValue v;
    v.name = name;
    v.type = *type;
    switch (*type) {
    case RegType::Sz:
    case RegType::ExpandSz:
        if (!data.is_string()) return std::nullopt;
        v.text = data.get<std::string>();
        break;
    case RegType::Dword:
    case RegType::Qword:
        if (!data.is_number_unsigned() && !(data.is_number_integer() && data.get<std::int64_t>() >= 0)) {
            return std::nullopt;
        }
        v.number = data.get<std::uint64_t>();
        if (*type == RegType::Dword && v.number > 0xFFFFFFFFu) return std::nullopt;
        break;
    case RegType::MultiSz:
        if (!data.is_array()) return std::nullopt;
        for (const auto& item : data) {
            if (!item.is_string()) return std::nullopt;
            v.items.push_back(item.get<std::string>());
        }
        break;
    case RegType::Binary:
    case RegType::None: {
        if (!data.is_string()) return std::nullopt;
        auto bytes = bytes_from_hex(data.get<std::string>());
        if (!bytes) return std::nullopt;
        v.bytes = std::move(*bytes);
        break;
    }
    }
    return v;
}

// Empty text when the node is well formed, else what is wrong with it.
std::string check_node(const json& node, const std::string& where) {
    if (!node.is_object() || !node.contains("values") || !node.contains("keys") ||
        !node["values"].is_object() || !node["keys"].is_object()) {
        return where + " is not a key";
    }
    for (auto it = node["values"].begin(); it != node["values"].end(); ++it) {
        if (!value_from_json(it.key(), it.value())) return where + " has a damaged value \"" + it.key() + "\"";
    }
    for (auto it = node["keys"].begin(); it != node["keys"].end(); ++it) {
        if (it.key().empty() || it.key().find('\\') != std::string::npos) {
            return where + " has a subkey with an invalid name";
        }
        std::string problem = check_node(it.value(), where + "\\" + it.key());
        if (!problem.empty()) return problem;
    }
    return {};
}

const json* find_node(const json& doc, const KeyPath& key) {
    auto root = doc.find(key.root);
    const json* node = root == doc.end() ? &empty_node() : &*root;
    for (const auto& part : key.parts) {
        node = find_member(node->at("keys"), part);
        if (node == nullptr) return nullptr;
    }
    return node;
}

json* find_node(json& doc, const KeyPath& key) {
    auto root = doc.find(key.root);
    if (root == doc.end()) return nullptr;
    json* node = &*root;
    for (const auto& part : key.parts) {
        node = find_member((*node)["keys"], part);
        if (node == nullptr) return nullptr;
    }
    return node;
}

// ---- files ------------------------------------------------------------------------------

std::string system_error_text(const std::string& what, const fs::path& path) {
    return what + " " + path.string() + ": " + std::strerror(errno);
}

class LockFile {
public:
    explicit LockFile(const fs::path& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) throw SimError(system_error_text("cannot open the registry lock", path));
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                std::string text = system_error_text("cannot lock", path);
                ::close(fd_);
                throw SimError(text);
            }
        }
    }
    ~LockFile() { ::close(fd_); } // closing the descriptor releases the lock
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

private:
    int fd_ = -1;
};

RegistryTree load(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec) && !ec) return RegistryTree{};
    std::ifstream in(file, std::ios::binary);
    if (!in) throw SimError("cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return RegistryTree::from_json_text(text.str());
    } catch (const SimError& e) {
        throw SimError(file.string() + ": " + e.what());
    }
}

void write_atomically(const fs::path& file, const std::string& content) {
    std::string name = file.string() + ".XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw SimError(system_error_text("cannot create a temporary file next to", file));
    auto fail = [&](const std::string& what) {
        std::string text = system_error_text(what, name);
        ::close(fd);
        ::unlink(name.c_str());
        throw SimError(text);
    };
    if (::fchmod(fd, 0644) != 0) fail("cannot set the mode of");
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) fail("cannot flush");
    if (::close(fd) != 0) {
        std::string text = system_error_text("cannot close", name);
        ::unlink(name.c_str());
        throw SimError(text);
    }
    if (::rename(name.c_str(), file.c_str()) != 0) {
        std::string text = system_error_text("cannot replace the registry with", name);
        ::unlink(name.c_str());
        throw SimError(text);
    }
}

} // namespace

// ---- types and values -------------------------------------------------------------------

std::string_view reg_type_name(RegType type) {
    for (const auto& t : kTypeNames) {
        if (t.type == type) return t.name;
    }
    return "REG_NONE";
}

std::optional<RegType> parse_reg_type(std::string_view name) {
    std::string wanted = upper(name);
    if (wanted == "REG_DWORD_LITTLE_ENDIAN") return RegType::Dword;
    for (const auto& t : kTypeNames) {
        if (t.name == wanted) return t.type;
    }
    return std::nullopt;
}

RegValue RegValue::sz(std::string name, std::string text) {
    RegValue v;
    v.name = std::move(name);
    v.type = RegType::Sz;
    v.text = std::move(text);
    return v;
}

RegValue RegValue::expand_sz(std::string name, std::string text) {
    RegValue v = sz(std::move(name), std::move(text));
    v.type = RegType::ExpandSz;
    return v;
}

RegValue RegValue::dword(std::string name, std::uint32_t number) {
    RegValue v;
    v.name = std::move(name);
    v.type = RegType::Dword;
    v.number = number;
    return v;
}

RegValue RegValue::qword(std::string name, std::uint64_t number) {
    RegValue v;
    v.name = std::move(name);
    v.type = RegType::Qword;
    v.number = number;
    return v;
}

RegValue RegValue::multi_sz(std::string name, std::vector<std::string> items) {
    RegValue v;
    v.name = std::move(name);
    v.type = RegType::MultiSz;
    v.items = std::move(items);
    return v;
}

RegValue RegValue::binary(std::string name, std::string bytes) {
    RegValue v;
    v.name = std::move(name);
    v.type = RegType::Binary;
    v.bytes = std::move(bytes);
    return v;
}

std::string reg_query_text(const RegValue& value) {
    switch (value.type) {
    case RegType::Sz:
    case RegType::ExpandSz: return value.text;
    case RegType::Dword:
    case RegType::Qword: return lower_hex_number(value.number);
    case RegType::MultiSz: {
        std::string out;
        for (std::size_t i = 0; i < value.items.size(); ++i) {
            if (i != 0) out += "\\0";
            out += value.items[i];
        }
        return out;
    }
    case RegType::Binary:
    case RegType::None: return hex_upper(value.bytes);
    }
    return {};
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// ---- key paths --------------------------------------------------------------------------

std::optional<KeyPath> KeyPath::parse(std::string_view text) {
    if (text.empty() || text.front() == '\\') return std::nullopt;
    if (text.size() > 1 && text.back() == '\\') text.remove_suffix(1);

    std::vector<std::string> names;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\\', start);
        names.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (names.back().empty()) return std::nullopt;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }

    std::string root = upper(names.front());
    for (const auto& r : kRoots) {
        if (root == r.short_name || root == r.long_name) {
            KeyPath path;
            path.root = std::string(r.long_name);
            path.parts.assign(names.begin() + 1, names.end());
            return path;
        }
    }
    return std::nullopt;
}

std::string KeyPath::text() const {
    std::string out = root;
    for (const auto& part : parts) {
        out += '\\';
        out += part;
    }
    return out;
}

KeyPath KeyPath::child(std::string name) const {
    KeyPath path = *this;
    path.parts.push_back(std::move(name));
    return path;
}

// ---- the tree ---------------------------------------------------------------------------

RegistryTree::RegistryTree() : doc_(json::object()) {}

RegistryTree RegistryTree::from_json_text(const std::string& text) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw SimError("the registry file is not a JSON object");
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        auto root = KeyPath::parse(it.key());
        if (!root || !root->is_root() || root->root != it.key()) {
            throw SimError("the registry file has an unknown root key \"" + it.key() + "\"");
        }
        std::string problem = check_node(it.value(), it.key());
        if (!problem.empty()) throw SimError("the registry file is damaged: " + problem);
    }
    RegistryTree tree;
    tree.doc_ = std::move(doc);
    return tree;
}

std::string RegistryTree::to_json_text() const {
    return doc_.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool RegistryTree::key_exists(const KeyPath& key) const { return find_node(doc_, key) != nullptr; }

bool RegistryTree::create_key(const KeyPath& key) {
    auto root = doc_.find(key.root);
    if (root == doc_.end()) root = doc_.emplace(key.root, new_node()).first;
    json* node = &*root;
    bool created = false;
    for (const auto& part : key.parts) {
        json& keys = (*node)["keys"];
        json* next = find_member(keys, part);
        if (next == nullptr) {
            next = &(keys[part] = new_node());
            created = true;
        }
        node = next;
    }
    return created;
}

bool RegistryTree::delete_key(const KeyPath& key) {
    if (key.is_root()) return false;
    KeyPath parent = key;
    parent.parts.pop_back();
    json* node = find_node(doc_, parent);
    return node != nullptr && erase_member((*node)["keys"], key.parts.back());
}

std::optional<std::vector<RegValue>> RegistryTree::values(const KeyPath& key) const {
    const json* node = find_node(doc_, key);
    if (node == nullptr) return std::nullopt;
    std::vector<RegValue> out;
    const json& values = node->at("values");
    for (auto it = values.begin(); it != values.end(); ++it) {
        out.push_back(*value_from_json(it.key(), it.value()));
    }
    return out;
}

std::optional<std::vector<std::string>> RegistryTree::subkeys(const KeyPath& key) const {
    const json* node = find_node(doc_, key);
    if (node == nullptr) return std::nullopt;
    std::vector<std::string> out;
    const json& keys = node->at("keys");
    for (auto it = keys.begin(); it != keys.end(); ++it) out.push_back(it.key());
    std::sort(out.begin(), out.end(),
              [](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
    return out;
}

std::optional<RegValue> RegistryTree::value(const KeyPath& key, std::string_view name) const {
    const json* node = find_node(doc_, key);
    if (node == nullptr) return std::nullopt;
    const json& values = node->at("values");
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (same_name(it.key(), name)) return value_from_json(it.key(), it.value());
    }
    return std::nullopt;
}

void RegistryTree::set_value(const KeyPath& key, const RegValue& value) {
    create_key(key);
    json& values = (*find_node(doc_, key))["values"];
    if (json* existing = find_member(values, value.name)) {
        *existing = value_to_json(value);
    } else {
        values[value.name] = value_to_json(value);
    }
}

bool RegistryTree::delete_value(const KeyPath& key, std::string_view name) {
    json* node = find_node(doc_, key);
    return node != nullptr && erase_member((*node)["values"], name);
}

// ---- the store --------------------------------------------------------------------------

Registry::Registry(const fs::path& machine_root)
    : dir_(machine_root / "Windows" / "System32" / "config"),
      file_(dir_ / "registry.json"),
      lock_file_(dir_ / "registry.lock") {}

RegistryTree Registry::read() const {
    std::error_code ec;
    if (!fs::is_directory(dir_, ec)) {
        throw SimError("no registry folder " + dir_.string() + ": the simulated machine is not laid out");
    }
    // Writers replace the file by renaming a complete one over it, so a plain read always
    // sees a whole registry.
    return load(file_);
}

bool Registry::update(const std::function<bool(RegistryTree&)>& change) {
    std::error_code ec;
    if (!fs::is_directory(dir_, ec)) {
        throw SimError("no registry folder " + dir_.string() + ": the simulated machine is not laid out");
    }
    LockFile lock(lock_file_);
    RegistryTree tree = load(file_);
    if (!change(tree)) return false;
    write_atomically(file_, tree.to_json_text());
    return true;
}

} // namespace sim
