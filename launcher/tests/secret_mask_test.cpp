// The token's mask for log lines: every spelling a JSON reply or a TOML file may give it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/secret_mask.h"

namespace {

TEST(SecretMask, EverySpellingOfTheSecretIsMasked) {
    const std::string secret = "Ab3/De6+Gh9=xyz";
    struct Case {
        std::string text, masked;
    };
    const std::vector<Case> cases = {
        {"Ab3/De6+Gh9=xyz", "<token>"},
        {R"({"access_token":"Ab3\/De6\u002bGh9=xyz","user":{"name":"x"}})",
         R"({"access_token":"<token>","user":{"name":"x"}})"},
        {R"("\u0041\u0062\u0033\u002F\u0044\u0065\u0036\u002b\u0047\u0068\u0039\u003d\u0078\u0079\u007A")",
         R"("<token>")"},
        {R"(a Ab3\/De6+Gh9=xyz b Ab3/De6+Gh9\u003Dxyz c)", "a <token> b <token> c"},
        {"Ab3/De6+Gh9=xyzAb3/De6+Gh9=xyz", "<token><token>"},
        // An escaped backslash followed by "u0041" is no escape of "A".
        {R"(\\u0041b3/De6+Gh9=xyz)", R"(\\u0041b3/De6+Gh9=xyz)"},
        {R"(\\\u0041b3/De6+Gh9=xyz)", R"(\\<token>)"},
        {"Ab3/De6+Gh9=xy", "Ab3/De6+Gh9=xy"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(secret_mask::mask(c.text, secret), c.masked) << c.text;
}

TEST(SecretMask, CharactersBeyondAsciiAndTomlEscapes) {
    // A secret holding a quote, a backslash, a tab, \u00e9 and an emoji (beyond the first plane).
    const std::string secret = "a\"b\\c\td\xC3\xA9" "e\xF0\x9F\x98\x80" "f";
    struct Case {
        std::string spelling;
        bool masked;
    };
    const std::vector<Case> cases = {
        {secret, true},
        {R"(a\"b\\c\td\u00e9e\ud83d\ude00f)", true},             // JSON
        {R"(a\"b\\c\u0009d\u00E9e\uD83D\uDE00f)", true},         // JSON, upper-case digits
        {R"(a\"b\\c\td)" "\xC3\xA9" R"(e\U0001F600f)", true},    // TOML's long escape
        {R"(a\"b\\c\td\u00C9e\uD83D\uDE00f)", false},            // another letter
    };
    for (const auto& c : cases) {
        const std::string text = "x=" + c.spelling + ";";
        EXPECT_EQ(secret_mask::mask(text, secret), c.masked ? "x=<token>;" : text) << c.spelling;
    }
    // Halves of a surrogate pair that do not pair up stand for no character.
    EXPECT_EQ(secret_mask::mask(R"(\ud83d)", "\xF0\x9F\x98\x80"), R"(\ud83d)");
    EXPECT_EQ(secret_mask::mask(R"(\ude00\ud83d)", "\xF0\x9F\x98\x80"), R"(\ude00\ud83d)");
}

TEST(SecretMask, AnEmptySecretMasksNothing) {
    EXPECT_EQ(secret_mask::mask(R"({"access_token":""})", ""), R"({"access_token":""})");
}

}  // namespace
