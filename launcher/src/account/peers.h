// The account's computers as the page shows them: the server's list turned into `Peer`s,
// this computer marked, the user's own names from the address book filled in, sorted.
// Also the reader of the account's address book, shared with the rename.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/device_identity.h"
#include "base/result.h"
#include "base/runtime.h"

namespace account {

struct Peer {
    std::string id;     // never empty
    std::string name;   // "info"."device_name", or empty
    std::string os;     // "info"."os", or empty
    std::string note;
    std::string alias;  // the user's own name from the address book, or empty
    bool local = false; // the computer the launcher runs on

    bool operator==(const Peer&) const = default;
};

// The page's form of a peer: keys id, name, os, note, alias, local in that order.
nlohmann::ordered_json peer_json(const Peer& peer);

// One entry of the server's "data" array; nothing when it has no non-empty "id" text.
std::optional<Peer> peer_from_json(const nlohmann::json& entry);

// Whether one server entry is this computer: same ID, same uuid, or (only when
// `by_name`) the same computer name ignoring case. Empty values never match.
// `lower_computer_name` must already be lower-cased with `lower_case`.
bool is_this_computer(const nlohmann::json& entry, const DeviceIdentity& identity,
                      const std::string& lower_computer_name, bool by_id_or_uuid = true, bool by_name = true);

// Marks the peers whose id is the id of the server entry that is this computer: the first
// entry matching by ID or uuid, else the first matching by name. `entries` is the raw
// "data" array, entries without a usable "id" included.
void mark_local(std::vector<Peer>& peers, const nlohmann::json& entries, const DeviceIdentity& identity,
                const std::string& lower_computer_name);

// Sets every peer's alias from the book's "peers" entries (first entry with the same id).
void merge_aliases(std::vector<Peer>& peers, const nlohmann::json& book);

// The alias when it is not empty, else the name, lower-cased.
std::string peer_sort_key(const Peer& peer);
// Stable sort by `peer_sort_key`, compared byte by byte.
void sort_peers(std::vector<Peer>& peers);

// An address book as a successful reply gave it. `readable` is false when the reply
// carried none that can be read (a body that is not JSON, no "data", "data" of another
// kind, or a text that is not JSON); `value` is then the default book
// {"tags":[],"peers":[]}, good for reading aliases but never to be written back.
struct AddressBook {
    nlohmann::json value;
    bool readable = true;
};

// The account's address book (GET /api/ab) for the given access token: the JSON value
// held under "data" (parsed when it is a text), of any JSON kind. Fails with the HTTP
// client's own text when no reply came, or with the reply's "error" text or
// "读取地址簿失败" for a status outside 200 to 299. Logs the reply.
runtime::Task<Result<AddressBook>> fetch_address_book(const std::string& token);

// The page's list_peers: the account's computers, or an error text.
runtime::Task<Result<nlohmann::ordered_json>> list_peers();

}  // namespace account
