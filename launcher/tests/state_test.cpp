/*
 * Checks how the launcher's saved record is parsed, written, updated and used for masking. Parsing
 * is tested on plain strings, while the other tests go through a state.json inside a simulated
 * machine, whose environment decides where the file lives. The update tests rely on a change
 * rewriting the whole record from what is on disk. The last test shows that masking takes its
 * token from the saved state, so each expectation depends on the save before it.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/state.h"
#include "test_support.h"

namespace {

using namespace testing_support;

TEST(StateFile, StrictReadingGivesTheEmptyRecordForAnythingOdd) {
    struct Case { std::string text; bool readable; };
    // The closing brace is left off so that a case can append more fields; the head alone serves
    // as the truncated text.
    const std::string head = R"({"username":"li","token":"t0k3n-abcdef")";
    // Unknown keys pass, even nested ones, but a repeated key does not. The setup number must be a
    // plain integer from 0 to 4294967295: one more is refused, and so is 1e0 although its value is
    // whole.
    const Case cases[] = {
        {head + "}", true},
        {head + R"(,"bound":true,"setup":3,"installed_by_us":true})", true},
        {head + R"(,"setup":4294967295})", true},
        {head + R"(,"older":{"x":[1,2]}})", true},
        {" \r\n\t" + head + "} \r\n", true},
        {head + R"(,"setup":-1})", false},
        {head + R"(,"setup":3.5})", false},
        {head + R"(,"setup":1e0})", false},
        {head + R"(,"setup":"3"})", false},
        {head + R"(,"setup":4294967296})", false},
        {head + R"(,"bound":null})", false},
        {head + R"(,"bound":0})", false},
        {head + R"(,"bound":"true"})", false},
        {head + R"(,"token":"again"})", false},
        {head + "}x", false},
        {"\xEF\xBB\xBF" + head + "}", false},
        {R"({"token":"abc"})", false},
        {R"({"username":"li"})", false},
        {R"({"username":null,"token":"t"})", false},
        {"[]", false}, {"\"x\"", false}, {"null", false}, {"", false}, {head, false},
        {R"({"username":"\xff","token":"t"})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_state(c.text).has_value(), c.readable) << c.text;
}

TEST(StateFile, MissingKeysTakeTheirDefaults) {
    auto s = parse_state(R"({"username":"li","token":"t"})");
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, (State{"li", "t", false, 0, false}));
}

TEST(StateFile, SavesCompactInFieldOrderAndReadsBack) {
    SimMachine machine;
    State s{"李雷 \"Lei\"", "tok\\en\n", true, 3, true};
    save_state(s);  // the launcher's folder does not exist yet: the save creates it
    auto path = machine.roaming() / "vorn-remote-launcher" / "state.json";
    // Quotes, backslash and newline are escaped, while the Chinese characters stay as UTF-8 bytes.
    EXPECT_EQ(read_file(path),
              R"({"username":"李雷 \"Lei\"","token":"tok\\en\n","bound":true,"setup":3,"installed_by_us":true})");
    EXPECT_EQ(load_state(), s);
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST(StateFile, UnknownKeysAreDroppedByTheNextSave) {
    SimMachine machine;
    auto path = machine.roaming() / "vorn-remote-launcher" / "state.json";
    write_file(path, R"({"legacy":1,"username":"a","token":"b"})");
    update_state([](State& s) { s.bound = true; });
    EXPECT_EQ(read_file(path), R"({"username":"a","token":"b","bound":true,"setup":0,"installed_by_us":false})");
}

TEST(StateFile, UnknownFolderReadsEmptyAndSavesNothing) {
    SimMachine machine;
    unsetenv("APPDATA");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    EXPECT_FALSE(state_path());
    save_state(State{"a", "b"});
    EXPECT_EQ(load_state(), State{});
}

// Each update must read, change and write as one step. Otherwise one thread could write back a
// record read before the other's change, and bound or setup would be lost.
TEST(StateFile, ConcurrentWritersEachKeepTheirField) {
    SimMachine machine;
    save_state(State{"a", "b"});
    std::thread t1([] { for (int i = 0; i < 50; ++i) update_state([](State& s) { s.bound = true; }); });
    std::thread t2([] { for (int i = 0; i < 50; ++i) update_state([](State& s) { s.setup = 3; }); });
    t1.join();
    t2.join();
    EXPECT_EQ(load_state(), (State{"a", "b", true, 3, false}));
}

TEST(RedactToken, MasksTokensOfNineBytesOrMore) {
    SimMachine machine;
    EXPECT_EQ(redact_token("no state file"), "no state file");
    save_state(State{"u", "12345678"});
    EXPECT_EQ(redact_token("x12345678x"), "x12345678x");
    save_state(State{"u", "123456789"});
    // Nine bytes is the shortest token masked. Two tokens standing back to back give two marks.
    EXPECT_EQ(redact_token("123456789 a 123456789123456789"), "<token> a <token><token>");
}

}  // namespace
