// Reading the user's proxy from what `reg query` prints for the Internet Settings key, and
// the error chain text of the HTTP client. Tables of the forms that matter; the whole road
// through the reg stand-in is in the download tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "update/download.h"

namespace {

using update::proxy_url_from_reg_output;
using update::reg_value_in_output;

struct ValueCase {
    std::string output;
    std::string name;
    std::optional<std::string> expected;
};

TEST(RegValueInOutput, TakesTheThirdWordOfTheFirstLineNamedExactly) {
    const std::string listing =
        "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
        "    ProxyEnable    REG_DWORD    0x1\r\n"
        "    ProxyServer    REG_SZ    127.0.0.1:7890\r\n"
        "    ProxyOverride    REG_SZ    localhost;127.*;<local>\r\n\r\n";
    const ValueCase cases[] = {
        {listing, "ProxyEnable", "0x1"},
        {listing, "ProxyServer", "127.0.0.1:7890"},
        {listing, "ProxyOverride", "localhost;127.*;<local>"},
        {listing, "proxyserver", std::nullopt},          // the name is compared with its case
        {listing, "Proxy", std::nullopt},                // and its whole length
        {listing, "AutoConfigURL", std::nullopt},
        // Data holding white space is cut at it.
        {"    ProxyServer    REG_SZ    a b\n", "ProxyServer", "a"},
        // A matching line with fewer than three words is passed over.
        {"ProxyServer REG_SZ\n    ProxyServer    REG_SZ    b:1\n", "ProxyServer", "b:1"},
        // Runs of any Unicode white space (tab, no-break space, ideographic space) split words.
        {"\tProxyServer\xC2\xA0REG_SZ\xE3\x80\x80" "c:2  \r\n", "ProxyServer", "c:2"},
        // A carriage return alone is white space inside the line; LF ends lines.
        {"ProxyServer REG_SZ\rd:3", "ProxyServer", "d:3"},
        {"", "ProxyServer", std::nullopt},
        {"ProxyServer", "ProxyServer", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reg_value_in_output(c.output, c.name), c.expected) << c.name << " in " << c.output;
    }
}

std::string listing(const std::string& enable, const std::optional<std::string>& server) {
    std::string out = "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n";
    out += "    ProxyEnable    REG_DWORD    " + enable + "\r\n";
    if (server) out += "    ProxyServer    REG_SZ    " + *server + "\r\n";
    return out + "\r\n";
}

TEST(SystemProxyUrl, ReadsEveryFormOfProxyServer) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"10.0.0.1:8080", "http://10.0.0.1:8080"},
        {"http://10.0.0.1:8080", "http://10.0.0.1:8080"},
        {"socks5://10.0.0.1:1080", "socks5://10.0.0.1:1080"},
        {"http=a:8080;https=b:8443", "http://b:8443"},
        {"https=b:8443;http=a:8080", "http://b:8443"},
        {"https=https://b:8443", "https://b:8443"},
        {"http=a:8080;ftp=c:21", std::nullopt},
        {"socks=s:1080", std::nullopt},
        {"HTTPS=b:8443", std::nullopt},
        {"https=", "http://"},
        {"http=a:8080; https=b:8443", std::nullopt},
    };
    for (const auto& [server, expected] : cases) {
        EXPECT_EQ(proxy_url_from_reg_output(listing("0x1", server)), expected) << server;
    }
}

TEST(SystemProxyUrl, IsNothingUnlessTheProxyIsSwitchedOn) {
    EXPECT_EQ(proxy_url_from_reg_output(listing("0x0", "10.0.0.1:8080")), std::nullopt);
    EXPECT_EQ(proxy_url_from_reg_output(listing("0x01", "10.0.0.1:8080")), std::nullopt);
    EXPECT_EQ(proxy_url_from_reg_output(listing("0x1", std::nullopt)), std::nullopt);
    EXPECT_EQ(proxy_url_from_reg_output("    ProxyServer    REG_SZ    10.0.0.1:8080\r\n"), std::nullopt);
    EXPECT_EQ(proxy_url_from_reg_output(""), std::nullopt);
    // Output that is not UTF-8 is read with its bad bytes replaced, not refused.
    EXPECT_EQ(proxy_url_from_reg_output(listing("0x1", "10.0.0.1:8080") + "\xFF\xFE\r\n"), "http://10.0.0.1:8080");
}

TEST(ErrorChainText, JoinsTheCausesWithArrows) {
    EXPECT_EQ(update::error_chain_text({"A", {}}), "A");
    EXPECT_EQ(update::error_chain_text({"A", {"B", "C"}}), "A → B → C");
}

}  // namespace
