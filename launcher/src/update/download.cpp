#include "update/download.h"

#include <algorithm>
#include <climits>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <string_view>

#include <curl/curl.h>

#include "base/unicode_text.h"
#include "base/settings.h"
#include "base/text.h"
#include "platform/platform.h"

namespace update {

namespace {

constexpr const char* INTERNET_SETTINGS_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr std::string_view FAILED_PREFIX = "下载失败：";
constexpr std::string_view BROKEN_OFF_PREFIX = "下载中断：";

// ---- the HTTP client ---------------------------------------------------------------

void init_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyHandle {
    CURL* curl = curl_easy_init();
    ~EasyHandle() {
        if (curl) curl_easy_cleanup(curl);
    }
};

// What one transfer has seen so far.
struct Transfer {
    CURL* curl = nullptr;
    std::string body;
    bool reply_arrived = false;  // the final reply's status line and headers are complete
    long error_status = 0;       // a final status from 400 to 599, which stopped the transfer
};

// The body is held whole in memory. When memory runs out the transfer ends there (the client
// reads a short count as a write failure) instead of an exception crossing the C library.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* sink) {
    try {
        static_cast<Transfer*>(sink)->body.append(data, size * count);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return size * count;
}

// Header lines of every reply the client reads. The empty line ends a block; it ends the
// reply's headers when it closes a final status (not 1xx; a proxy's CONNECT answer is kept
// apart by the client and leaves the response code at 0). An error status stops the transfer
// there: its body is not wanted.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* sink) {
    auto* t = static_cast<Transfer*>(sink);
    const std::string_view line(data, size * count);
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            t->reply_arrived = true;
            if (status >= 400 && status <= 599) {
                t->error_status = status;
                return 0;
            }
        }
    }
    return size * count;
}

ClientError client_error(CURLcode code, const char* detail) {
    ClientError e{curl_easy_strerror(code), {}};
    if (detail && detail[0] != '\0' && e.text != detail) e.causes.emplace_back(detail);
    return e;
}

// Why the client would refuse `url` as its proxy address, in its own words; nothing when it
// takes it.
std::optional<std::string> proxy_refusal(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed) return std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return std::string(curl_url_strerror(rc));
    char* host = nullptr;
    rc = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
    const bool has_host = rc == CURLUE_OK && host && host[0] != '\0';
    curl_free(host);
    if (!has_host) return std::string(curl_url_strerror(rc == CURLUE_OK ? CURLUE_NO_HOST : rc));
    char* scheme = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
    std::string s = scheme ? scheme : "";
    curl_free(scheme);
    static const char* const known[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return s == k; })) {
        return "Unsupported proxy scheme for '" + url + "'";
    }
    return std::nullopt;
}

#ifdef QUILLAN_TEST_HOOKS
std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Test builds: the authorities of the simulated machine's "update_ca_file" are trusted
// besides the client's own bundle (one combined bundle, since naming a bundle replaces the
// default one). Release builds keep the client's defaults untouched.
void trust_test_authorities(CURL* curl) {
    const auto extra_file = settings::update_ca_file();
    if (!extra_file) return;
    const std::string extra = read_whole(*extra_file);
    if (extra.empty()) return;
    std::string bundle;
    char* default_file = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CAINFO, &default_file);
    if (default_file) bundle = read_whole(default_file);
    if (!bundle.empty() && bundle.back() != '\n') bundle.push_back('\n');
    bundle += extra;
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
}
#endif

}  // namespace

std::optional<std::string> reg_value_in_output(const std::string& output, const std::string& name) {
    std::string_view rest = output;
    while (true) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto words = unicode::words(line);
        if (words.size() >= 3 && words[0] == name) return std::string(words[2]);
        if (end == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(end + 1);
    }
}

std::optional<std::string> proxy_url_from_reg_output(const std::string& reg_output) {
    const std::string printed = text::utf8_lossy(reg_output);
    if (reg_value_in_output(printed, "ProxyEnable") != "0x1") return std::nullopt;
    const auto server = reg_value_in_output(printed, "ProxyServer");
    if (!server) return std::nullopt;

    std::string proxy;
    if (server->find('=') != std::string::npos) {
        // A list of scheme=host:port entries; only the https entry counts, as written.
        std::optional<std::string> https;
        std::string_view entries = *server;
        while (!https) {
            const std::size_t semicolon = entries.find(';');
            const std::string_view entry = entries.substr(0, semicolon);
            if (entry.substr(0, 6) == "https=") https = std::string(entry.substr(6));
            if (semicolon == std::string_view::npos) break;
            entries.remove_prefix(semicolon + 1);
        }
        if (!https) return std::nullopt;
        proxy = *https;
    } else {
        proxy = *server;
    }
    if (proxy.find("://") != std::string::npos) return proxy;
    return "http://" + proxy;
}

std::optional<std::string> system_proxy_url() {
    platform::RunOptions hidden;
    hidden.no_window = true;
    const auto run = platform::run_captured("reg", {"query", INTERNET_SETTINGS_KEY}, hidden);
    if (!run) return std::nullopt;
    return proxy_url_from_reg_output(run->out);
}

std::string error_chain_text(const ClientError& error) {
    std::string out = error.text;
    for (const auto& cause : error.causes) out += " → " + cause;
    return out;
}

Result<std::string> download_with_system_proxy(const std::string& path, std::uint64_t timeout_secs) {
    init_curl();
    EasyHandle handle;
    if (!handle.curl) return Failure{curl_easy_strerror(CURLE_FAILED_INIT)};
    CURL* curl = handle.curl;

    // One limit for the whole request: connecting, the reply and every byte of the body.
    // The client reads 0 as "no limit", so a limit of 0 seconds becomes one millisecond.
    const std::uint64_t limit_ms = timeout_secs == 0 ? 1
                                   : timeout_secs > LONG_MAX / 1000 ? LONG_MAX
                                                                    : timeout_secs * 1000;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_ms));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

    // Without a proxy of the user's, nothing about proxies is set and the client's defaults
    // hold (libcurl then honours the https_proxy family of environment variables).
    const auto proxy = system_proxy_url();
    if (proxy) {
        if (auto refused = proxy_refusal(*proxy)) return Failure{*refused};
        curl_easy_setopt(curl, CURLOPT_PROXY, proxy->c_str());
        // The user's proxy serves every address: the environment's no_proxy list plays no part.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    }

#ifdef QUILLAN_TEST_HOOKS
    trust_test_authorities(curl);
#endif

    const std::string url = settings::launcher_settings().update_base + "/" + path;
    Transfer transfer;
    transfer.curl = curl;
    char detail[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

    const CURLcode rc = curl_easy_perform(curl);
    if (transfer.error_status != 0) {
        // The client's own words for an error status.
        const std::string status = "The requested URL returned error: " + std::to_string(transfer.error_status);
        return Failure{std::string(FAILED_PREFIX) + error_chain_text(client_error(CURLE_HTTP_RETURNED_ERROR, status.c_str()))};
    }
    if (rc != CURLE_OK) {
        const auto prefix = transfer.reply_arrived ? BROKEN_OFF_PREFIX : FAILED_PREFIX;
        return Failure{std::string(prefix) + error_chain_text(client_error(rc, detail))};
    }
    return std::move(transfer.body);
}

}  // namespace update
