// The launcher against the stand-in API server's rough replies, as real servers and proxies
// give them: a declared character set other than UTF-8, a 2xx answer holding only an error,
// a plain-text 401, a login without a usable token, tokens that are not hexadecimal, the
// address book's data in other shapes, reading the book failing while writing it works, and
// a body long enough to be cut in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "base/state.h"
#include "account_test_support.h"
#include "test_support.h"

namespace {

using namespace account_testing;
using namespace testing_support;

constexpr const char* kDemoLogin = R"({"username":"demo","password":"demo1234"})";

struct RoughReplies : ::testing::Test {
    RoughReplies() {
        point_launcher_at(machine, server.port);
        page = std::make_unique<PageHost>();
    }

    std::string log() const { return host().invoke("get_log").json().get<std::string>(); }
    const PageHost& host() const { return *page; }
    std::string stored_book() const { return server.stored()["address_books"]["demo"].get<std::string>(); }

    SimMachine machine;
    StandInServer server{demo_data()};
    std::unique_ptr<PageHost> page;
};

TEST_F(RoughReplies, NamesArriveInTheCharacterSetTheReplyDeclares) {
    ASSERT_EQ(host().invoke("login", kDemoLogin).status, 200);
    server.set_fault({{"paths", {"/api/peers"}}, {"charset", "GBK"}});
    const auto answer = host().invoke("list_peers");
    ASSERT_EQ(answer.status, 200) << answer.body;
    std::vector<std::string> names;
    for (const auto& p : answer.json()) names.push_back(p.value("name", ""));
    EXPECT_NE(std::find(names.begin(), names.end(), "财务部-电脑"), names.end()) << answer.body;
    EXPECT_NE(log().find("\"device_name\":\"财务部-电脑\""), std::string::npos);
}

TEST_F(RoughReplies, LoginRepliesWithoutAUsableTokenGiveTheirText) {
    struct Case {
        std::string what;
        json fault;
        int status;      // of the command's answer
        json answer;     // the display name, or the error text
    };
    const std::vector<Case> cases = {
        {"200 with only an error", {{"mode", "status"}, {"status", 200}, {"body", R"({"error":"账号已停用"})"}}, 400,
         "账号已停用"},
        {"401 as plain text", {{"mode", "status"}, {"status", 401}}, 400, "登录失败"},
        {"an empty token", {{"patch", {{{"op", "replace"}, {"path", "/access_token"}, {"value", ""}}}}}, 400, "登录失败"},
        {"no token", {{"patch", {{{"op", "remove"}, {"path", "/access_token"}}}}}, 400, "登录失败"},
        {"a user name that is not a text", {{"patch", {{{"op", "replace"}, {"path", "/user/name"}, {"value", 42}}}}},
         200, "demo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json fault = c.fault;
        fault["paths"] = {"/api/login"};
        server.set_fault(fault);
        const auto answer = host().invoke("login", R"({"username":" demo ","password":"demo1234"})");
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_EQ(answer.json(), c.answer);
    }
}

TEST_F(RoughReplies, TokensThatAreNotHexadecimalAreSentAsIssued) {
    for (const char* format : {"jwt", "base64"}) {
        SCOPED_TRACE(format);
        server.set_fault({{"token_format", format}});
        ASSERT_EQ(host().invoke("login", kDemoLogin).status, 200);
        const std::string token = load_state().token;
        EXPECT_NE(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        const auto answer = host().invoke("list_peers");
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_GE(answer.json().size(), 4u);
        EXPECT_EQ(log().find(token), std::string::npos);
    }
}

TEST_F(RoughReplies, RenameReadsTheBookInEveryShapeTheServerGivesIt) {
    ASSERT_EQ(host().invoke("login", kDemoLogin).status, 200);
    const std::string entry =
        R"({"alias":"财务","hostname":"","id":"118459302","platform":"","tags":[],"username":""})";
    struct Case {
        std::string what;
        json data;          // the reply's "data"
        json answer;        // null: renamed
        std::string posted; // the book the server holds afterwards ("" : unchanged)
    };
    const std::vector<Case> cases = {
        {"an object", json{{"peers", {{{"id", "118459302"}, {"alias", "旧"}}}}, {"tags", {"家"}}}, nullptr,
         R"({"peers":[{"alias":"财务","id":"118459302"}],"tags":["家"]})"},
        {"a text holding null", "null", nullptr, R"({"peers":[)" + entry + "]}"},
        // A book that cannot be read is not replaced by one holding a single entry.
        {"null", nullptr, "地址簿格式不对", ""},
        {"an array", json::array(), "地址簿格式不对", ""},
        {"a text holding an array", "[1]", "地址簿格式不对", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = stored_book();
        server.set_fault({{"methods", {"GET"}},
                          {"paths", {"/api/ab"}},
                          {"patch", {{{"op", "replace"}, {"path", "/data"}, {"value", c.data}}}}});
        const auto answer = host().invoke("rename_peer", R"({"id":"118459302","alias":"财务"})");
        EXPECT_EQ(answer.status, c.answer.is_null() ? 200 : 400) << answer.body;
        EXPECT_EQ(answer.json(), c.answer);
        EXPECT_EQ(stored_book(), c.posted.empty() ? before : c.posted);
    }
}

TEST_F(RoughReplies, ReadingTheBookFailingWhileWritingWorksChangesNothing) {
    ASSERT_EQ(host().invoke("login", kDemoLogin).status, 200);
    const std::string before = stored_book();
    server.set_fault({{"mode", "status"}, {"status", 500}, {"methods", {"GET"}}, {"paths", {"/api/ab"}}});
    const auto answer = host().invoke("rename_peer", R"({"id":"118459302","alias":"财务"})");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.json(), "服务器内部错误");
    EXPECT_EQ(stored_book(), before);

    // The list still comes, without aliases, and says why.
    const auto listed = host().invoke("list_peers");
    ASSERT_EQ(listed.status, 200) << listed.body;
    for (const auto& p : listed.json()) EXPECT_EQ(p.value("alias", "?"), "");
    EXPECT_NE(log().find("读取自定义名称失败（不影响列表）：服务器内部错误"), std::string::npos);
}

TEST_F(RoughReplies, LongListReplyIsCutInTheLogAfter1200Characters) {
    ASSERT_EQ(host().invoke("login", kDemoLogin).status, 200);
    server.set_fault({{"paths", {"/api/peers"}}, {"pad", 1500}});
    ASSERT_EQ(host().invoke("list_peers").status, 200);

    httplib::Client client("127.0.0.1", server.port);
    auto res = client.Get("/api/peers?page=1&pageSize=200", {{"Authorization", "Bearer " + load_state().token}});
    ASSERT_TRUE(res);
    // The first 1200 characters (not bytes) of the body, then the cut mark.
    std::size_t at = 0;
    for (int chars = 0; chars < 1200; ++chars) {
        do ++at;
        while (at < res->body.size() && (static_cast<unsigned char>(res->body[at]) & 0xC0) == 0x80);
    }
    const std::string line = "获取电脑列表 → 200 OK：" + res->body.substr(0, at) + "…(截断)\n";
    EXPECT_NE(log().find(line), std::string::npos) << log();
}

}  // namespace
