// quillan-api-server --data FILE [--port N] [--host 127.0.0.1]
//
// A stand-in for the group's RustDesk API server, for tests and demos. It answers the
// requests the launcher makes (login, user info, the account's computers, the address
// book) from a JSON data file holding accounts, tokens, devices and address books, and
// writes every change back to that file at once (temporary file + rename). It listens on
// 127.0.0.1 only. The first line on standard output is "listening on http://127.0.0.1:PORT".
//
// Fault switches live in FILE.faults (a JSON object, read on every request) and can be
// set at run time through POST /__faults; POST /__expire_tokens ends an account's logins.
// sim/README.md describes the data file and the switches. Started inside a simulated machine
// (the demo starts it so), it ends once that machine is removed or replaced.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <iconv.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sim/machine.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr int kDefaultPort = 21114;
constexpr long long kDefaultTokenLifetime = 7 * 24 * 3600;
constexpr std::size_t kMaxBody = 1 << 20;
constexpr int kMaxNesting = 64;
constexpr double kDefaultSlowSeconds = 12;
constexpr const char* kEmptyBook = R"({"tags":[],"peers":[]})";

// Error texts of the replies ({"error": ...}); the launcher shows them to the member unchanged.
constexpr const char* kBadRequest = "请求格式不对";
constexpr const char* kWrongCredentials = "用户名或密码错误";
constexpr const char* kNoToken = "请先登录";
constexpr const char* kTokenExpired = "登录已过期，请重新登录";
constexpr const char* kBadBook = "地址簿内容不对";
constexpr const char* kCannotSave = "服务器保存数据失败";
constexpr const char* kBadPageSize = "分页参数不对（page 从 1 起，pageSize 只能是 200）";
constexpr const char* kForbidden = "没有权限";
constexpr const char* kNotFound = "找不到这个地址";
constexpr const char* kFailed = "操作失败";
constexpr const char* kFaultBody = R"({"error":"服务器内部错误"})";
constexpr const char* kFaultPage =
    "<!DOCTYPE html>\n<html><head><title>Welcome</title></head>\n"
    "<body><h1>Welcome</h1><p>This network requires you to sign in.</p></body></html>\n";

long long now_seconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void log_line(const std::string& line) {
    std::fprintf(stderr, "quillan-api-server: %s\n", line.c_str());
    std::fflush(stderr);
}

// Deepest bracket nesting of a JSON text, counted without parsing it (brackets inside
// strings skipped), so a hostile body is refused before the JSON library recurses on it.
int nesting_depth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// The JSON value of a text, or a discarded value when it is not exactly one JSON value.
json parse_json(std::string_view text) {
    if (nesting_depth(text) > kMaxNesting) return json(json::value_t::discarded);
    return json::parse(text.begin(), text.end(), nullptr, false);
}

std::string dump(const json& value, int indent = -1) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

// A member that is a JSON text, or the empty text.
std::string text_of(const json& object, const char* key) {
    if (!object.is_object()) return {};
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

bool read_whole_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Replaces a file as a whole: the content goes to a temporary file in the same folder, is
// flushed to disk and renamed over the old file, so a reader sees the old or the new file.
bool write_atomically(const fs::path& path, const std::string& content, std::string& error) {
    static std::atomic<unsigned> counter{0};
    fs::path temp = path;
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot create " + temp.string() + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    bool ok = done == content.size() && ::fsync(fd) == 0;
    error = ok ? "" : "cannot write " + temp.string() + ": " + std::strerror(errno);
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temp.string() + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

std::string random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::getrandom(bytes.data() + got, count - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("no random bytes");
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::string base64(const std::string& bytes, bool url) {
    const char* alphabet = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                               : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    if (url) out.erase(out.find_last_not_of('=') + 1);
    return out;
}

// A new access token: 64 hexadecimal digits by default; "base64" gives the standard base64
// of 32 random bytes (with "+", "/" and "="), "jwt" a token shaped like a JSON Web Token
// (three base64url parts joined with dots), as other API servers hand out.
std::string new_token(const std::string& format, const std::string& account) {
    const std::string bytes = random_bytes(32);
    if (format == "base64") return base64(bytes, false);
    if (format == "jwt") {
        const std::string claims = json{{"sub", account}, {"iat", now_seconds()}}.dump();
        return base64(R"({"alg":"HS256","typ":"JWT"})", true) + "." + base64(claims, true) + "." + base64(bytes, true);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(digits[b >> 4]);
        token.push_back(digits[b & 15]);
    }
    return token;
}

// A token as a JSON string the way some servers write base64 in JSON: "/" as "\/", and the
// last character and every character other than an ASCII letter or digit as a \u escape,
// the escapes' hexadecimal digits lower case and upper case by turns. The same text as
// dump(json(token)) once the escapes are read; tokens hold only ASCII characters. (The last
// character, not the first: the escape of a first digit ends with that digit, which would
// leave the token's own spelling in the text.)
std::string escaped_json_string(const std::string& token) {
    std::string out = "\"";
    bool upper = false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(token[i]);
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (c == '/') {
            out += "\\/";
        } else if (i + 1 == token.size() || !plain) {
            char escape[8];
            std::snprintf(escape, sizeof escape, upper ? "\\u%04X" : "\\u%04x", static_cast<unsigned>(c));
            out += escape;
            upper = !upper;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The text in another character set (iconv's name for it); nullopt when iconv does not know
// the set. Characters the set lacks become what iconv puts in their place.
std::optional<std::string> encoded_as(const std::string& text, const std::string& charset) {
    iconv_t cd = ::iconv_open((charset + "//TRANSLIT").c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::string in = text;
    char* src = in.data();
    std::size_t left = in.size();
    char buf[4096];
    while (true) {
        char* dst = buf;
        std::size_t room = sizeof buf;
        const std::size_t r = ::iconv(cd, left > 0 ? &src : nullptr, &left, &dst, &room);
        out.append(buf, sizeof buf - room);
        if (r != static_cast<std::size_t>(-1) && left == 0) {
            dst = buf;
            room = sizeof buf;
            ::iconv(cd, nullptr, nullptr, &dst, &room);
            out.append(buf, sizeof buf - room);
            break;
        }
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte that is not UTF-8 or a character without a stand-in: skip it.
            if (left == 0) break;
            ++src;
            --left;
            out += '?';
        }
    }
    ::iconv_close(cd);
    return out;
}

// The same value with every leaf of the wrong kind: texts become numbers (their digits when
// they are all digits, else their length), numbers become texts, booleans become 1 or 0.
// Objects keep their keys and arrays their length, so a reader finds the keys it expects.
json with_wrong_types(const json& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        bool digits = !s.empty() && s.size() <= 18 &&
                      std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
        return digits ? json(std::stoll(s)) : json(static_cast<long long>(s.size()));
    }
    if (value.is_number()) return dump(value);
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_object()) {
        json out = json::object();
        for (const auto& [key, member] : value.items()) out[key] = with_wrong_types(member);
        return out;
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& element : value) out.push_back(with_wrong_types(element));
        return out;
    }
    return value;
}

const std::vector<std::string> kModes{"none",   "slow",     "drop",  "non_json",   "wrong_types", "status500",
                                      "status", "truncate", "stall", "broken_body"};

// One fault switch: how the server misbehaves on the API requests it applies to.
struct Switch {
    std::string mode = "none";
    double seconds = kDefaultSlowSeconds;
    std::vector<std::string> methods; // empty: every method
    std::vector<std::string> paths;   // empty: every API request
    std::optional<std::string> body;  // status500's and status's body instead of the default one
    int status = 0;                   // status's status code
    std::optional<std::string> content_type;
    std::optional<json> patch;              // a JSON Patch applied to the normal JSON answer
    long long pad = 0;                      // characters of the added member "padding"
    std::optional<std::string> charset;     // the answer's body in this character set
    std::optional<long long> bytes;         // truncate and stall: bytes of the body sent
    long long together = 0;                 // slow: answers as soon as this many API requests are in flight

    json to_json() const {
        json out = {{"mode", mode}, {"seconds", seconds}, {"paths", paths}};
        if (!methods.empty()) out["methods"] = methods;
        if (body) out["body"] = *body;
        if (status != 0) out["status"] = status;
        if (content_type) out["content_type"] = *content_type;
        if (patch) out["patch"] = *patch;
        if (pad > 0) out["pad"] = pad;
        if (charset) out["charset"] = *charset;
        if (bytes) out["bytes"] = *bytes;
        if (together > 0) out["together"] = together;
        return out;
    }
    // Changes the normal answer rather than replacing it.
    bool shapes() const { return patch || pad > 0 || charset; }
    bool applies_to(const std::string& method, const std::string& path) const {
        return (mode != "none" || shapes()) &&
               (methods.empty() || std::find(methods.begin(), methods.end(), method) != methods.end()) &&
               (paths.empty() || std::find(paths.begin(), paths.end(), path) != paths.end());
    }
};

// The switches in force (the first that applies to a request decides it) and the form of the
// tokens that logins hand out.
struct Faults {
    std::vector<Switch> switches;
    std::string token_format = "hex";
    bool escaped_tokens = false;

    json to_json() const {
        json out = switches.size() == 1 ? switches.front().to_json()
                   : switches.empty()   ? Switch().to_json()
                                        : json{{"switches", json::array()}};
        if (switches.size() > 1) {
            for (const auto& s : switches) out["switches"].push_back(s.to_json());
        }
        if (token_format != "hex") out["token_format"] = token_format;
        if (escaped_tokens) out["escaped_tokens"] = true;
        return out;
    }
    const Switch* find(const std::string& method, const std::string& path) const {
        for (const auto& s : switches) {
            if (s.applies_to(method, path)) return &s;
        }
        return nullptr;
    }
};

bool texts_from_json(const json& in, const char* key, std::vector<std::string>& out, std::string& error) {
    auto it = in.find(key);
    if (it == in.end() || it->is_null()) return true;
    if (!it->is_array()) return fail(error, std::string(key) + " must be an array of texts");
    for (const auto& p : *it) {
        if (!p.is_string()) return fail(error, std::string(key) + " must be an array of texts");
        out.push_back(p.get<std::string>());
    }
    return true;
}

bool optional_text(const json& in, const char* key, std::optional<std::string>& out, std::string& error) {
    auto it = in.find(key);
    if (it == in.end() || it->is_null()) return true;
    if (!it->is_string()) return fail(error, std::string(key) + " must be a text");
    out = it->get<std::string>();
    return true;
}

bool switch_from_json(const json& in, Switch& out, std::string& error) {
    if (!in.is_object()) return fail(error, "a switch must be a JSON object");
    Switch f;
    if (auto it = in.find("mode"); it != in.end()) {
        if (!it->is_string() || std::find(kModes.begin(), kModes.end(), it->get<std::string>()) == kModes.end())
            return fail(error, "mode must be one of none, slow, drop, non_json, wrong_types, status500, status, "
                               "truncate, stall, broken_body");
        f.mode = it->get<std::string>();
    }
    if (auto it = in.find("seconds"); it != in.end()) {
        if (!it->is_number() || it->get<double>() < 0 || it->get<double>() > 3600)
            return fail(error, "seconds must be a number from 0 to 3600");
        f.seconds = it->get<double>();
    }
    if (!texts_from_json(in, "paths", f.paths, error) || !texts_from_json(in, "methods", f.methods, error)) return false;
    for (const auto& m : f.methods) {
        if (m != "GET" && m != "POST") return fail(error, "methods holds GET or POST");
    }
    if (!optional_text(in, "body", f.body, error) || !optional_text(in, "content_type", f.content_type, error) ||
        !optional_text(in, "charset", f.charset, error))
        return false;
    if (auto it = in.find("status"); it != in.end()) {
        if (!it->is_number_integer() || it->get<int>() < 200 || it->get<int>() > 599)
            return fail(error, "status must be a whole number from 200 to 599");
        f.status = it->get<int>();
    }
    if (f.mode == "status" && f.status == 0) return fail(error, "mode status needs a status");
    if (auto it = in.find("patch"); it != in.end() && !it->is_null()) {
        if (!it->is_array()) return fail(error, "patch must be a JSON Patch (an array of operations)");
        f.patch = *it;
    }
    if (auto it = in.find("pad"); it != in.end()) {
        if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 100000)
            return fail(error, "pad must be a whole number from 0 to 100000");
        f.pad = it->get<long long>();
    }
    if (auto it = in.find("bytes"); it != in.end() && !it->is_null()) {
        if (!it->is_number_integer() || it->get<long long>() < 0) return fail(error, "bytes must be a whole number");
        f.bytes = it->get<long long>();
    }
    if (auto it = in.find("together"); it != in.end()) {
        if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 1000)
            return fail(error, "together must be a whole number from 0 to 1000");
        f.together = it->get<long long>();
    }
    if (f.charset && !encoded_as("", *f.charset)) return fail(error, "charset " + *f.charset + " is not known");
    out = std::move(f);
    return true;
}

bool faults_from_json(const json& in, Faults& out, std::string& error) {
    if (!in.is_object()) return fail(error, "faults must be a JSON object");
    Faults f;
    if (auto it = in.find("token_format"); it != in.end()) {
        if (!it->is_string() || (*it != "hex" && *it != "base64" && *it != "jwt"))
            return fail(error, "token_format must be hex, base64 or jwt");
        f.token_format = it->get<std::string>();
    }
    if (auto it = in.find("escaped_tokens"); it != in.end()) {
        if (!it->is_boolean()) return fail(error, "escaped_tokens must be true or false");
        f.escaped_tokens = it->get<bool>();
    }
    if (auto it = in.find("switches"); it != in.end()) {
        if (!it->is_array()) return fail(error, "switches must be an array of switches");
        for (const auto& one : *it) {
            Switch s;
            if (!switch_from_json(one, s, error)) return false;
            f.switches.push_back(std::move(s));
        }
    } else {
        Switch s;
        if (!switch_from_json(in, s, error)) return false;
        f.switches.push_back(std::move(s));
    }
    out = std::move(f);
    return true;
}

void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(dump(body), "application/json; charset=utf-8");
}

void reply_error(httplib::Response& res, int status, const std::string& text) {
    reply(res, status, json{{"error", text}});
}

// The server library listens with a queue of 5 waiting connections; a burst of members
// connecting at once would see connections refused and retried a second later. Give the
// listening socket a queue that a group's burst fits into.
void widen_listen_queue(int server_port) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        const std::string name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        int listening = 0;
        socklen_t len = sizeof listening;
        sockaddr_in self{};
        socklen_t self_len = sizeof self;
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) != 0 || self.sin_family != AF_INET) continue;
        if (ntohs(self.sin_port) == server_port) ::listen(fd, 256);
    }
}

// Ends the request's connection without an answer: finds the accepted socket by its two
// ports and shuts it down; the server's own attempt to answer then fails quietly.
void drop_connection(const httplib::Request& req, int server_port) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        const std::string name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        sockaddr_in peer{}, self{};
        socklen_t peer_len = sizeof peer, self_len = sizeof self;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0 || peer.sin_family != AF_INET) continue;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) != 0) continue;
        if (ntohs(peer.sin_port) == req.remote_port && ntohs(self.sin_port) == server_port) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
}

int int_param(const httplib::Request& req, const char* name, int fallback) {
    std::string value = req.get_param_value(name);
    int n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    return ec == std::errc() && end == value.data() + value.size() && n >= 1 ? n : fallback;
}

class ApiServer {
public:
    explicit ApiServer(fs::path data_file)
        : data_file_(std::move(data_file)), faults_file_(data_file_.string() + ".faults") {}

    bool load(std::string& error);
    void install(httplib::Server& server);
    void set_port(int port) { port_ = port; }

private:
    using Handler = void (ApiServer::*)(const httplib::Request&, httplib::Response&);

    void serve_api(Handler handler, const httplib::Request& req, httplib::Response& res);
    Faults current_faults();

    void login(const httplib::Request& req, httplib::Response& res);
    void user_info(const httplib::Request& req, httplib::Response& res);
    void peers(const httplib::Request& req, httplib::Response& res);
    void get_address_book(const httplib::Request& req, httplib::Response& res);
    void post_address_book(const httplib::Request& req, httplib::Response& res);
    void set_faults(const httplib::Request& req, httplib::Response& res);
    void get_faults(const httplib::Request& req, httplib::Response& res);
    void get_stats(const httplib::Request& req, httplib::Response& res);
    void expire_tokens(const httplib::Request& req, httplib::Response& res);

    // The following run with mutex_ held.
    json* find_account(const std::string& name);
    std::optional<std::string> authorize(const httplib::Request& req, httplib::Response& res);
    json user_object(const json& account) const;
    void bind_device(const std::string& account, const std::string& id, const std::string& uuid,
                     const json& device_info);
    bool save(httplib::Response& res);

    fs::path data_file_;
    fs::path faults_file_;
    int port_ = 0;
    std::mutex mutex_;
    json data_;
    long long token_lifetime_ = kDefaultTokenLifetime;

    // API requests being served now, and the most at once since the switches were last set.
    std::mutex flight_mutex_;
    std::condition_variable flight_changed_;
    long long in_flight_ = 0;
    long long peak_in_flight_ = 0;
};

bool ApiServer::load(std::string& error) {
    std::string text;
    if (!read_whole_file(data_file_, text)) return fail(error, "cannot read " + data_file_.string());
    json data = parse_json(text);
    if (!data.is_object()) return fail(error, data_file_.string() + " is not a JSON object");
    for (const char* key : {"accounts", "tokens", "devices"}) {
        if (!data.contains(key)) data[key] = json::array();
        if (!data[key].is_array() || !std::all_of(data[key].begin(), data[key].end(),
                                                   [](const json& e) { return e.is_object(); }))
            return fail(error, std::string("\"") + key + "\" must be an array of objects");
    }
    for (const auto& account : data["accounts"]) {
        if (text_of(account, "name").empty() || !account.contains("password") || !account["password"].is_string())
            return fail(error, "every account needs a \"name\" and a \"password\" text");
    }
    if (!data.contains("address_books")) data["address_books"] = json::object();
    if (!data["address_books"].is_object()) return fail(error, "\"address_books\" must be an object");
    for (auto& [account, book] : data["address_books"].items()) {
        // Kept as text, the way the server hands it out; an object written by hand is taken too.
        if (book.is_object()) book = dump(book);
        if (!book.is_string()) return fail(error, "the address book of " + account + " must be a text");
    }
    if (auto it = data.find("token_lifetime_seconds"); it != data.end()) {
        if (!it->is_number_integer() || it->get<long long>() <= 0)
            return fail(error, "\"token_lifetime_seconds\" must be a positive whole number");
        token_lifetime_ = it->get<long long>();
    }
    data_ = std::move(data);
    return true;
}

bool ApiServer::save(httplib::Response& res) {
    std::string error;
    if (write_atomically(data_file_, dump(data_, 2) + "\n", error)) return true;
    log_line(error);
    reply_error(res, 500, kCannotSave);
    return false;
}

json* ApiServer::find_account(const std::string& name) {
    for (auto& account : data_["accounts"]) {
        if (text_of(account, "name") == name) return &account;
    }
    return nullptr;
}

// As RustDesk's API server answers it: "name" is the account's login name, which the
// launcher shows and offers again in the login form; the display name travels beside it.
json ApiServer::user_object(const json& account) const {
    return {{"name", text_of(account, "name")},
            {"display_name", text_of(account, "display_name")},
            {"email", text_of(account, "email")},
            {"note", text_of(account, "note")},
            {"status", 1},
            {"is_admin", account.contains("is_admin") && account["is_admin"] == true}};
}

// The account of the request's bearer token; answers 401 and gives nothing when the token
// is missing, unknown or expired.
std::optional<std::string> ApiServer::authorize(const httplib::Request& req, httplib::Response& res) {
    // Compared exactly, as the launcher sends it: "Bearer ", then the token as it was issued.
    const std::string header = req.get_header_value("Authorization");
    const std::string token = header.starts_with("Bearer ") ? header.substr(7) : std::string();
    if (token.empty()) {
        reply_error(res, 401, kNoToken);
        return std::nullopt;
    }
    for (const auto& record : data_["tokens"]) {
        if (text_of(record, "token") != token) continue;
        auto expires = record.find("expires");
        std::string account = text_of(record, "account");
        if (expires != record.end() && expires->is_number() && expires->get<long long>() > now_seconds() &&
            find_account(account))
            return account;
        break;
    }
    reply_error(res, 401, kTokenExpired);
    return std::nullopt;
}

// Binds the device named by id and uuid to the account: the record with that id (else that
// uuid) moves to the account, or a new record is made. Without id and uuid nothing is bound.
void ApiServer::bind_device(const std::string& account, const std::string& id, const std::string& uuid,
                            const json& device_info) {
    if (id.empty() && uuid.empty()) return;
    auto& devices = data_["devices"];
    json* device = nullptr;
    for (auto& d : devices) {
        if (!id.empty() && text_of(d, "id") == id) { device = &d; break; }
    }
    for (auto& d : devices) {
        if (device) break;
        if (!uuid.empty() && text_of(d, "uuid") == uuid) device = &d;
    }
    if (!device) {
        devices.push_back({{"id", id}, {"uuid", uuid}, {"hostname", ""}, {"os", ""}, {"note", ""}, {"account", ""}});
        device = &devices.back();
    }
    if (!id.empty()) (*device)["id"] = id;
    if (!uuid.empty()) (*device)["uuid"] = uuid;
    if (auto name = text_of(device_info, "name"); !name.empty()) (*device)["hostname"] = name;
    if (auto os = text_of(device_info, "os"); !os.empty()) (*device)["os"] = os;
    (*device)["account"] = account;
}

void ApiServer::login(const httplib::Request& req, httplib::Response& res) {
    json body = parse_json(req.body);
    if (!body.is_object() || !body.contains("username") || !body["username"].is_string() ||
        !body.contains("password") || !body["password"].is_string()) {
        return reply_error(res, 400, kBadRequest);
    }
    std::lock_guard lock(mutex_);
    json* account = find_account(body["username"].get<std::string>());
    if (!account || (*account)["password"] != body["password"]) return reply_error(res, 401, kWrongCredentials);

    const std::string name = text_of(*account, "name");
    const std::string id = text_of(body, "id");
    const std::string uuid = text_of(body, "uuid");
    const Faults faults = current_faults();
    const std::string token = new_token(faults.token_format, name);
    const long long now = now_seconds();
    auto& tokens = data_["tokens"];
    // Logins that ended more than a day ago are forgotten, so the file does not grow forever.
    json kept = json::array();
    for (auto& t : tokens) {
        if (!t.contains("expires") || !t["expires"].is_number() || t["expires"].get<long long>() > now - 86400)
            kept.push_back(std::move(t));
    }
    tokens = std::move(kept);
    tokens.push_back({{"token", token}, {"account", name}, {"expires", now + token_lifetime_},
                      {"device_id", id}, {"device_uuid", uuid}});
    bind_device(name, id, uuid, body.contains("deviceInfo") ? body["deviceInfo"] : json());
    if (!save(res)) return;
    reply(res, 200, {{"type", "access_token"}, {"access_token", token}, {"user", user_object(*account)}});
    if (faults.escaped_tokens) {
        const std::string plain = dump(json(token));
        res.body.replace(res.body.find(plain), plain.size(), escaped_json_string(token));
    }
}

void ApiServer::user_info(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto name = authorize(req, res);
    if (!name) return;
    reply(res, 200, user_object(*find_account(*name)));
}

void ApiServer::peers(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto name = authorize(req, res);
    if (!name) return;
    // The launcher asks for the first page of 200; any other page size is refused, so a
    // request that drifts from that shows at once.
    const int page = int_param(req, "page", 0);
    const int page_size = int_param(req, "pageSize", 0);
    if (page < 1 || page_size != 200) return reply_error(res, 400, kBadPageSize);
    const json user = user_object(*find_account(*name));
    const std::string display =
        user["display_name"].get<std::string>().empty() ? *name : user["display_name"].get<std::string>();
    json data = json::array();
    long long total = 0;
    for (const auto& d : data_["devices"]) {
        if (text_of(d, "account") != *name) continue;
        long long index = total++;
        if (index < static_cast<long long>(page - 1) * page_size || index >= static_cast<long long>(page) * page_size)
            continue;
        data.push_back({{"id", text_of(d, "id")},
                        {"uuid", text_of(d, "uuid")},
                        {"note", text_of(d, "note")},
                        {"user", *name},
                        {"user_name", display},
                        {"info", {{"device_name", text_of(d, "hostname")},
                                  {"os", text_of(d, "os")},
                                  {"username", text_of(d, "username")}}}});
    }
    reply(res, 200, {{"total", total}, {"data", std::move(data)}});
}

void ApiServer::get_address_book(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto name = authorize(req, res);
    if (!name) return;
    const auto& books = data_["address_books"];
    auto it = books.find(*name);
    reply(res, 200, {{"data", it != books.end() ? it->get<std::string>() : std::string(kEmptyBook)}});
}

void ApiServer::post_address_book(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto name = authorize(req, res);
    if (!name) return;
    json body = parse_json(req.body);
    if (!body.is_object() || !body.contains("data") || !body["data"].is_string()) {
        return reply_error(res, 400, kBadRequest);
    }
    // The book is kept exactly as the text that came, once it is known to hold an object.
    std::string book = body["data"].get<std::string>();
    if (!parse_json(book).is_object()) return reply_error(res, 400, kBadBook);
    data_["address_books"][*name] = book;
    if (!save(res)) return;
    reply(res, 200, json::object());
}

Faults ApiServer::current_faults() {
    std::string text;
    if (!read_whole_file(faults_file_, text)) return {};
    Faults faults;
    std::string error;
    if (!faults_from_json(parse_json(text), faults, error)) {
        log_line(faults_file_.string() + " is ignored: " + error);
        return {};
    }
    return faults;
}

void ApiServer::set_faults(const httplib::Request& req, httplib::Response& res) {
    Faults faults;
    std::string error;
    if (!faults_from_json(parse_json(req.body), faults, error)) return reply_error(res, 400, error);
    std::lock_guard lock(mutex_);
    if (!write_atomically(faults_file_, dump(faults.to_json(), 2) + "\n", error)) {
        log_line(error);
        return reply_error(res, 500, kCannotSave);
    }
    {
        std::lock_guard flight(flight_mutex_);
        peak_in_flight_ = in_flight_;
    }
    reply(res, 200, faults.to_json());
}

void ApiServer::get_stats(const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(flight_mutex_);
    reply(res, 200, json{{"in_flight", in_flight_}, {"peak_in_flight", peak_in_flight_}});
}

void ApiServer::get_faults(const httplib::Request&, httplib::Response& res) {
    reply(res, 200, current_faults().to_json());
}

void ApiServer::expire_tokens(const httplib::Request& req, httplib::Response& res) {
    json body = parse_json(req.body);
    std::string name = text_of(body, "account");
    if (name.empty()) return reply_error(res, 400, "the body must be {\"account\": NAME}");
    std::lock_guard lock(mutex_);
    if (!find_account(name)) return reply_error(res, 404, "no account " + name);
    int expired = 0;
    const long long past = now_seconds() - 1;
    for (auto& t : data_["tokens"]) {
        if (text_of(t, "account") != name) continue;
        t["expires"] = past;
        ++expired;
    }
    if (!save(res)) return;
    reply(res, 200, {{"expired", expired}});
}

// The default body of a "status" answer: a JSON "error" text, except for 401, which comes as
// a proxy or a web framework sends it: plain text.
std::pair<std::string, std::string> status_body(int status) {
    if (status == 401) return {"Unauthorized", "text/plain; charset=utf-8"};
    const char* text = status == 400 ? kBadRequest
                       : status == 403 ? kForbidden
                       : status == 404 ? kNotFound
                       : status >= 500 ? "服务器内部错误"
                                       : kFailed;
    return {dump(json{{"error", text}}), "application/json; charset=utf-8"};
}

// Changes the normal answer as the switch says: its JSON patched and padded, its body in
// another character set.
void shape(const Switch& s, httplib::Response& res) {
    if (s.patch || s.pad > 0) {
        json body = parse_json(res.body);
        if (!body.is_discarded()) {
            try {
                if (s.patch) body = body.patch(*s.patch);
            } catch (const std::exception& e) {
                log_line(std::string("patch not applied: ") + e.what());
            }
            if (s.pad > 0 && body.is_object()) {
                std::string padding;
                for (long long i = 0; i < s.pad; ++i) padding += "字";
                body["padding"] = padding;
            }
            res.set_content(dump(body), res.get_header_value("Content-Type"));
        }
    }
    if (s.charset) {
        std::string type = res.get_header_value("Content-Type");
        type = type.substr(0, type.find(';')) + "; charset=" + *s.charset;
        res.set_content(encoded_as(res.body, *s.charset).value_or(res.body), type);
    }
}

// Sends the status line, the headers (with the whole body's length) and the first bytes of
// the body; then, for a stall, nothing for a while; then the connection is closed.
void break_off(const Switch& s, httplib::Response& res) {
    const std::string body = res.body;
    const std::size_t sent = std::min<std::size_t>(s.bytes.value_or(static_cast<long long>(body.size() / 2)), body.size());
    const std::string type = res.get_header_value("Content-Type");
    const bool stall = s.mode == "stall";
    const double seconds = s.seconds;
    res.body.clear();
    res.set_content_provider(body.size(), type,
                             [body, sent, stall, seconds](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0 && sent > 0) sink.write(body.data(), sent);
                                 if (stall) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                                 return false;
                             });
}

// Every API request passes the fault switches first; the admin requests (/__...) never do.
void ApiServer::serve_api(Handler handler, const httplib::Request& req, httplib::Response& res) {
    {
        std::lock_guard lock(flight_mutex_);
        peak_in_flight_ = std::max(peak_in_flight_, ++in_flight_);
    }
    flight_changed_.notify_all();
    struct Landing {
        ApiServer& server;
        ~Landing() {
            std::lock_guard lock(server.flight_mutex_);
            --server.in_flight_;
        }
    } landing{*this};

    Faults faults = current_faults();
    const Switch* found = faults.find(req.method, req.path);
    if (!found) return (this->*handler)(req, res);
    const Switch& s = *found;
    log_line("fault " + s.mode + " on " + req.method + " " + req.path);
    if (s.mode == "drop") {
        drop_connection(req, port_);
        res.status = 500;
    } else if (s.mode == "non_json") {
        res.status = 200;
        res.set_content(kFaultPage, "text/html; charset=utf-8");
    } else if (s.mode == "status500") {
        std::string body = s.body.value_or(kFaultBody);
        res.status = 500;
        res.set_content(body, parse_json(body).is_discarded() ? "text/plain; charset=utf-8" : "application/json");
    } else if (s.mode == "status") {
        auto [body, type] = status_body(s.status);
        if (s.body) {
            body = *s.body;
            type = parse_json(body).is_discarded() ? "text/plain; charset=utf-8" : "application/json; charset=utf-8";
        }
        res.status = s.status;
        res.set_content(body, s.content_type.value_or(type));
        if (s.charset) shape(s, res);
    } else {
        // none, slow, wrong_types, truncate, stall, broken_body: the request takes effect and
        // its answer is changed on its way out.
        if (s.mode == "slow" && s.together > 0) {
            std::unique_lock lock(flight_mutex_);
            flight_changed_.wait_for(lock, std::chrono::duration<double>(s.seconds),
                                     [&] { return peak_in_flight_ >= s.together; });
        } else if (s.mode == "slow") {
            std::this_thread::sleep_for(std::chrono::duration<double>(s.seconds));
        }
        (this->*handler)(req, res);
        if (s.mode == "wrong_types") {
            json body = parse_json(res.body);
            if (res.status >= 200 && res.status < 300 && !body.is_discarded())
                reply(res, res.status, with_wrong_types(body));
        }
        shape(s, res);
        if (s.mode == "truncate" || s.mode == "stall" || s.mode == "broken_body") break_off(s, res);
    }
}

void ApiServer::install(httplib::Server& server) {
    auto api = [this](Handler handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) { serve_api(handler, req, res); };
    };
    auto admin = [this](Handler handler) {
        return [this, handler](const httplib::Request& req, httplib::Response& res) { (this->*handler)(req, res); };
    };
    server.Post("/api/login", api(&ApiServer::login));
    server.Get("/api/user/info", api(&ApiServer::user_info));
    server.Get("/api/peers", api(&ApiServer::peers));
    server.Get("/api/ab", api(&ApiServer::get_address_book));
    server.Post("/api/ab", api(&ApiServer::post_address_book));
    server.Post("/__faults", admin(&ApiServer::set_faults));
    server.Get("/__faults", admin(&ApiServer::get_faults));
    server.Get("/__stats", admin(&ApiServer::get_stats));
    server.Post("/__expire_tokens", admin(&ApiServer::expire_tokens));

    // Error answers the handlers did not write themselves (unknown path, body too large,
    // an exception) still carry a JSON "error" text.
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // A body still to come from a content provider (truncate, stall) counts as written.
        if (!res.body.empty() || res.content_provider_) return httplib::Server::HandlerResponse::Unhandled;
        const char* text = res.status == 404 ? kNotFound : res.status == 413 ? "请求太大" : "服务器出错了";
        reply_error(res, res.status, text);
        return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        reply_error(res, 500, "服务器出错了");
    });
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        log_line(req.method + " " + req.path + " -> " + std::to_string(res.status));
    });
    server.set_payload_max_length(kMaxBody);
}

int usage(const char* message) {
    if (message) std::fprintf(stderr, "quillan-api-server: %s\n", message);
    std::fprintf(stderr, "usage: quillan-api-server --data FILE [--port N] [--host 127.0.0.1]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string data_file;
    int port = kDefaultPort;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return usage(("missing value after " + arg).c_str());
        std::string value = argv[++i];
        if (arg == "--data") {
            data_file = value;
        } else if (arg == "--port") {
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535)
                return usage("--port takes a number from 0 to 65535");
        } else if (arg == "--host") {
            if (value != "127.0.0.1" && value != "localhost")
                return usage("the server listens on 127.0.0.1 only (--host 127.0.0.1 or localhost)");
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }
    if (data_file.empty()) return usage("--data FILE is required");

    std::signal(SIGPIPE, SIG_IGN);
    // Its data file lies in the machine: a server of a machine that was replaced would serve
    // stale accounts and write them over the new machine's.
    sim::end_when_machine_gone("quillan-api-server");
    ApiServer api(data_file);
    std::string error;
    if (!api.load(error)) {
        std::fprintf(stderr, "quillan-api-server: %s\n", error.c_str());
        return 1;
    }
    httplib::Server server;
    // A group server answers many members at once: up to 64 requests are served side by
    // side, so a burst of slow requests is not queued behind the server's own threads.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    api.install(server);
    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "quillan-api-server: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    api.set_port(bound);
    widen_listen_queue(bound);
    std::printf("listening on http://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
