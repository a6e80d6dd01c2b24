// The texts the Windows window exchanges with its page: the calls the page posts on the web
// view's message channel, the answers posted back, and the page's addresses. Plain text
// work, kept apart from the window so that it is tested without a runtime.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

// The launcher's page lives under this prefix; nothing else is shown or served. An https
// address answers on every runtime: the window serves it through the WebResourceRequested
// event, which runtimes have raised for http, https and file addresses since the first
// general release, whereas a scheme of its own is asked for only by runtimes from 110 on.
// The host lies under ".invalid", a name reserved never to resolve: the window answers every
// request under this prefix itself, and one it somehow did not answer fails at the name
// instead of reaching a server.
inline constexpr std::wstring_view PAGE_PREFIX = L"https://quillan.invalid/";
// The page's own address, where the window starts.
inline constexpr const wchar_t* PAGE_START_URI = L"https://quillan.invalid/index.html";
// The WebResourceRequested filter: every request under PAGE_PREFIX (the runtime matches the
// whole normalized address, "*" standing for any run of characters).
inline constexpr const wchar_t* PAGE_FILTER = L"https://quillan.invalid/*";

// One call of the page: "<id>\n<command>\n<arguments' JSON>" (the id decimal digits, at most
// 15; without a second line feed the arguments are "{}"). nullopt for anything else.
struct PageCall {
    long long id = 0;
    std::string command;
    std::string args_json;
};
std::optional<PageCall> parse_page_call(std::string_view message);

// The answer to call `id` as the JSON message the page's script reads:
// {"id":<id>,"ok":true,"value":<json>} or {"id":<id>,"ok":false,"error":"<text>"}. A result
// that is not valid JSON becomes the error "invalid answer from the launcher".
std::string answer_message(long long id, bool ok, const std::string& text);

// True when `uri` starts with PAGE_PREFIX (scheme and host in any case): the page's origin,
// no other port, user or host.
bool is_page_uri(std::wstring_view uri);

// The key of the page's file that `uri` asks for ("/index.html" for the page's root; query
// and fragment ignored); nullopt for any other address.
std::optional<std::string> page_file_key(std::wstring_view uri);

}  // namespace platform::win32
