// Renaming a computer: the edit of the address book and the body posted back, and renames
// through the page test host against the stand-in API server, read back from the server's
// stored book and from the next list_peers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/rename.h"
#include "base/state.h"
#include "api_server_process.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using testing_support::ApiServerProcess;
using testing_support::PageHost;
using testing_support::SimMachine;
using testing_support::write_file;

// `n` counts copies, not bytes: 40 copies of a Chinese character are 120 bytes in UTF-8, which is
// how the length test tells a limit on characters from one on bytes. Zero or less gives an empty
// text.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// ---- the book edit and the posted body ---------------------------------------------------------

TEST(AccountRename, EditsOneEntryAndPostsTheWholeBookSorted) {
    // `posted` has two uses: the book's text when the edit succeeds and the error text when it is
    // refused.
    struct Case {
        const char* name;
        std::string book;  // as read
        std::string id, alias;
        std::string posted;  // the book's text in the body, or the error
    };
    // The keys are in alphabetical order because the posted text is compared character by
    // character. An added entry carries these empty fields, while an entry already in the book
    // isn't filled up with them.
    const std::string added_9 = R"({"alias":"n","hostname":"","id":"9","platform":"","tags":[],"username":""})";
    // The date keys leave the entries that aren't renamed too, as entry "2" of the first row
    // shows. A null book or a `peers` of the wrong type is replaced by a new array, but a book of
    // another type is refused, since there is no object to put the entry in.
    const std::vector<Case> cases = {
        {"the entry gets the alias, keeps its other keys; dates leave every entry",
         R"({"tags":["t"],"peers":[{"id":"1","alias":"old","hash":"h","created_at":"x","updated_at":"y"},)"
         R"({"id":"2","created_at":"z","tags":["a"]}],"extra":{"k":1}})",
         "1", "新",
         R"({"extra":{"k":1},"peers":[{"alias":"新","hash":"h","id":"1"},{"id":"2","tags":["a"]}],"tags":["t"]})"},
        {"a computer not in the book gets a new entry at the end", R"({"tags":[],"peers":[{"id":"1","alias":"a"}]})",
         "9", "n", R"({"peers":[{"alias":"a","id":"1"},)" + added_9 + R"(],"tags":[]})"},
        {"only the first of two entries with the id", R"({"peers":[{"id":"9"},{"id":"9","alias":"b"}]})", "9", "n",
         R"({"peers":[{"alias":"n","id":"9"},{"alias":"b","id":"9"}]})"},
        {"a number id or another letter case does not match", R"({"peers":[{"id":9},{"id":"ab"},7]})", "AB", "n",
         R"({"peers":[{"id":9},{"id":"ab"},7,{"alias":"n","hostname":"","id":"AB","platform":"","tags":[],"username":""}]})"},
        {"a book without peers", R"({"tags":["x"]})", "9", "n", R"({"peers":[)" + added_9 + R"(],"tags":["x"]})"},
        {"peers that is not an array", R"({"peers":{"id":"9"}})", "9", "n", R"({"peers":[)" + added_9 + "]}"},
        {"a null book", "null", "9", "n", R"({"peers":[)" + added_9 + "]}"},
        {"an empty alias is stored", R"({"peers":[{"id":"9","alias":"a"}]})", "9", "", R"({"peers":[{"alias":"","id":"9"}]})"},
        {"an array book", "[1,2]", "9", "n", "地址簿格式不对"},
        {"a number book", "3", "9", "n", "地址簿格式不对"},
        {"a text book", R"("x")", "9", "n", "地址簿格式不对"},
        {"a boolean book", "true", "9", "n", "地址簿格式不对"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto edited = account::book_with_alias(json::parse(c.book), c.id, c.alias);
        // A row that should have succeeded fails here as well, because its error text can't equal
        // the JSON in `posted`.
        if (!edited) {
            EXPECT_EQ(edited.error(), c.posted);
            continue;
        }
        // `posted` is wrapped in an object and dumped again, which escapes it a second time: the
        // body's `data` is a text holding JSON, not a nested object.
        EXPECT_EQ(account::book_post_body(*edited), (json{{"data", c.posted}}.dump()));
    }
    // The body as it goes out: one key, the book as an escaped JSON text.
    EXPECT_EQ(account::book_post_body(json::parse(R"({"peers":[{"id":"1","alias":"a\"b"}]})")),
              R"({"data":"{\"peers\":[{\"alias\":\"a\\\"b\",\"id\":\"1\"}]}"})");
}

// ---- renames through the page ------------------------------------------------------------------

class AccountRenameE2E : public ::testing::Test {
protected:
    // The order matters: the data file must exist before the server starts from it, the settings
    // need the port the server got, and the login needs the running server.
    void SetUp() override {
        // Books are stored as JSON texts. Carol's is valid JSON but an array, so the edit refuses
        // it. Dave's alias alone is 1100 * 1024 = 1,126,400 characters, so his book can be read
        // and edited but not posted back.
        const json data = {
            {"accounts",
             {{{"name", "alice"}, {"password", "secret-1"}, {"display_name", "爱丽丝"}},
              {{"name", "carol"}, {"password", "secret-3"}},
              {{"name", "dave"}, {"password", "secret-4"}}}},
            {"devices",
             {{{"id", "100200300"}, {"hostname", "ALICE-PC"}, {"os", "Windows 10 Pro"}, {"account", "alice"}},
              {{"id", "100200301"}, {"hostname", "ALICE-LAPTOP"}, {"os", "Windows 11 Pro"}, {"account", "alice"}}}},
            {"address_books",
             {{"alice", json{{"tags", {"家"}},
                             {"peers", {{{"id", "100200300"}, {"alias", "前台电脑"}, {"hash", "h1"},
                                         {"created_at", "2024-01-01"}, {"updated_at", "2024-02-01"}}}},
                             {"extra", {{"k", 1}}}}
                           .dump()},
              {"carol", "[1,2]"},
              // Posted back, this book is more than the server takes in one request.
              {"dave", json{{"peers", {{{"id", "1"}, {"alias", std::string(1100 * 1024, 'a')}}}}}.dump()}}},
        };
        write_file(machine.root / "api-data.json", data.dump());
        server = std::make_unique<ApiServerProcess>(machine.root / "api-data.json");
        // After a fatal failure in SetUp gtest skips the test body, so no rename runs without a
        // server.
        ASSERT_GT(server->port, 0);
        write_file(machine.root / ".sim" / "settings.json", json{{"api_base", server->base()}}.dump());
        // This is alice's token, not her name; later calls use it to read her book.
        alice = log_in("alice", "secret-1");
    }

    // Logs in at the server directly and saves the result as the launcher's state, so the page
    // host acts for this account from the next call on. It replaces whichever login was saved
    // before.
    std::string log_in(const std::string& name, const std::string& password) const {
        const std::string token = server->login(name, password);
        EXPECT_FALSE(token.empty());
        save_state({name, token});
        return token;
    }

    testing_support::HttpAnswer rename(const std::string& id, const std::string& alias) const {
        // Building the arguments with `dump` escapes tabs and quotes in the alias, so they reach
        // the launcher as part of the name.
        return host.invoke("rename_peer", json{{"id", id}, {"alias", alias}}.dump());
    }

    // The alias the server's book holds for the computer.
    json stored_alias(const std::string& id) const {
        // Reads with alice's token, so it answers for her book whoever is logged in to the
        // launcher.
        const json book = server->stored_book(alice);
        for (const auto& entry : book["peers"])
            if (entry.value("id", "") == id) return entry.value("alias", json());
        // Null means there is no such entry, and an entry without an `alias` gives null too. Both
        // differ from a stored empty alias, which is "".
        return nullptr;
    }

    // Members are destroyed in reverse order, so the page host and the server process are gone
    // before the machine whose folder holds their files.
    SimMachine machine;
    std::unique_ptr<ApiServerProcess> server;
    std::string alice;
    // Built before SetUp runs, and so before the settings file with the server's address is
    // written.
    PageHost host;
};

TEST_F(AccountRenameE2E, AliasIsStoredOnTheServerAndListed) {
    // Blanks at both ends go, including the full-width space U+3000, and success is answered with
    // null.
    ASSERT_EQ(rename("100200300", "  财务\u3000").json(), nullptr);
    // This computer isn't in alice's book yet, so the rename adds an entry. The tab and quotes
    // inside the name stay.
    const auto answer = rename("100200301", "Tab\t\"q\"");
    ASSERT_EQ(answer.status, 200) << answer.body;

    // The whole book came back sorted and compact: the other keys stay, the dates are gone.
    const json expected = json::parse(
        R"({"extra":{"k":1},"peers":[{"alias":"财务","hash":"h1","id":"100200300"},)"
        R"({"alias":"Tab\t\"q\"","hostname":"","id":"100200301","platform":"","tags":[],"username":""}],"tags":["家"]})");
    // Compared as text, which also checks the sorted keys and the compact form that parsing would
    // hide.
    EXPECT_EQ(server->stored_book_text(alice), expected.dump());

    const auto listed = host.invoke("list_peers");
    ASSERT_EQ(listed.status, 200) << listed.body;
    // Keyed by ID, because the new aliases also change the order of the list.
    std::map<std::string, std::string> aliases;
    for (const auto& p : listed.json()) aliases[p["id"]] = p["alias"];
    EXPECT_EQ(aliases["100200300"], "财务");
    EXPECT_EQ(aliases["100200301"], "Tab\t\"q\"");

    const std::string log = host.invoke("get_log").json().get<std::string>();
    EXPECT_NE(log.find("改名 100200300 → \"财务\"：POST /api/ab → 200 OK {}"), std::string::npos) << log;
    // The alias is logged as an escaped JSON text, so a tab or a line break in a name can't split
    // or distort the log line.
    EXPECT_NE(log.find(R"(改名 100200301 → "Tab\t\"q\""：POST /api/ab → 200 OK {})"), std::string::npos) << log;
    EXPECT_EQ(log.find(alice), std::string::npos);
}

// The limit applies after trimming: 40 characters with blanks around them are accepted, while 41
// are refused and not cut short.
TEST_F(AccountRenameE2E, AliasIsTrimmedAndLimitedToFortyCharacters) {
    struct Case {
        std::string alias;
        // The rows build on each other, as they rename the same computer. The refused 41-character
        // name expects the 40 characters of the row before it, so moving a row changes what this
        // must hold.
        std::string stored;  // what the book holds afterwards
        std::string error;
    };
    const std::vector<Case> cases = {
        {repeat("名", 40), repeat("名", 40), ""},
        {" \t\u3000" + repeat("字", 40) + "\u3000 \n", repeat("字", 40), ""},
        {repeat("长", 41), repeat("字", 40), "名字太长了，请控制在 40 个字以内"},
        {"\u3000 前台 \u3000", "前台", ""},
        {"a b", "a b", ""},
        {" \t\u3000 ", "", ""},
        {"x", "x", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alias);
        const auto answer = rename("100200300", c.alias);
        if (c.error.empty()) {
            EXPECT_EQ(answer.status, 200) << answer.body;
        } else {
            EXPECT_EQ(answer.status, 400);
            EXPECT_EQ(answer.json(), c.error);
        }
        EXPECT_EQ(stored_alias("100200300"), c.stored);
    }
}

TEST_F(AccountRenameE2E, FailuresLeaveTheStoredBookAsItWas) {
    struct Case {
        const char* name;
        std::string account, password;
        json faults;
        bool expire;
        json answer;  // null for success, else the error text
        // For a rename that reached the book even though its reply was damaged; the comparison
        // with the earlier text is skipped then.
        bool saved = false;  // the posted book took effect
    };
    // Limiting a fault to GET or POST picks the step that breaks: reading the book before the edit
    // or posting it afterwards.
    const json reading_book = {{"paths", {"/api/ab"}}, {"methods", {"GET"}}};
    const json writing_book = {{"paths", {"/api/ab"}}, {"methods", {"POST"}}};
    // `where` is taken by value, so adding the mode leaves the two shared descriptions unchanged.
    const auto fault = [](std::string mode, json where) {
        where["mode"] = std::move(mode);
        return where;
    };
    // Once the book is posted, the success status decides: a reply body that isn't JSON or breaks
    // off still answers null. The same damage while reading the book stops the rename, because
    // editing an unread book would overwrite the stored one.
    const std::vector<Case> cases = {
        {"a book that is not an object", "carol", "secret-3", {{"mode", "none"}}, false, "地址簿格式不对"},
        {"a book reply that is not JSON", "alice", "secret-1", fault("non_json", reading_book), false, "地址簿格式不对"},
        {"a book reply whose body broke off", "alice", "secret-1", fault("broken_body", reading_book), false,
         "地址簿格式不对"},
        {"the server refuses the posted book", "dave", "secret-4", {{"mode", "none"}}, false, "请求太大"},
        {"a reply that is not JSON still counts as saved", "alice", "secret-1", fault("non_json", writing_book), false,
         nullptr},
        {"a saved book whose reply broke off after its status", "alice", "secret-1",
         fault("broken_body", writing_book), false, nullptr, true},
        {"an expired login", "alice", "secret-1", {{"mode", "none"}}, true, "登录已过期，请重新登录"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = log_in(c.account, c.password);
        // Taken before the fault is set and the tokens expire, since either could spoil this read.
        const std::string before = server->stored_book_text(token);
        server->set_faults(c.faults);
        if (c.expire) server->request("POST", "/__expire_tokens", json{{"account", c.account}}.dump());

        const auto answer = rename("100200300", "新名字");
        // The page gets 400 for these failures whatever the server's status was, including the 413
        // for dave's book; the text tells them apart.
        EXPECT_EQ(answer.status, c.answer.is_null() ? 200 : 400) << answer.body;
        EXPECT_EQ(answer.json(), c.answer);

        // Removed before the book is read back, because a fault on GET would hit this test's own
        // reading too.
        server->set_faults({{"mode", "none"}});
        // The expired token can't read the book any more, so that row needs a new login to look at
        // it.
        const std::string reader = c.expire ? server->login(c.account, c.password) : token;
        if (!c.saved) EXPECT_EQ(server->stored_book_text(reader), before);
    }
    const std::string log = host.invoke("get_log").json().get<std::string>();
    // The server's real status and error text are kept in the log, although the page was given
    // 400.
    EXPECT_NE(log.find("改名 100200300 → \"新名字\"：POST /api/ab → 413 Payload Too Large {\"error\":\"请求太大\"}"),
              std::string::npos)
        << log;
}

}  // namespace
