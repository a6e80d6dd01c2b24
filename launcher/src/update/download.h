// Downloads from the update site, through the proxy the user switched on in the per-user
// Windows Internet Settings. The only network code of self-update: one new HTTP client per
// download, a total time limit, certificates verified, no redirects followed, nothing logged.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "base/result.h"
namespace update {
inline constexpr std::uint64_t MANIFEST_TIMEOUT_SECS = 15;
inline constexpr std::uint64_t PACKAGE_TIMEOUT_SECS = 600;
// update_base + "/" + path through the user's proxy; the body bytes or the error text.
// The error text is "下载失败：…" when no reply arrived or its status is 400 to 599,
// "下载中断：…" when the body broke off or ran out of time, and the HTTP client's own text,
// unprefixed, when it refuses the proxy address.
Result<std::string> download_with_system_proxy(const std::string& path, std::uint64_t timeout_secs);

// The proxy URL from the user's Internet Settings (read with `reg query`), or nothing when
// the proxy is off, not set, names no https proxy, or reg cannot be run.
std::optional<std::string> system_proxy_url();

// The same, from the text `reg query` printed for the Internet Settings key.
std::optional<std::string> proxy_url_from_reg_output(const std::string& reg_output);

// The third word of the first line of `output` whose first word is exactly `name` and that
// has at least three words (words split at runs of Unicode white space); nothing otherwise.
std::optional<std::string> reg_value_in_output(const std::string& output, const std::string& name);

// An error of the HTTP client: its own text and the texts of its causes, outermost first.
struct ClientError {
    std::string text;
    std::vector<std::string> causes;
};

// The error's text, then " → " and each cause's text in turn.
std::string error_chain_text(const ClientError& error);
}
