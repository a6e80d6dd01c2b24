#include "account/peers.h"

#include <algorithm>
#include <numeric>

#include "account/api_client.h"
#include "base/state.h"
#include "base/unicode_text.h"
#include "base/log.h"
#include "base/text.h"

namespace account {

using nlohmann::json;

namespace {

constexpr const char* PEERS_PATH = "/api/peers?page=1&pageSize=200";

// The text under `key` of an object; nullptr when `value` is no object or the member is
// missing or of another kind.
const std::string* text_member(const json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

const json* object_member(const json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    if (it == value.end() || !it->is_object()) return nullptr;
    return &*it;
}

std::string text_or_empty(const std::string* t) { return t ? *t : std::string(); }

json default_address_book() { return json{{"peers", json::array()}, {"tags", json::array()}}; }

}  // namespace

nlohmann::ordered_json peer_json(const Peer& peer) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = peer.id;
    j["name"] = peer.name;
    j["os"] = peer.os;
    j["note"] = peer.note;
    j["alias"] = peer.alias;
    j["local"] = peer.local;
    return j;
}

std::optional<Peer> peer_from_json(const json& entry) {
    Peer peer;
    peer.id = text_or_empty(text_member(entry, "id"));
    if (peer.id.empty()) return std::nullopt;
    if (const json* info = object_member(entry, "info")) {
        peer.name = text_or_empty(text_member(*info, "device_name"));
        peer.os = text_or_empty(text_member(*info, "os"));
    }
    peer.note = text_or_empty(text_member(entry, "note"));
    return peer;
}

bool is_this_computer(const json& entry, const DeviceIdentity& identity, const std::string& lower_computer_name,
                      bool by_id_or_uuid, bool by_name) {
    if (by_id_or_uuid) {
        const std::string* id = text_member(entry, "id");
        if (!identity.id.empty() && id && *id == identity.id) return true;
        const std::string* uuid = text_member(entry, "uuid");
        if (!identity.uuid.empty() && uuid && *uuid == identity.uuid) return true;
    }
    if (by_name && !lower_computer_name.empty()) {
        const json* info = object_member(entry, "info");
        const std::string* device_name = info ? text_member(*info, "device_name") : nullptr;
        if (device_name && unicode::lower_case(*device_name) == lower_computer_name) return true;
    }
    return false;
}

void mark_local(std::vector<Peer>& peers, const json& entries, const DeviceIdentity& identity,
                const std::string& lower_computer_name) {
    const json* local_entry = nullptr;
    if (entries.is_array()) {
        // A match by ID or uuid anywhere in the list beats a match by name.
        for (const auto& e : entries)
            if (is_this_computer(e, identity, lower_computer_name, true, false)) {
                local_entry = &e;
                break;
            }
        if (!local_entry)
            for (const auto& e : entries)
                if (is_this_computer(e, identity, lower_computer_name, false, true)) {
                    local_entry = &e;
                    break;
                }
    }
    const std::string* local_id = local_entry ? text_member(*local_entry, "id") : nullptr;
    for (auto& p : peers) p.local = local_id && p.id == *local_id;
}

void merge_aliases(std::vector<Peer>& peers, const json& book) {
    const json* entries = nullptr;
    if (book.is_object()) {
        auto it = book.find("peers");
        if (it != book.end() && it->is_array()) entries = &*it;
    }
    for (auto& p : peers) {
        p.alias.clear();
        if (!entries) continue;
        for (const auto& e : *entries) {
            const std::string* id = text_member(e, "id");
            if (id && *id == p.id) {
                p.alias = text_or_empty(text_member(e, "alias"));
                break;
            }
        }
    }
}

std::string peer_sort_key(const Peer& peer) { return unicode::lower_case(peer.alias.empty() ? peer.name : peer.alias); }

void sort_peers(std::vector<Peer>& peers) {
    std::vector<std::string> keys;
    keys.reserve(peers.size());
    for (const auto& p : peers) keys.push_back(peer_sort_key(p));
    std::vector<std::size_t> order(peers.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // std::string compares through char_traits<char>, which orders bytes as unsigned values.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<Peer> sorted;
    sorted.reserve(peers.size());
    for (std::size_t i : order) sorted.push_back(std::move(peers[i]));
    peers = std::move(sorted);
}

runtime::Task<Result<AddressBook>> fetch_address_book(const std::string& token) {
    const Request request{"GET", "/api/ab", token, std::nullopt};
    auto sent = co_await api_call(request);
    if (auto* error = std::get_if<RequestError>(&sent)) co_return Failure{error->text};
    const HttpReply& reply = std::get<HttpReply>(sent);

    append_log("GET /api/ab → " + status_text(reply.status) + "：" +
               text::truncate_text(redact_token(reply.body), 500));
    if (!is_success(reply.status)) co_return Failure{api_error_text(reply.body, "读取地址簿失败")};

    const AddressBook unreadable{default_address_book(), false};
    auto parsed = parse_json_body(reply.body);
    if (!parsed || !parsed->is_object()) co_return unreadable;
    auto data = parsed->find("data");
    if (data == parsed->end()) co_return unreadable;
    if (data->is_string()) {
        auto book = parse_json_body(data->get_ref<const std::string&>());
        if (!book) co_return unreadable;
        co_return AddressBook{std::move(*book)};
    }
    // Moved rather than copied: copying a value recurses once per nesting level.
    if (data->is_object()) co_return AddressBook{json(std::move(*data))};
    co_return unreadable;
}

runtime::Task<Result<nlohmann::ordered_json>> list_peers() {
    const State state = load_state();
    const Request request{"GET", PEERS_PATH, state.token, std::nullopt};
    auto sent = co_await api_call(request);
    if (auto* error = std::get_if<RequestError>(&sent))
        co_return Failure{error->client_not_built ? error->text : std::string(NO_CONNECTION_TEXT)};
    const HttpReply& reply = std::get<HttpReply>(sent);

    append_log("获取电脑列表 → " + status_text(reply.status) + "：" +
               text::truncate_text(redact_token(reply.body), 1200));
    if (reply.status == 401) co_return Failure{"登录已过期，请重新登录"};
    if (!is_success(reply.status)) co_return Failure{api_error_text(reply.body, "获取电脑列表失败")};
    auto parsed = parse_json_body(reply.body);
    if (!parsed) co_return Failure{reply_format_error()};

    static const json no_entries = json::array();
    const json* entries = &no_entries;
    if (parsed->is_object()) {
        auto data = parsed->find("data");
        if (data != parsed->end() && data->is_array()) entries = &*data;
    }
    std::vector<Peer> peers;
    for (const auto& e : *entries)
        if (auto p = peer_from_json(e)) peers.push_back(std::move(*p));

    // Finding this computer's identity waits for command-line tools: the task waits for
    // it on the pool for blocking work, not on its worker.
    const auto find_identity = [] { return device_identity(); };
    const DeviceIdentity identity = co_await runtime::blocking(find_identity);
    mark_local(peers, *entries, identity, unicode::lower_case(computer_name()));

    // The list only reads aliases, so a book that cannot be read counts as an empty one.
    auto book = co_await fetch_address_book(state.token);
    if (book) merge_aliases(peers, book->value);
    else append_log("读取自定义名称失败（不影响列表）：" + book.error());

    if (peers.size() >= 2) sort_peers(peers);
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    for (const auto& p : peers) answer.push_back(peer_json(p));
    co_return answer;
}

}  // namespace account
