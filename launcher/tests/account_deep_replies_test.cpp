// Replies nested far deeper than any server writes them, from the stand-in API server through
// the page host: the launcher answers them as replies it cannot read and keeps running (a
// value nested that deep would overflow a thread's stack when written out or copied), while
// a book with some nesting of its own still travels back whole.
#include <gtest/gtest.h>

#include <memory>

#include "base/state.h"
#include "account_test_support.h"
#include "test_support.h"

namespace {

using namespace account_testing;
using namespace testing_support;

constexpr const char* kDemoLogin = R"({"username":"demo","password":"demo1234"})";
constexpr const char* kRename = R"({"id":"118459302","alias":"财务"})";

// An array nested `levels` deep: [[[...]]].
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// An object nested `levels` deep, each level with a key and a value beside it:
// {"k":1,"v":{"k":2,"v":{...}}}.
json nested_object(int levels) {
    json value = "bottom";
    for (int i = levels; i >= 1; --i) value = json{{"k", i}, {"v", std::move(value)}};
    return value;
}

struct DeepReplies : ::testing::Test {
    DeepReplies() {
        point_launcher_at(machine, server.port);
        page = std::make_unique<PageHost>();
    }

    const PageHost& host() const { return *page; }
    std::string stored_book() const { return server.stored()["address_books"]["demo"].get<std::string>(); }
    // The host still answers a command that needs no server.
    void expect_host_alive() const { EXPECT_EQ(host().invoke("saved_username").status, 200); }

    SimMachine machine;
    StandInServer server{demo_data()};
    std::unique_ptr<PageHost> page;
};

TEST_F(DeepReplies, ADeepAddressBookIsNotRenamedAndTheServerKeepsItsBook) {
    ASSERT_EQ(host().invoke("login", kDemoLogin).status, 200);
    const std::string before = stored_book();
    struct Case {
        std::string what;
        json fault;
    };
    std::vector<Case> cases;
    for (std::size_t levels : {100000u, 10000u}) {
        const std::string deep = nested(levels);
        const std::string book = R"({"peers":[{"id":"118459302","alias":"旧"}],"tags":[],"x":)" + deep + "}";
        cases.push_back({"the book's text nesting " + std::to_string(levels) + " levels",
                         {{"patch", {{{"op", "replace"}, {"path", "/data"}, {"value", book}}}}}});
        cases.push_back({"the reply nesting " + std::to_string(levels) + " levels",
                         {{"mode", "status"}, {"status", 200}, {"body", R"({"data":)" + book + "}"}}});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.fault["methods"] = {"GET"};
        c.fault["paths"] = {"/api/ab"};
        server.set_fault(c.fault);
        const auto answer = host().invoke("rename_peer", kRename);
        EXPECT_EQ(answer.status, 400) << answer.body.substr(0, 200);
        EXPECT_EQ(answer.json(), "地址簿格式不对");
        EXPECT_EQ(stored_book(), before);
        // The list only reads aliases: it comes without them.
        const auto listed = host().invoke("list_peers");
        ASSERT_EQ(listed.status, 200) << listed.body.substr(0, 200);
        for (const auto& p : listed.json()) EXPECT_EQ(p.value("alias", "?"), "");
        expect_host_alive();
    }
}

TEST_F(DeepReplies, ABookWithNestingOfItsOwnIsRenamedAndPostedBackWhole) {
    ASSERT_EQ(host().invoke("login", kDemoLogin).status, 200);
    // Keys the launcher does not know, nested 20 levels, in the book and in an entry.
    const json book = {{"peers", {{{"id", "118459302"}, {"alias", "旧"}, {"extra", nested_object(20)}}}},
                       {"tags", {"家"}},
                       {"layout", nested_object(20)},
                       {"grid", json::parse(nested(20))}};
    server.set_fault({{"methods", {"GET"}},
                      {"paths", {"/api/ab"}},
                      {"patch", {{{"op", "replace"}, {"path", "/data"}, {"value", book.dump()}}}}});
    const auto answer = host().invoke("rename_peer", kRename);
    ASSERT_EQ(answer.status, 200) << answer.body;
    json expected = book;
    expected["peers"][0]["alias"] = "财务";
    EXPECT_EQ(json::parse(stored_book()), expected);
}

TEST_F(DeepReplies, DeepRepliesToTheOtherRequestsAreRepliesThatCannotBeRead) {
    ASSERT_EQ(host().invoke("login", kDemoLogin).status, 200);
    const State logged_in = load_state();
    for (std::size_t levels : {100000u, 10000u}) {
        const std::string deep = nested(levels);
        struct Case {
            std::string path;
            std::string body;  // answered with status 200
            std::string command;
            std::string args;
        };
        const std::vector<Case> cases = {
            {"/api/login", deep, "login", kDemoLogin},
            {"/api/login", R"({"access_token":"0123456789abcdef","x":)" + deep + "}", "login", kDemoLogin},
            {"/api/peers", deep, "list_peers", "{}"},
            {"/api/peers", R"({"data":[{"id":"118459302","x":)" + deep + "}]}", "list_peers", "{}"},
            {"/api/peers", R"({"data":)" + deep + "}", "check_bound", "{}"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command + " at " + std::to_string(levels) + " levels: " + c.body.substr(0, 40));
            server.set_fault({{"mode", "status"}, {"status", 200}, {"paths", {c.path}}, {"body", c.body}});
            const auto answer = host().invoke(c.command, c.args);
            EXPECT_EQ(answer.status, 400) << answer.body.substr(0, 200);
            EXPECT_EQ(answer.json(), "服务器返回格式不对");
            // A login that fails stores nothing.
            EXPECT_EQ(load_state(), logged_in);
            expect_host_alive();
        }
    }
}

}  // namespace
