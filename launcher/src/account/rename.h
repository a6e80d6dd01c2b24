// Giving one computer of the list a name of the user's own (its alias). The alias lives in
// the account's address book on the group's API server: the whole book is read, the one
// entry is changed or added, and the whole book is posted back. Nothing is stored on this
// computer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/runtime.h"

namespace account {

inline constexpr std::size_t MAX_ALIAS_CHARS = 40;
inline constexpr const char* ALIAS_TOO_LONG_TEXT = "名字太长了，请控制在 40 个字以内";
inline constexpr const char* BAD_BOOK_TEXT = "地址簿格式不对";

// The number of characters (Unicode code points) of a UTF-8 text.
std::size_t char_count(std::string_view s);

// `book` with the computer's alias set: the first object in "peers" whose "id" text is
// `id` gets "alias", else a new entry {id, username, hostname, platform, alias, tags} is
// appended; "created_at" and "updated_at" leave every entry. A null book becomes an
// object; a book of any other kind than an object fails with "地址簿格式不对".
Result<nlohmann::json> book_with_alias(nlohmann::json book, const std::string& id, const std::string& alias);

// The body of POST /api/ab: {"data": <the book as compact JSON text, keys in byte order>}.
std::string book_post_body(const nlohmann::json& book);

// The page's rename_peer; the alias as the page sends it (trimmed here).
runtime::Task<Status> rename_peer(const std::string& id, const std::string& alias);

}  // namespace account
