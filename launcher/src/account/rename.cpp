#include "account/rename.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "account/api_client.h"
#include "account/connect.h"
#include "account/peers.h"
#include "base/state.h"
#include "base/unicode_text.h"
#include "base/log.h"
#include "base/text.h"

namespace account {

namespace {

const std::string SAVE_FAILED = "保存名字失败";

}  // namespace

std::size_t char_count(std::string_view s) {
    // Every byte but a UTF-8 continuation byte starts a character.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Result<nlohmann::json> book_with_alias(nlohmann::json book, const std::string& id, const std::string& alias) {
    if (book.is_null()) book = nlohmann::json::object();
    if (!book.is_object()) return Failure{BAD_BOOK_TEXT};
    auto peers = book.find("peers");
    if (peers == book.end() || !peers->is_array()) {
        book["peers"] = nlohmann::json::array();
        peers = book.find("peers");
    }

    bool found = false;
    for (auto& entry : *peers) {
        if (!entry.is_object()) continue;
        auto entry_id = entry.find("id");
        if (entry_id != entry.end() && entry_id->is_string() && entry_id->get_ref<const std::string&>() == id) {
            entry["alias"] = alias;
            found = true;
            break;
        }
    }
    if (!found) {
        nlohmann::json entry = nlohmann::json::object();
        entry["id"] = id;
        entry["username"] = "";
        entry["hostname"] = "";
        entry["platform"] = "";
        entry["alias"] = alias;
        entry["tags"] = nlohmann::json::array();
        peers->push_back(std::move(entry));
    }
    for (auto& entry : *peers) {
        if (!entry.is_object()) continue;
        entry.erase("created_at");
        entry.erase("updated_at");
    }
    return book;
}

std::string book_post_body(const nlohmann::json& book) {
    // nlohmann::json keeps object keys in byte order, so both dumps come out sorted.
    const auto dump = [](const nlohmann::json& j) {
        return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    return dump(nlohmann::json{{"data", dump(book)}});
}

runtime::Task<Status> rename_peer(const std::string& id, const std::string& raw_alias) {
    if (!valid_computer_id(id)) co_return Failure{BAD_ID_TEXT};
    const std::string alias(unicode::trim_unicode_space(raw_alias));
    if (char_count(alias) > MAX_ALIAS_CHARS) co_return Failure{ALIAS_TOO_LONG_TEXT};

    const State state = load_state();
    auto book = co_await fetch_address_book(state.token);
    if (!book) co_return Failure{book.error()};
    // Posting a book made up in place of one that could not be read would replace every
    // other alias and tag on the server.
    if (!book->readable) co_return Failure{BAD_BOOK_TEXT};
    auto edited = book_with_alias(std::move(book->value), id, alias);
    if (!edited) co_return Failure{edited.error()};

    Request post;
    post.method = "POST";
    post.path = "/api/ab";
    post.bearer = state.token;
    post.json_body = book_post_body(*edited);
    const auto reply = co_await api_call(post);
    if (const auto* error = std::get_if<RequestError>(&reply))
        co_return Failure{error->client_not_built ? error->text : std::string(NO_CONNECTION_TEXT)};
    const auto& answer = std::get<HttpReply>(reply);

    append_log("改名 " + id + " → " + unicode::quote_for_log(alias) + "：POST /api/ab → " + status_text(answer.status) + " " +
               text::truncate_text(redact_token(answer.body), 300));
    if (is_success(answer.status)) co_return ok_status();
    co_return Failure{api_error_text(answer.body, SAVE_FAILED)};
}

}  // namespace account
