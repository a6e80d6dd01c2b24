#include <gtest/gtest.h>

#include "base/log.h"
#include "base/atomic_file.h"
#include "base/text.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

// Operating-system errors reach the page as the system's message with its code, never as
// a fixed text of the launcher's.
TEST(OsErrorText, IsTheSystemsMessageWithItsCode) {
    EXPECT_EQ(text::os_error_text(std::error_code(ENOENT, std::generic_category())),
              "No such file or directory (os error 2)");
    testing_support::TempDir dir;
    auto missing_folder = atomic_file::write(dir.path / "no-folder" / "file.txt", "x");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error(), "No such file or directory (os error 2)");
    std::filesystem::create_directories(dir.path / "a-folder" / "inside");
    auto onto_folder = atomic_file::write(dir.path / "a-folder", "x");
    ASSERT_FALSE(onto_folder);
    EXPECT_EQ(onto_folder.error(), "Is a directory (os error 21)");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1) << "no temporary file stays";
    auto own = platform::own_executable();
    ASSERT_TRUE(own) << own.error();
    EXPECT_EQ(*own, platform::current_exe());
}

TEST(TruncateText, CountsCharactersNotBytesAndMarksTheCut) {
    struct Case { std::string in; std::size_t limit; std::string out; };
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc…(截断)"},
        {"", 1, ""},
        {"登录失败了吗", 3, "登录失…(截断)"},
        {"登录失", 3, "登录失"},
        {"a😀b", 2, "a😀…(截断)"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::truncate_text(c.in, c.limit), c.out) << c.in;
}

TEST(Base64Encode, PadsTheLastGroup) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(text::base64_encode(in), out);
}

TEST(Utf8Lossy, ReplacesInvalidSequences) {
    EXPECT_EQ(text::utf8_lossy("ok 中文"), "ok 中文");
    EXPECT_EQ(text::utf8_lossy("a\xff" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(text::utf8_lossy("\xE4\xB8"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // cut sequence
    EXPECT_EQ(text::utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(LogEntry, TimeIsRightAlignedInSixColumnsWithOneDecimal) {
    EXPECT_EQ(logbook::format_entry(0.0f, "启动器"), "[+   0.0s] 启动器");
    EXPECT_EQ(logbook::format_entry(2.5f, "x"), "[+   2.5s] x");
    EXPECT_EQ(logbook::format_entry(1234.56f, "x"), "[+1234.6s] x");
    EXPECT_EQ(logbook::format_entry(100000.0f, "x"), "[+100000.0s] x");  // more than six: in full
    EXPECT_EQ(logbook::format_entry(1.0f, "a\nb"), "[+   1.0s] a\nb");
}

TEST(Log, KeepsTheNewest500EntriesAndClears) {
    logbook::clear();
    for (int i = 0; i < 499; ++i) append_log("line " + std::to_string(i));
    append_log("line 499");
    std::string all = logbook::joined();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 499);
    EXPECT_NE(all.find("] line 0\n"), std::string::npos);

    append_log("line 500");
    all = logbook::joined();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 499);
    EXPECT_EQ(all.find("] line 0\n"), std::string::npos);
    EXPECT_TRUE(all.ends_with("] line 500"));

    logbook::clear();
    EXPECT_EQ(logbook::joined(), "");
    append_log("after clear");
    EXPECT_TRUE(logbook::joined().ends_with("s] after clear"));
}

TEST(Log, ManyThreadsLoseNoEntry) {
    logbook::clear();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] { for (int i = 0; i < 50; ++i) append_log("t" + std::to_string(t)); });
    for (auto& th : threads) th.join();
    std::string all = logbook::joined();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 399);
}

}  // namespace
