// The access token never shows in the log, also when servers write it with JSON escapes: the
// stand-in API server hands out tokens spelled with escapes, then echoes the saved token in
// other spellings, and the log (login line, computer list, diagnostic report) is read
// through the page host, as the page reads it.
#include <gtest/gtest.h>

#include <memory>

#include "base/state.h"
#include "account_test_support.h"
#include "test_support.h"

namespace {

using namespace account_testing;
using namespace testing_support;

constexpr const char* kDemoLogin = R"({"username":"demo","password":"demo1234"})";

// `text` with its JSON escapes read, from left to right (the tokens here are ASCII, so a
// \u escape is one character).
std::string resolve_escapes(const std::string& text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\' || at + 1 >= text.size()) {
            out += text[at];
            continue;
        }
        const char kind = text[++at];
        const std::string digits = kind == 'u' ? text.substr(at + 1, 4) : "";
        if (digits.size() == 4 && digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
            out += static_cast<char>(std::stoi(digits, nullptr, 16));
            at += 4;
        } else {
            out += kind == 'n' ? '\n' : kind == 't' ? '\t' : kind;
        }
    }
    return out;
}

// The token as a JSON string in other spellings: every character as a \u escape (digits
// upper and lower case by turns), and "/" as "\/".
std::string echo_of(const std::string& token) {
    std::string all = "\"", slashes = "\"";
    for (std::size_t i = 0; i < token.size(); ++i) {
        char escape[8];
        std::snprintf(escape, sizeof escape, i % 2 ? "\\u%04X" : "\\u%04x", static_cast<unsigned char>(token[i]));
        all += escape;
        slashes += token[i] == '/' ? std::string("\\/") : std::string(1, token[i]);
    }
    return R"({"escaped":)" + all + R"(","slashes":)" + slashes + R"(","plain":")" + token + "\"}";
}

struct TokenLog : ::testing::Test {
    TokenLog() {
        point_launcher_at(machine, server.port);
        page = std::make_unique<PageHost>();
    }
    std::string log() const { return page->invoke("get_log").json().get<std::string>(); }

    SimMachine machine;
    StandInServer server{demo_data()};
    std::unique_ptr<PageHost> page;
};

TEST_F(TokenLog, AnEscapedTokenShowsInNoSpellingInTheLogOrTheReport) {
    for (const char* format : {"base64", "jwt", "hex"}) {
        SCOPED_TRACE(format);
        server.set_fault({{"token_format", format}, {"escaped_tokens", true}});
        page->invoke("clear_log");
        ASSERT_EQ(page->invoke("login", kDemoLogin).status, 200);
        const std::string token = load_state().token;
        ASSERT_GE(token.size(), 40u);
        // The token stored is the one the server issued: it opens the account.
        ASSERT_EQ(page->invoke("list_peers").status, 200);
        const std::string after_login = log();
        EXPECT_NE(after_login.find(R"("access_token":"<token>")"), std::string::npos) << after_login;

        // The server's replies now carry the saved token in other spellings too.
        server.set_fault({{"mode", "status"}, {"status", 200}, {"body", echo_of(token)}});
        ASSERT_EQ(page->invoke("list_peers").status, 200);
        ASSERT_EQ(page->invoke("diagnose").status, 200);
        const std::string all = log();
        EXPECT_NE(all.find(R"({"escaped":"<token>","slashes":"<token>","plain":"<token>"})"), std::string::npos)
            << all;
        EXPECT_EQ(all.find(token), std::string::npos) << all;
        EXPECT_EQ(resolve_escapes(all).find(token), std::string::npos) << all;
    }
}

}  // namespace
