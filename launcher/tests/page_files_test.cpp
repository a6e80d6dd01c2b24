#include <gtest/gtest.h>

#include "main/page_files.h"
#include "test_support.h"

namespace {

TEST(PageFiles, EachKeyAnswersItsFileUnchanged) {
    for (std::string name : {"main.js", "style.css", "avatar.png"}) {
        auto body = page_files::read("/" + name);
        ASSERT_TRUE(body) << name;
        EXPECT_EQ(*body, testing_support::read_file(QUILLAN_SOURCE_DIR "/src/" + name)) << name;
    }
    EXPECT_FALSE(page_files::read("/nothing.html"));
    EXPECT_FALSE(page_files::read("index.html"));
}

// index.html is the source file with the build's download page for phones filled in.
TEST(PageFiles, IndexCarriesTheDownloadPageOfTheBuild) {
    auto body = page_files::read("/index.html");
    ASSERT_TRUE(body);
    std::string source = testing_support::read_file(QUILLAN_SOURCE_DIR "/src/index.html");
    const std::string placeholder = "@QUILLAN_RUSTDESK_DOWNLOAD_PAGE_HTML@";
    const auto at = source.find(placeholder);
    ASSERT_NE(at, std::string::npos);
    source.replace(at, placeholder.size(), QUILLAN_RUSTDESK_DOWNLOAD_PAGE);
    EXPECT_EQ(*body, source);
    EXPECT_NE(body->find("安卓：" QUILLAN_RUSTDESK_DOWNLOAD_PAGE " 下载 universal 版 apk。"), std::string::npos);
}

TEST(PageFiles, MediaTypes) {
    EXPECT_EQ(page_files::mime_type("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(page_files::mime_type("/main.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(page_files::mime_type("/style.css"), "text/css; charset=utf-8");
    EXPECT_EQ(page_files::mime_type("/avatar.png"), "image/png");
}

}  // namespace
