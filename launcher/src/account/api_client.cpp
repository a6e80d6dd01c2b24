#include "account/api_client.h"

#include <mutex>

#include <curl/curl.h>

#include "base/json_nesting.h"
#include "base/settings.h"
#include "base/text.h"
#include "platform/platform.h"

namespace account {

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

std::string ascii_lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The charset parameter of a Content-Type value ("application/json; charset=GBK"), without
// quotes; empty when there is none.
std::string declared_charset(const std::string& content_type) {
    const std::string lower = ascii_lower(content_type);
    std::size_t at = lower.find("charset=");
    if (at == std::string::npos) return {};
    at += 8;
    std::string value = content_type.substr(at, content_type.find(';', at) - at);
    value = std::string(text::trim(value));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

// The body as text in the character set the reply declares, UTF-8 when it declares none or one
// that is not known; invalid sequences replaced.
std::string body_text(const std::string& body, const std::string& content_type) {
    const std::string charset = declared_charset(content_type);
    const std::string lower = ascii_lower(charset);
    if (charset.empty() || lower == "utf-8" || lower == "utf8") return text::utf8_lossy(body);
    return platform::charset_to_utf8(body, charset).value_or(text::utf8_lossy(body));
}

}  // namespace

void init_http() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool usable_token(std::string_view token) {
    for (unsigned char c : token)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

ApiResult api_request(const Request& request) {
    init_http();
    CURL* curl = curl_easy_init();
    if (!curl) return RequestError{true, "failed to initialise the HTTP client"};

    const std::string url = settings::launcher_settings().api_base + request.path;
    std::string body;
    char error[CURL_ERROR_SIZE] = {0};
    curl_slist* headers = nullptr;
    if (request.bearer) {
        const std::string token = usable_token(*request.bearer) ? *request.bearer : std::string();
        headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    }
    if (request.json_body) headers = curl_slist_append(headers, "Content-Type: application/json");

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // One limit for the whole exchange: connecting, sending and reading the body.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, API_TIMEOUT_SECS);
    // No proxy, also when the environment names one.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        const std::string& payload = request.json_body ? *request.json_body : std::string();
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, payload.c_str());
    }

    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    const std::string content_type = type ? type : "";
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // A status line that arrived is the reply's status, also when the body broke off or
    // ran past the time limit: that body counts as empty.
    if (rc != CURLE_OK && status >= 200) return HttpReply{status, std::string()};
    if (rc != CURLE_OK) {
        std::string text = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
        return RequestError{false, text};
    }
    return HttpReply{status, body_text(body, content_type)};
}

std::string status_text(long status) {
    static const std::pair<long, const char*> phrases[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
        {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
        {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
        {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
        {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
        {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
        {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
        {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
        {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    for (const auto& [code, phrase] : phrases)
        if (code == status) return std::to_string(status) + " " + phrase;
    return std::to_string(status) + " <unknown status code>";
}

bool is_success(long status) { return status >= 200 && status <= 299; }

std::optional<nlohmann::json> parse_json_body(const std::string& body) {
    if (!json_nesting::within(body, json_nesting::MAX_REPLY_DEPTH)) return std::nullopt;
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

std::string api_error_text(const std::string& body, const std::string& fallback) {
    auto j = parse_json_body(body);
    if (j && j->is_object()) {
        auto it = j->find("error");
        if (it != j->end() && it->is_string()) return it->get<std::string>();
    }
    return fallback;
}

std::string reply_format_error() { return "服务器返回格式不对"; }

}  // namespace account
