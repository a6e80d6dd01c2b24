#include "account/device_identity.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/unicode_text.h"
#include "base/files.h"
#include "base/text.h"
#include "deploy/rustdesk_config.h"
#include "deploy/rustdesk_find.h"
#include "platform/platform.h"

namespace account {

namespace fs = std::filesystem;

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string_view strip(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return s;
}

// Unicode white space as UTF-8 sequences, for splitting reg's output into words.
std::size_t white_space_length(std::string_view s, std::size_t i) {
    static constexpr std::string_view multi[] = {
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
        "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    const char c = s[i];
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    for (auto w : multi)
        if (s.substr(i, w.size()) == w) return w.size();
    return 0;
}

std::optional<std::string> read_utf8(const fs::path& p) {
    auto t = files::read_whole(p);
    if (!t || text::utf8_lossy(*t) != *t) return std::nullopt;
    return t;
}

}  // namespace

std::string uuid_from_reg_output(const std::string& output) {
    const std::string s = text::utf8_lossy(output);
    std::string last, word;
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t w = white_space_length(s, i)) {
            if (!word.empty()) last = std::move(word);
            word.clear();
            i += w;
        } else {
            word += s[i++];
        }
    }
    if (!word.empty()) last = std::move(word);
    return last.size() > 31 ? text::base64_encode(last) : std::string();
}

std::string id_from_rustdesk_toml(const std::string& content) {
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.starts_with("id = ")) continue;
        std::string_view v = unicode::trim_unicode_space(std::string_view(line).substr(5));
        v = strip(strip(v, '\''), '"');
        return all_digits(v) ? std::string(v) : std::string();
    }
    return {};
}

std::vector<fs::path> id_config_candidates() {
    std::vector<fs::path> paths;
    paths.push_back(files::env_folder_or("SystemRoot", "C:\\Windows") / "ServiceProfiles" / "LocalService" / "AppData" / "Roaming" / "RustDesk" /
                    "config" / "RustDesk2.toml");
    if (auto roaming = platform::known_folder(platform::KnownFolder::RoamingAppData))
        paths.push_back(*roaming / "RustDesk" / "config" / "RustDesk2.toml");
    return paths;
}

std::string computer_name() {
    return files::env_text("COMPUTERNAME").value_or("");
}

DeviceIdentity device_identity() {
    DeviceIdentity identity;
    auto reg = platform::run_captured("reg", {"query", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid"});
    if (reg) identity.uuid = uuid_from_reg_output(reg->out);

    auto files = id_config_candidates();
    for (auto& f : files) deploy::set_rustdesk_toml_name(f);
    if (!deploy::find_installed_rustdesk()) std::reverse(files.begin(), files.end());
    for (const auto& f : files) {
        auto content = read_utf8(f);
        if (!content) continue;
        identity.id = id_from_rustdesk_toml(*content);
        if (!identity.id.empty()) return identity;
    }

    auto exe = deploy::installed_rustdesk_or_error();
    if (!exe) return identity;
    auto run = platform::run_captured(platform::path_to_utf8(*exe), {"--get-id"});
    if (!run) return identity;
    const std::string out = text::utf8_lossy(run->out);
    std::string first = out.substr(0, out.find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    std::string_view id = unicode::trim_unicode_space(first);
    if (all_digits(id)) identity.id = std::string(id);
    return identity;
}

}  // namespace account
