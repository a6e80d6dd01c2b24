// Stand-in for Windows' reg.exe on the simulated machine.
//
// Supported: reg query <key> [/v <name> | /ve] [/s], reg add <key> [/v <name> | /ve] [/t <type>]
// [/s <separator>] [/d <data>] [/f], reg delete <key> [/v <name> | /ve | /va] [/f]; every
// operation also takes /reg:32 or /reg:64, which change nothing here (the simulated machine has
// one registry view). Output bytes, streams and exit codes are those of reg.exe with its
// output going to a pipe: CRLF line ends, results on stdout, errors on stderr, exit 0 or 1.
// Changes under HKEY_LOCAL_MACHINE need an elevated process (QUILLAN_SIM_ELEVATED=1), as on
// Windows; reading is open to everyone. sim/README.md lists what is simulated and the fault
// switches.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "sim/machine.h"
#include "sim/registry.h"

namespace {

using sim::KeyPath;
using sim::RegType;
using sim::RegValue;

const std::string kNotFound = "ERROR: The system was unable to find the specified registry key or value.\r\n";
const std::string kSuccess = "The operation completed successfully.\r\n\r\n";
const std::string kAccessDenied = "ERROR: Access is denied.\r\n";

struct Outcome {
    int exit_code = 0;
    std::string out;
    std::string err;
};

Outcome success(std::string out) { return {0, std::move(out), {}}; }
Outcome failure(std::string err) { return {1, {}, std::move(err)}; }

// `op` is the operation in upper case ("QUERY"), or empty when there was none.
Outcome invalid_syntax(const std::string& op) {
    std::string help = op.empty() ? "REG /?" : "REG " + op + " /?";
    return failure("ERROR: Invalid syntax.\r\nType \"" + help + "\" for usage.\r\n");
}

Outcome invalid_key(const std::string& op) {
    return failure("ERROR: Invalid key name.\r\nType \"REG " + op + " /?\" for usage.\r\n");
}

Outcome not_simulated(const std::string& what) {
    return failure("reg (simulated machine): " + what + " is not simulated\r\n");
}

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string upper(std::string s) {
    for (char& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

// ---- options ----------------------------------------------------------------------------

enum class Op { Query, Add, Delete };

struct Options {
    std::optional<std::string> value_name; // /v
    bool default_value = false;            // /ve
    bool all_values = false;               // /va (delete)
    bool recursive = false;                // /s (query)
    bool force = false;                    // /f (add, delete)
    std::optional<std::string> type;       // /t (add)
    std::optional<std::string> data;       // /d (add)
    std::optional<std::string> separator;  // /s (add)
    bool view = false;                     // /reg:32 or /reg:64
};

struct ParsedOptions {
    Options options;
    bool invalid = false;
    std::string unsupported; // a real reg.exe option this stand-in does not simulate
};

ParsedOptions parse_options(const std::vector<std::string>& args, std::size_t from, Op op) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    auto bad = [&] {
        parsed.invalid = true;
        return parsed;
    };
    auto take = [&](std::size_t& i, std::optional<std::string>& slot) {
        if (slot || i + 1 >= args.size()) return false;
        slot = args[++i];
        return true;
    };
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return bad();
        const std::string name = lower(arg.substr(1));
        if (name == "reg:32" || name == "reg:64") {
            if (o.view) return bad();
            o.view = true;
        } else if (name == "v") {
            if (!take(i, o.value_name)) return bad();
        } else if (name == "ve") {
            if (o.default_value) return bad();
            o.default_value = true;
        } else if (name == "va" && op == Op::Delete) {
            if (o.all_values) return bad();
            o.all_values = true;
        } else if (name == "f" && op != Op::Query) {
            if (o.force) return bad();
            o.force = true;
        } else if (name == "s" && op == Op::Query) {
            if (o.recursive) return bad();
            o.recursive = true;
        } else if (name == "s" && op == Op::Add) {
            if (!take(i, o.separator) || o.separator->size() != 1) return bad();
        } else if (name == "t" && op == Op::Add) {
            if (!take(i, o.type)) return bad();
        } else if (name == "d" && op == Op::Add) {
            if (!take(i, o.data)) return bad();
        } else if (op == Op::Query && (name == "f" || name == "k" || name == "d" || name == "c" ||
                                       name == "e" || name == "t" || name == "z" || name == "se")) {
            if (parsed.unsupported.empty()) parsed.unsupported = arg;
            if (name == "f" || name == "t" || name == "se") ++i; // these take an argument
        } else {
            return bad();
        }
    }
    int value_switches = (o.value_name ? 1 : 0) + (o.default_value ? 1 : 0) + (o.all_values ? 1 : 0);
    if (value_switches > 1) return bad();
    return parsed;
}

// ---- output -----------------------------------------------------------------------------

std::string display_name(const std::string& name) { return name.empty() ? "(Default)" : name; }

// One value line: four spaces, name, four spaces, type, four spaces, data. A value with empty
// data keeps the four spaces after its type.
std::string value_line(const RegValue& v) {
    return "    " + display_name(v.name) + "    " + std::string(sim::reg_type_name(v.type)) + "    " +
           sim::reg_query_text(v) + "\r\n";
}

// A key and, below it, its whole subtree, the way `reg query <key> /s` prints them. The
// queried key's own line appears only when it has values; every key below it appears, each
// followed by an empty line.
void print_tree(const sim::RegistryTree& tree, const KeyPath& key, const std::string& shown,
                bool below_start, std::string& out) {
    auto values = tree.values(key);
    if (!values) return;
    if (!values->empty() || below_start) out += shown + "\r\n";
    for (const auto& v : *values) out += value_line(v);
    if (!values->empty() || below_start) out += "\r\n";
    const auto subkeys = tree.subkeys(key);
    for (const auto& name : *subkeys) {
        print_tree(tree, key.child(name), shown + "\\" + name, true, out);
    }
}

// ---- data -------------------------------------------------------------------------------

// Digits of a REG_DWORD or REG_QWORD: decimal, or hexadecimal after 0x / 0X. No sign.
std::optional<std::uint64_t> parse_number(const std::string& text, std::uint64_t max) {
    bool hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    std::uint64_t base = hex ? 16 : 10;
    for (char c : digits) {
        int d = -1;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        if (d < 0) return std::nullopt;
        if (n > (max - static_cast<std::uint64_t>(d)) / base) return std::nullopt;
        n = n * base + static_cast<std::uint64_t>(d);
    }
    return n;
}

// Hex digit pairs; an odd count takes the first digit as a byte of its own.
std::optional<std::string> parse_binary(std::string text) {
    if (text.size() % 2 != 0) text.insert(text.begin(), '0');
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto digit = [](char c) {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int hi = digit(text[i]);
        int lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<char>((hi << 4) | lo));
    }
    return bytes;
}

// REG_MULTI_SZ items: split at the separator (by default the two characters \0). One
// separator at the very end is allowed; any other empty item is refused.
std::optional<std::vector<std::string>> parse_multi_sz(const std::string& text,
                                                       const std::optional<std::string>& separator) {
    const std::string sep = separator ? *separator : std::string("\\0");
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(sep, start);
        items.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + sep.size();
    }
    if (items.back().empty()) items.pop_back();
    for (const auto& item : items) {
        if (item.empty()) return std::nullopt;
    }
    return items;
}

// The string as UTF-16LE code units with a terminating zero unit, which is what reg.exe stores
// for REG_NONE data given with /d. Invalid UTF-8 becomes U+FFFD.
std::string utf16le_with_nul(const std::string& text) {
    std::string out;
    auto unit = [&](std::uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = lead;
        std::size_t more = 0;
        bool ok = true;
        if (lead >= 0x80) {
            if ((lead & 0xE0) == 0xC0) { cp = lead & 0x1F; more = 1; }
            else if ((lead & 0xF0) == 0xE0) { cp = lead & 0x0F; more = 2; }
            else if ((lead & 0xF8) == 0xF0) { cp = lead & 0x07; more = 3; }
            else ok = false;
        }
        for (std::size_t k = 1; ok && k <= more; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                ok = false;
            } else {
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
        }
        i += ok ? more + 1 : 1;
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + (cp >> 10));
            unit(0xDC00 + (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    unit(0);
    return out;
}

// The value `reg add` stores, or nullopt when the data does not fit the type.
std::optional<RegValue> value_to_add(const Options& o, RegType type) {
    RegValue v;
    v.name = o.value_name.value_or("");
    v.type = type;
    const std::string data = o.data.value_or("");
    switch (type) {
    case RegType::Sz:
    case RegType::ExpandSz: v.text = data; break;
    case RegType::Dword: {
        if (!o.data) return std::nullopt;
        auto n = parse_number(data, 0xFFFFFFFFu);
        if (!n) return std::nullopt;
        v.number = *n;
        break;
    }
    case RegType::Qword: {
        if (!o.data) break; // 0
        auto n = parse_number(data, UINT64_MAX);
        if (!n) return std::nullopt;
        v.number = *n;
        break;
    }
    case RegType::Binary: {
        auto bytes = parse_binary(data);
        if (!bytes) return std::nullopt;
        v.bytes = *bytes;
        break;
    }
    case RegType::MultiSz: {
        auto items = parse_multi_sz(data, o.separator);
        if (!items) return std::nullopt;
        v.items = *items;
        break;
    }
    case RegType::None: v.bytes = utf16le_with_nul(data); break;
    }
    return v;
}

// ---- operations -------------------------------------------------------------------------

Outcome query(sim::Registry& store, const KeyPath& key, const Options& o) {
    const sim::RegistryTree tree = store.read();
    if (!tree.key_exists(key)) return failure(kNotFound);
    const std::string shown = key.text();
    std::string out = "\r\n";
    if (o.value_name || o.default_value) {
        auto v = tree.value(key, o.value_name.value_or(""));
        if (!v && !o.default_value) return failure(kNotFound);
        out += shown + "\r\n";
        out += v ? value_line(*v) : "    (Default)    REG_SZ    (value not set)\r\n";
        out += "\r\n";
    } else if (o.recursive) {
        print_tree(tree, key, shown, false, out);
    } else {
        auto values = *tree.values(key);
        if (!values.empty()) {
            out += shown + "\r\n";
            for (const auto& v : values) out += value_line(v);
            out += "\r\n";
        }
        const auto subkeys = tree.subkeys(key);
        for (const auto& name : *subkeys) out += shown + "\\" + name + "\r\n";
    }
    return success(out);
}

// Windows lets only an elevated process change HKEY_LOCAL_MACHINE; every user may read it.
bool may_change(const KeyPath& key) { return key.root != "HKEY_LOCAL_MACHINE" || sim::elevated(); }

Outcome add(sim::Registry& store, const KeyPath& key, const Options& o) {
    if (key.is_root()) return invalid_key("ADD");
    auto type = o.type ? sim::parse_reg_type(*o.type) : std::optional<RegType>(RegType::Sz);
    if (!type) return invalid_syntax("ADD");
    auto value = value_to_add(o, *type);
    if (!value) return invalid_syntax("ADD");

    // Without /f an existing value needs the user's yes, and nobody can answer here. The
    // question comes before the write that would be refused.
    enum class Result { Done, NeedsAnswer, Denied } result = Result::Done;
    store.update([&](sim::RegistryTree& tree) {
        if (!o.force && tree.value(key, value->name)) {
            result = Result::NeedsAnswer;
            return false;
        }
        if (!may_change(key)) {
            result = Result::Denied;
            return false;
        }
        tree.set_value(key, *value);
        return true;
    });
    if (result == Result::NeedsAnswer) return {1, "Value " + display_name(value->name) + " exists, overwrite(Yes/No)? ", {}};
    if (result == Result::Denied) return failure(kAccessDenied);
    return success(kSuccess);
}

Outcome remove(sim::Registry& store, const KeyPath& key, const Options& o) {
    if (key.is_root()) return invalid_key("DELETE");
    enum class Result { Done, NotFound, NeedsAnswer, Denied } result = Result::Done;
    const bool one_value = o.value_name || o.default_value;
    const std::string name = o.value_name.value_or("");
    store.update([&](sim::RegistryTree& tree) {
        if (!tree.key_exists(key) || (one_value && !tree.value(key, name))) {
            result = Result::NotFound;
            return false;
        }
        if (!o.force) {
            result = Result::NeedsAnswer;
            return false;
        }
        if (!may_change(key)) {
            result = Result::Denied;
            return false;
        }
        if (one_value) {
            tree.delete_value(key, name);
        } else if (o.all_values) {
            const auto values = tree.values(key);
            for (const auto& v : *values) tree.delete_value(key, v.name);
        } else {
            tree.delete_key(key);
        }
        return true;
    });
    switch (result) {
    case Result::NotFound: return failure(kNotFound);
    case Result::Denied: return failure(kAccessDenied);
    case Result::NeedsAnswer: {
        std::string prompt = one_value      ? "Delete the registry value " + display_name(name)
                             : o.all_values ? "Delete all values under the registry key " + key.text()
                                            : "Permanently delete the registry key " + key.text();
        return {1, prompt + " (Yes/No)? ", {}};
    }
    case Result::Done: break;
    }
    return success(kSuccess);
}

Outcome run(const sim::fs::path& root, const std::vector<std::string>& args) {
    if (args.empty()) return invalid_syntax("");
    const std::string op_name = upper(args[0]);
    Op op;
    if (op_name == "QUERY") op = Op::Query;
    else if (op_name == "ADD") op = Op::Add;
    else if (op_name == "DELETE") op = Op::Delete;
    else if (op_name == "/?" || op_name == "-?" || op_name == "COPY" || op_name == "SAVE" ||
             op_name == "RESTORE" || op_name == "LOAD" || op_name == "UNLOAD" || op_name == "COMPARE" ||
             op_name == "EXPORT" || op_name == "IMPORT" || op_name == "FLAGS") {
        return not_simulated("REG " + op_name);
    } else {
        return invalid_syntax("");
    }

    if (args.size() < 2) return invalid_syntax(op_name);
    if (args[1] == "/?" || args[1] == "-?" || lower(args[1]) == "/h" || lower(args[1]) == "-h") {
        return not_simulated("the help of REG " + op_name);
    }
    ParsedOptions parsed = parse_options(args, 2, op);
    if (parsed.invalid) return invalid_syntax(op_name);
    if (!parsed.unsupported.empty()) return not_simulated("option " + parsed.unsupported + " of REG " + op_name);
    if (op == Op::Query && parsed.options.recursive && (parsed.options.value_name || parsed.options.default_value)) {
        return not_simulated("searching with /s and /v or /ve");
    }
    auto key = KeyPath::parse(args[1]);
    if (!key) return invalid_key(op_name);

    sim::Registry store(root);
    switch (op) {
    case Op::Query: return query(store, *key, parsed.options);
    case Op::Add: return add(store, *key, parsed.options);
    case Op::Delete: return remove(store, *key, parsed.options);
    }
    return invalid_syntax(op_name);
}

void write_all(std::FILE* stream, const std::string& bytes) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Outcome outcome;
    try {
        const sim::fs::path root = sim::machine_root();
        // Fault switch "reg-fails": every run is refused as if the registry denied access.
        // "reg-query-fails": only reading is refused; adding and deleting work.
        const bool query = !args.empty() && upper(args[0]) == "QUERY";
        const bool refused = sim::fault_on(root, "reg-fails") || (query && sim::fault_on(root, "reg-query-fails"));
        outcome = refused ? failure(kAccessDenied) : run(root, args);
        // Fault switch "rdp-switch-ends-caller": a `reg add` of fDenyTSConnections takes
        // effect, then the process that ran reg is killed, as a launcher killed right
        // after switching Remote Desktop.
        if (outcome.exit_code == 0 && args.size() > 1 && lower(args[0]) == "add" &&
            std::find_if(args.begin(), args.end(), [](const std::string& a) { return lower(a) == "fdenytsconnections"; }) !=
                args.end() &&
            sim::fault_on(root, "rdp-switch-ends-caller"))
            ::kill(::getppid(), SIGKILL);
    } catch (const sim::SimError& e) {
        outcome = failure(std::string("reg (simulated machine): ") + e.what() + "\r\n");
    }
    write_all(stdout, outcome.out);
    write_all(stderr, outcome.err);
    return outcome.exit_code;
}
