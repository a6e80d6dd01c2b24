#include <gtest/gtest.h>

#include "main/page_files.h"
#include "test_support.h"

namespace {

TEST(PageFiles, EachKeyAnswersItsFileUnchanged) {
    for (std::string name : {"index.html", "main.js", "style.css", "avatar.png"}) {
        auto body = page_files::read("/" + name);
        ASSERT_TRUE(body) << name;
        EXPECT_EQ(*body, testing_support::read_file(QUILLAN_SOURCE_DIR "/src/" + name)) << name;
    }
    EXPECT_FALSE(page_files::read("/nothing.html"));
    EXPECT_FALSE(page_files::read("index.html"));
}

TEST(PageFiles, MediaTypes) {
    EXPECT_EQ(page_files::mime_type("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(page_files::mime_type("/main.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(page_files::mime_type("/style.css"), "text/css; charset=utf-8");
    EXPECT_EQ(page_files::mime_type("/avatar.png"), "image/png");
}

}  // namespace
