// Requests to the group's API server: a new HTTP client per request, no proxy, and a
// 10-second limit covering the whole exchange, reply body included.
#pragma once

#include <optional>
#include <variant>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace account {

inline constexpr long API_TIMEOUT_SECS = 10;
inline constexpr const char* NO_CONNECTION_TEXT = "连不上服务器，请检查网络";

struct HttpReply {
    long status = 0;
    std::string body;  // decoded as UTF-8, invalid sequences replaced
};

// What went wrong with a request: the client could not be built, or it was not sent or
// got no reply. `text` is the HTTP client's own description.
struct RequestError {
    bool client_not_built = false;
    std::string text;
};

struct Request {
    std::string method = "GET";          // "GET" or "POST"
    std::string path;                    // appended to the API base as it is
    std::optional<std::string> bearer;   // the Authorization header's token, when sent
    std::optional<std::string> json_body;
};

// Sends one request. Either a reply (any status) or the reason there is none.
std::variant<HttpReply, RequestError> api_request(const Request& request);

// "200 OK", "401 Unauthorized", "599 <unknown status code>".
std::string status_text(long status);

bool is_success(long status);

// The top-level "error" text of a JSON reply body, or the fallback.
std::string api_error_text(const std::string& body, const std::string& fallback);

std::string reply_format_error();

// The whole body as one JSON value, white space around it allowed; nullopt otherwise.
std::optional<nlohmann::json> parse_json_body(const std::string& body);

// Prepares the HTTP library once, before threads start making requests.
void init_http();

}  // namespace account
