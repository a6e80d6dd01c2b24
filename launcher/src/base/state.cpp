#include "base/state.h"

#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/atomic_file.h"
#include "base/secret_mask.h"
#include "base/settings.h"
#include "base/text.h"
#include "platform/platform.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

std::mutex& state_mutex() {
    static std::mutex m;
    return m;
}

// Rejects a record with one of its own keys given twice, which a plain parse would hide.
class DuplicateKeyCheck : public nlohmann::json_sax<Json> {
public:
    bool duplicate = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { ++depth_; return true; }
    bool end_object() override { --depth_; return true; }
    bool start_array(std::size_t) override { ++depth_; return true; }
    bool end_array() override { --depth_; return true; }
    bool key(string_t& k) override {
        if (depth_ == 1 && is_field(k) && !seen_.insert(k).second) {
            duplicate = true;
            return false;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    static bool is_field(const std::string& k) {
        return k == "username" || k == "token" || k == "bound" || k == "setup" || k == "installed_by_us";
    }
    int depth_ = 0;
    std::set<std::string> seen_;
};

}  // namespace

std::optional<fs::path> launcher_dir() {
    auto roaming = platform::known_folder(platform::KnownFolder::RoamingAppData);
    if (!roaming) return std::nullopt;
    return *roaming / settings::PACKAGE_NAME;
}

std::optional<fs::path> state_path() {
    auto dir = launcher_dir();
    if (!dir) return std::nullopt;
    return *dir / "state.json";
}

std::string state_json(const State& s) {
    const auto str = [](const std::string& v) {
        return Json(v).dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    std::string out = "{\"username\":" + str(s.username) + ",\"token\":" + str(s.token) +
                      ",\"bound\":" + (s.bound ? "true" : "false") +
                      ",\"setup\":" + std::to_string(s.setup) +
                      ",\"installed_by_us\":" + (s.installed_by_us ? "true" : "false") + "}";
    return out;
}

std::optional<State> parse_state(std::string_view text) {
    // A byte-order mark or invalid UTF-8 makes the file unreadable as a record.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    if (text::utf8_lossy(text) != text) return std::nullopt;

    DuplicateKeyCheck check;
    if (!Json::sax_parse(text, &check) || check.duplicate) return std::nullopt;
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;

    State s;
    auto it = j.find("username");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    s.username = it->get<std::string>();
    it = j.find("token");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    s.token = it->get<std::string>();
    if ((it = j.find("bound")) != j.end()) {
        if (!it->is_boolean()) return std::nullopt;
        s.bound = it->get<bool>();
    }
    if ((it = j.find("setup")) != j.end()) {
        // Only a plain whole number fits: no sign, fraction or exponent, at most 32 bits.
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
        s.setup = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    }
    if ((it = j.find("installed_by_us")) != j.end()) {
        if (!it->is_boolean()) return std::nullopt;
        s.installed_by_us = it->get<bool>();
    }
    return s;
}

State load_state() {
    auto path = state_path();
    if (!path) return {};
    auto content = files::read_whole(*path);
    if (!content) return {};
    return parse_state(*content).value_or(State{});
}

void save_state(const State& state) {
    auto path = state_path();
    if (!path) return;
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    (void)atomic_file::write(*path, state_json(state));
}

void update_state(const std::function<void(State&)>& change) {
    in_state_turn([&](State& s) {
        change(s);
        return true;
    });
}

void in_state_turn(const std::function<bool(State&)>& step) {
    std::lock_guard lock(state_mutex());
    State s = load_state();
    if (step(s)) save_state(s);
}

std::string redact_token(std::string_view text) {
    const std::string token = load_state().token;
    if (token.size() < 9) return std::string(text);
    return secret_mask::mask(text, token);
}
