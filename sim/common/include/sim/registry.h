// The simulated machine's registry: an in-memory tree with the registry's naming rules, and
// its store on disk, one JSON file under <root>/Windows/System32/config.
//
// Key and value names compare without regard to case (ASCII letters) and keep the case they
// were created with, as on Windows. Values keep their creation order; subkeys are listed in
// case-insensitive name order, which is how Windows enumerates them.
//
// Several stand-in programs run at once, so every change goes through Registry::update: an
// exclusive lock around read-modify-write, and the new file written to a temporary file in the
// same folder and renamed over the old one, so no reader ever sees half a registry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/machine.h"

namespace sim {

enum class RegType { None, Sz, ExpandSz, Binary, Dword, MultiSz, Qword };

// "REG_SZ", "REG_DWORD", ...
std::string_view reg_type_name(RegType type);
// The type for a name as reg.exe accepts it (any case); REG_DWORD_LITTLE_ENDIAN is REG_DWORD.
std::optional<RegType> parse_reg_type(std::string_view name);

struct RegValue {
    std::string name;               // "" is the key's default value, "(Default)" in listings
    RegType type = RegType::Sz;
    std::string text;               // REG_SZ, REG_EXPAND_SZ
    std::uint64_t number = 0;       // REG_DWORD, REG_QWORD
    std::vector<std::string> items; // REG_MULTI_SZ
    std::string bytes;              // REG_BINARY, REG_NONE: the raw bytes

    static RegValue sz(std::string name, std::string text);
    static RegValue expand_sz(std::string name, std::string text);
    static RegValue dword(std::string name, std::uint32_t number);
    static RegValue qword(std::string name, std::uint64_t number);
    static RegValue multi_sz(std::string name, std::vector<std::string> items);
    static RegValue binary(std::string name, std::string bytes);
};

// The data the way `reg query` prints it: strings as stored (REG_EXPAND_SZ unexpanded),
// numbers as 0x and lower-case hex digits, bytes as upper-case hex pairs run together,
// REG_MULTI_SZ items joined with the two characters \0.
std::string reg_query_text(const RegValue& value);

// Registry name equality: ASCII letters compare without case.
bool same_name(std::string_view a, std::string_view b);

// A key path: a root key and the names below it.
struct KeyPath {
    std::string root;               // full root name: "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", ...
    std::vector<std::string> parts; // the names below the root, as written

    // Reads "HKLM\SOFTWARE\X" or "HKEY_LOCAL_MACHINE\SOFTWARE\X" (root names in any case;
    // short and long forms of HKLM, HKCU, HKCR, HKU and HKCC). One trailing backslash is
    // allowed. nullopt for an unknown root, an empty name or a remote "\\computer\..." path.
    static std::optional<KeyPath> parse(std::string_view text);

    // Full root name and the names below it, joined with backslashes.
    std::string text() const;
    KeyPath child(std::string name) const;
    bool is_root() const { return parts.empty(); }
};

// The whole registry in memory.
class RegistryTree {
public:
    RegistryTree();
    // Throws SimError when the text is not a registry document.
    static RegistryTree from_json_text(const std::string& text);
    std::string to_json_text() const;

    // Root keys always exist.
    bool key_exists(const KeyPath& key) const;
    // Creates the key and any missing parents. Answers true when the key was new.
    bool create_key(const KeyPath& key);
    // Deletes the key with everything below it. False when it does not exist; root keys are
    // never deleted.
    bool delete_key(const KeyPath& key);

    // nullopt when the key does not exist.
    std::optional<std::vector<RegValue>> values(const KeyPath& key) const;
    // The direct subkeys' names as stored, in case-insensitive order; nullopt when the key
    // does not exist.
    std::optional<std::vector<std::string>> subkeys(const KeyPath& key) const;
    // nullopt when the key or the value does not exist.
    std::optional<RegValue> value(const KeyPath& key, std::string_view name) const;

    // Creates the key when needed. A value of the same name is replaced in place, keeping its
    // position and the case of its name.
    void set_value(const KeyPath& key, const RegValue& value);
    // False when the key or the value does not exist.
    bool delete_value(const KeyPath& key, std::string_view name);

private:
    nlohmann::ordered_json doc_;
};

// The registry store of one machine.
class Registry {
public:
    explicit Registry(const fs::path& machine_root);

    // <root>/Windows/System32/config/registry.json
    const fs::path& file() const { return file_; }

    // The registry as it is now (empty when the file does not exist yet). Throws SimError.
    RegistryTree read() const;

    // Runs `change` on the current registry while holding the store's exclusive lock. When
    // it answers true, the changed tree replaces the file atomically. Answers what `change`
    // answered. Throws SimError when the store cannot be read or written.
    bool update(const std::function<bool(RegistryTree&)>& change);

private:
    fs::path dir_;
    fs::path file_;
    fs::path lock_file_;
};

} // namespace sim
