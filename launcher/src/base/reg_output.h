// Reading what `reg query` prints.
//
// reg.exe writes an empty line, the key's full path (HKEY_LOCAL_MACHINE\..., as typed below
// the root), one line per value — four spaces, the name, four spaces, the type, four spaces,
// the data — an empty line, and then, without /s, the direct subkeys' full paths. A key without
// values gets no key line of its own. With /s every key of the tree follows in turn, each with
// its values and an empty line.
//
// These functions take the output as text (CRLF or LF line ends), keep the data exactly as
// printed (REG_DWORD as "0x1", REG_BINARY as hex digits, REG_MULTI_SZ joined with "\0"), and
// accept a value with empty data with or without the four spaces after its type. The default
// value is named "(Default)", as printed. Lines of other kinds (an "End of search" footer, an
// error text) are passed over.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace reg_output {

struct Value {
    std::string name; // "(Default)" for the key's default value
    std::string type; // "REG_SZ", "REG_DWORD", ...
    std::string data; // as printed; empty when the value has no data

    bool operator==(const Value&) const = default;
};

struct Key {
    std::string path;                 // "HKEY_LOCAL_MACHINE\SOFTWARE\..."
    std::vector<Value> values;        // in printed order
    std::vector<std::string> subkeys; // full paths, in printed order

    bool operator==(const Key&) const = default;
};

// The output of `reg query <key>` or `reg query <key> /v <name>`. When the key has no values
// reg prints no key line; the path is then taken from the first subkey line (its text before
// the last backslash), and is empty when there are no subkeys either.
Key parse_query(const std::string& output);

// The output of `reg query <key> /s`: every key printed, with its values, in printed order.
// The subkey lists stay empty (the tree is flattened in the list).
std::vector<Key> parse_recursive(const std::string& output);

// The data of the first value line named `name` (ASCII letters compared without case) in any
// `reg query` output; nullopt when there is none.
std::optional<std::string> value_of(const std::string& output, const std::string& name);

} // namespace reg_output
