// Version texts: how they read and which are newer than the launcher's own 0.3.24.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"
#include "update/version.h"

namespace {

TEST(Version, TextsAgainstTheLaunchersOwnVersion) {
    ASSERT_STREQ(settings::APP_VERSION, "0.3.24");
    struct Case {
        std::string text;
        std::vector<std::uint32_t> numbers;
        bool newer;
    };
    const std::vector<Case> cases = {
        {"0.3.24", {0, 3, 24}, false},
        {"0.3.024", {0, 3, 24}, false},
        {"0.3.25", {0, 3, 25}, true},
        {"0.3.3", {0, 3, 3}, false},
        {"0.10", {0, 10}, true},
        {"0.3", {0, 3}, false},
        {"0.3.24.0", {0, 3, 24, 0}, true},
        {"0.3.24.", {0, 3, 24, 0}, true},
        {"0.3.24-beta", {0, 3, 0}, false},
        {"0.4.0-beta", {0, 4, 0}, true},
        {"V0.4.0", {0, 4, 0}, true},
        {"1", {1}, true},
        {"", {0}, false},
        {"+0.+3.+25", {0, 3, 25}, true},
        {"0..3", {0, 0, 3}, false},
        {".", {0, 0}, false},
        {"0.3. 25", {0, 3, 0}, false},
        {"0.3.+", {0, 3, 0}, false},
        {"0.3.-25", {0, 3, 0}, false},
        {"0.4294967295", {0, 4294967295u}, true},
        {"0.4294967296", {0, 0}, false},
        {"0.99999999999999999999", {0, 0}, false},
        {"0.3.0000000000000000025", {0, 3, 25}, true},
        {"\xef\xbc\x90.4", {0, 4}, true},  // a full-width digit is no digit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(update::parse_version(c.text), c.numbers) << "text: " << c.text;
        EXPECT_EQ(update::is_newer_version(c.text), c.newer) << "text: " << c.text;
    }
}

}  // namespace
