#include "platform/webview2_messages_win32.h"

#include <cwctype>

#include <nlohmann/json.hpp>

#include "platform/wide_win32.h"

namespace platform::win32 {

std::optional<PageCall> parse_page_call(std::string_view message) {
    const auto first = message.find('\n');
    if (first == std::string_view::npos || first == 0 || first > 15) return std::nullopt;
    PageCall call;
    for (std::size_t i = 0; i < first; ++i) {
        if (message[i] < '0' || message[i] > '9') return std::nullopt;
        call.id = call.id * 10 + (message[i] - '0');
    }
    const auto second = message.find('\n', first + 1);
    if (second == std::string_view::npos) {
        call.command = std::string(message.substr(first + 1));
        call.args_json = "{}";
    } else {
        call.command = std::string(message.substr(first + 1, second - first - 1));
        call.args_json = std::string(message.substr(second + 1));
    }
    return call;
}

std::string answer_message(long long id, bool ok, const std::string& text) {
    using Json = nlohmann::json;
    if (ok && Json::accept(text)) return "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"value\":" + text + "}";
    const std::string error = ok ? "invalid answer from the launcher" : text;
    return Json{{"id", id}, {"ok", false}, {"error", error}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool is_page_uri(std::wstring_view uri) {
    if (uri.size() < PAGE_PREFIX.size()) return false;
    for (std::size_t i = 0; i < PAGE_PREFIX.size(); ++i)
        if (std::towlower(uri[i]) != PAGE_PREFIX[i]) return false;
    return true;
}

std::optional<std::string> page_file_key(std::wstring_view uri) {
    if (!is_page_uri(uri)) return std::nullopt;
    std::wstring_view path = uri.substr(PAGE_PREFIX.size() - 1);  // from the "/" after the host
    path = path.substr(0, path.find_first_of(L"?#"));
    if (path == L"/") return std::string("/index.html");
    return narrow(path);
}

}  // namespace platform::win32
