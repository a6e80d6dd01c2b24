// Requests to the group's API server: a new HTTP client per request, no proxy, and a
// 10-second limit covering the whole exchange, reply body included.
#pragma once

#include <optional>
#include <variant>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "base/runtime.h"

namespace account {

inline constexpr long API_TIMEOUT_SECS = 10;
inline constexpr const char* NO_CONNECTION_TEXT = "连不上服务器，请检查网络";

// A reply whose status line arrived. When its body broke off or ran past the time limit,
// the body counts as empty.
struct HttpReply {
    long status = 0;
    std::string body;  // decoded as UTF-8, invalid sequences replaced
};

// What went wrong with a request: the client could not be built, or it was not sent or
// no status line came back. `text` is the HTTP client's own description.
struct RequestError {
    bool client_not_built = false;
    std::string text;
};

struct Request {
    std::string method = "GET";          // "GET" or "POST"
    std::string path;                    // appended to the API base as it is
    std::optional<std::string> bearer;   // the Authorization header's token, when sent; one
                                         // that is not usable_token goes as an empty token
    std::optional<std::string> json_body;
};

using ApiResult = std::variant<HttpReply, RequestError>;

// Sends one request and blocks until it is done. Either a reply (any status) or the
// reason there is none.
ApiResult api_request(const Request& request);

// The same for a task: `co_await api_call(request)` suspends the task while the request
// runs on the pool for blocking work. The request must be a named object (see
// runtime::blocking).
inline auto api_call(const Request& request) {
    auto send = [request] { return api_request(request); };
    return runtime::blocking(send);
}
void api_call(Request&& request) = delete;

// A saved token can go into a header only when it holds no control characters (a line
// break would start a header of its own); any other token counts as no token.
bool usable_token(std::string_view token);

// "200 OK", "401 Unauthorized", "599 <unknown status code>".
std::string status_text(long status);

bool is_success(long status);

// The top-level "error" text of a JSON reply body, or the fallback.
std::string api_error_text(const std::string& body, const std::string& fallback);

std::string reply_format_error();

// The whole body as one JSON value, white space around it allowed; nullopt otherwise, and
// for a body nesting deeper than json_nesting::MAX_REPLY_DEPTH, which counts as no JSON.
std::optional<nlohmann::json> parse_json_body(const std::string& body);

// Prepares the HTTP library once, before threads start making requests.
void init_http();

}  // namespace account
