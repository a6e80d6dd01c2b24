// The computer list and the binding check: the pure steps as tables (reading entries,
// marking this computer, aliases, order), the replies of a server in the test, and the
// whole list through the page host against the stand-in API server.
#include <gtest/gtest.h>

#include "account/binding.h"
#include "account/device_identity.h"
#include "account/peers.h"
#include "account/session.h"
#include "base/state.h"
#include "base/unicode_text.h"
#include "account_test_support.h"
#include "base/runtime.h"
#include "base/log.h"
#include "base/text.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using namespace account_testing;
using account::Peer;

// An entry that peer_from_json refuses leaves no gap, so positions in the result can differ from
// those in `entries`. For example, `[{"id":5},{"id":"100"}]` gives a single peer, at index 0.
std::vector<Peer> peers_of(const json& entries) {
    std::vector<Peer> out;
    for (const auto& e : entries)
        if (auto p = account::peer_from_json(e)) out.push_back(*p);
    return out;
}

// An entry becomes a peer when it is an object whose `id` is a non-empty text. A wrong type in
// another field empties that field and keeps the peer: `"note":3` beside id "2" still gives
// `Peer{"2"}`. Markup and control characters pass through unchanged, so escaping is left to
// whoever shows the text.
TEST(AccountPeers, PeerFromJsonReadsOnlyTextsOfTheRightKind) {
    struct Case { json entry; std::optional<Peer> peer; };
    // Peer is filled in the order id, name, os, note, with `alias` and `local` left at their
    // defaults. `json("1")` is a JSON text holding 1, not an object and not a number, so it is
    // refused like the array and the null.
    const Case cases[] = {
        {json::parse(R"({"id":"1","uuid":"u","note":"n","info":{"device_name":"PC","os":"Win"},"x":[1]})"),
         Peer{"1", "PC", "Win", "n"}},
        {json::parse(R"({"id":"2","info":"PC","note":3})"), Peer{"2"}},
        {json::parse(R"({"id":"3","info":{"device_name":7,"os":null},"note":["x"]})"), Peer{"3"}},
        {json::parse(R"({"id":"<b>\u0001</b>","note":"<script>"})"), Peer{"<b>\x01</b>", "", "", "<script>"}},
        {json::parse(R"({"id":""})"), std::nullopt},
        {json::parse(R"({"id":5})"), std::nullopt},
        {json::parse(R"({"id":null,"info":{"device_name":"PC"}})"), std::nullopt},
        {json::parse(R"({})"), std::nullopt},
        {json("1"), std::nullopt},
        {json::parse("[\"1\"]"), std::nullopt},
        {json(nullptr), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(account::peer_from_json(c.entry), c.peer) << c.entry.dump();
}

// The result is that of finding one matching entry and then marking the peers that carry its ID.
// That is why two entries with ID 100 are both marked, while in the second row the uuid match on
// 200 leaves the later 100 unmarked.
TEST(AccountPeers, LocalMarkPrefersIdOrUuidAnywhereOverTheName) {
    const account::DeviceIdentity me{"100", "dXU="};
    // `local` has one flag per peer that came out of peers_of, not per entry, so it is shorter
    // than the list where an entry was skipped.
    struct Case { std::string entries; std::vector<bool> local; account::DeviceIdentity identity; std::string name; };
    const Case cases[] = {
        {R"([{"id":"100"},{"id":"200"}])", {true, false}, me, "desktop-a1"},
        // One pass tests ID and uuid: the uuid match comes first and wins.
        {R"([{"id":"200","uuid":"dXU="},{"id":"100"}])", {true, false}, me, "desktop-a1"},
        // The name counts only when nothing matches by ID or uuid, and ignores case.
        {R"([{"id":"300","info":{"device_name":"DESKTOP-A1"}},{"id":"100"}])", {false, true}, me, "desktop-a1"},
        {R"([{"id":"300","info":{"device_name":"DESKTOP-A1"}},{"id":"400"}])", {true, false}, me, "desktop-a1"},
        {R"([{"id":"300","info":{"device_name":"DESKTOP-A1"}}])", {false}, me, ""},
        // Two entries with this computer's ID are both local.
        {R"([{"id":"100"},{"id":"100"},{"id":"400"}])", {true, true, false}, me, ""},
        // A skipped entry can be the local one; then no peer is local.
        {R"([{"id":5,"uuid":"dXU="},{"id":"100"}])", {false}, me, ""},
        {R"([{"id":100,"info":{"device_name":"x"}},{"id":"200"}])", {false}, me, ""},
        // Empty values never match.
        {R"([{"id":"","uuid":"","info":{"device_name":""}},{"id":"200","uuid":"","info":{"device_name":""}}])",
         {false}, account::DeviceIdentity{}, ""},
    };
    for (const auto& c : cases) {
        const json entries = json::parse(c.entries);
        auto peers = peers_of(entries);
        // The raw entries go in beside the peers because a skipped entry can still decide the
        // result. With `{"id":5,"uuid":"dXU="}` in front, the uuid matches there first, no peer
        // carries that entry's ID, and the peer "100" stays unmarked although its own ID would
        // match.
        account::mark_local(peers, entries, c.identity, c.name);
        std::vector<bool> local;
        for (const auto& p : peers) local.push_back(p.local);
        EXPECT_EQ(local, c.local) << c.entries;
    }
}

// The search ends at the first book entry with the peer's ID even when that entry has no usable
// alias: null followed by "B" gives an empty alias. A book of the wrong shape counts as one
// without entries.
TEST(AccountPeers, AliasesComeFromTheFirstBookEntryWithTheSameId) {
    // `aliases[0]` is expected for peer "100" and `aliases[1]` for peer "200".
    struct Case { std::string book; std::vector<std::string> aliases; };
    const Case cases[] = {
        {R"({"peers":[{"id":"100","alias":"前台"}],"tags":[]})", {"前台", ""}},
        {R"({"peers":[{"id":"100","alias":"A"},{"id":"100","alias":"B"}]})", {"A", ""}},
        {R"({"peers":[{"id":"100","alias":null},{"id":"100","alias":"B"}]})", {"", ""}},
        {R"({"peers":[{"id":100,"alias":"A"},{"alias":"C"}]})", {"", ""}},
        {R"({"peers":[1,"x",null,{"id":"200","alias":"B"}]})", {"", "B"}},
        {R"({"peers":{"id":"100","alias":"A"}})", {"", ""}},
        {R"([{"id":"100","alias":"A"}])", {"", ""}},
        {"null", {"", ""}},
        {"5", {"", ""}},
    };
    for (const auto& c : cases) {
        // Peer "100" starts with the alias "old", so a row that expects "" shows that merging
        // clears a former alias when the book has none, and doesn't just fill in new ones.
        std::vector<Peer> peers{Peer{"100", "a", "", "", "old"}, Peer{"200"}};
        account::merge_aliases(peers, json::parse(c.book));
        EXPECT_EQ(peers[0].alias, c.aliases[0]) << c.book;
        EXPECT_EQ(peers[1].alias, c.aliases[1]) << c.book;
    }
}

// Peers with equal keys keep the order they came in. In the first row the keys are b, a, a, so 2
// stays ahead of 3 and 1 goes last.
TEST(AccountPeers, SortIsStableByLowerCasedAliasElseName) {
    struct Case { std::vector<Peer> peers; std::vector<std::string> ids; };
    // An alias replaces the name as the key and isn't added to it: "Zed" puts the peer named
    // "alpha" behind "beta". The keys are compared as UTF-8 bytes with no language rules, so
    // changing the comparison would reorder the Chinese names.
    const Case cases[] = {
        {{{"1", "b"}, {"2", "A"}, {"3", "a"}}, {"2", "3", "1"}},
        {{{"1", "alpha", "", "", "Zed"}, {"2", "beta"}}, {"2", "1"}},
        // Neither alias nor name: the empty key comes first, whatever the note.
        {{{"1", "a"}, {"2", "", "", "zzz"}}, {"2", "1"}},
        // Byte order: a prefix first, then ASCII, then é (C3 A9), then Chinese.
        {{{"1", "会议室电脑"}, {"2", "é"}, {"3", "abc"}, {"4", "ab"}, {"5", "前台"}}, {"4", "3", "2", "1", "5"}},
        {{{"1", "ΣΑ"}, {"2", "σα"}, {"3", "ΑΣ"}}, {"3", "1", "2"}},  // ας before σα
    };
    for (const auto& c : cases) {
        // The sort works in place and the table is const, so it gets a copy.
        auto peers = c.peers;
        account::sort_peers(peers);
        std::vector<std::string> ids;
        for (const auto& p : peers) ids.push_back(p.id);
        EXPECT_EQ(ids, c.ids) << c.peers.front().name;
    }
    EXPECT_EQ(account::peer_sort_key(Peer{"1", "alpha", "", "", "Zed"}), "zed");
    EXPECT_EQ(account::peer_sort_key(Peer{"1", "DESKTOP-A1"}), "desktop-a1");
}

TEST(AccountPeers, NamesAreLowerCasedWithTheFullUnicodeMapping) {
    struct Case { std::string text, lower; };
    // Mapping one character at a time wouldn't pass this table. Σ depends on its neighbours: ς at
    // the end of a word, even before a full stop, but σ at the start or in the middle. İ grows
    // from two bytes to three, so the result can be longer than the input.
    const Case cases[] = {
        {"DESKTOP-A1", "desktop-a1"},
        {"ÀÉÎ Ω", "àéî ω"},
        {"İSTANBUL", "i\xCC\x87stanbul"},         // İ becomes i and a combining dot
        {"ΟΔΟΣ", "οδος"}, {"ΣΑ", "σα"}, {"ΑΣ.", "ας."}, {"ΑΣΑ", "ασα"},  // final sigma
        {"ＡＢ", "ａｂ"},
        {"财务部-电脑", "财务部-电脑"},
        {"A\xFF", "a\xFF"},                          // invalid bytes stay as they are
    };
    for (const auto& c : cases) EXPECT_EQ(unicode::lower_case(c.text), c.lower) << c.text;
}

// gtest builds a new fixture object for each test, so files and saved state written through
// `machine` belong to one test.
struct AccountPeersOnMachine : ::testing::Test {
    SimMachine machine;
    fs::path state_file() const { return machine.roaming() / "vorn-remote-launcher" / "state.json"; }
};

// Covers the path from login to the finished list: peers read from the server, this computer
// marked, aliases merged, then the sort on the merged aliases.
TEST_F(AccountPeersOnMachine, ListThroughThePageHostIsSortedWithAliasesAndThisComputer) {
    // Written before the login, so that this computer has an ID by then. It is the ID that the
    // entry marked local carries below.
    write_file(machine.roaming() / "RustDesk" / "config" / "RustDesk.toml", "id = '777000111'\n");
    StandInServer server(demo_data());
    // The port is known once the server object exists, so the launcher's address can't be set
    // earlier, and the login needs it.
    point_launcher_at(machine, server.port);
    PageHost host;
    ASSERT_EQ(host.invoke("login", R"({"username":"demo","password":"demo1234"})").status, 200);

    auto answer = host.invoke("list_peers");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json list = answer.json();
    std::vector<std::string> ids;
    for (const auto& p : list) ids.push_back(p.value("id", ""));
    // Keys: lab-pc-07, lily's macbook air, 会议室电脑, 前台电脑 (alias), 财务部-电脑.
    EXPECT_EQ(ids, (std::vector<std::string>{"777000111", "305118076", "412650991", "209337514", "118459302"}));
    // Indexing a const JSON array past its end is undefined behaviour, so a short list has to stop
    // the test before `list[3]` is read.
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0], json::parse(R"({"id":"777000111","name":"LAB-PC-07","os":"windows","note":"","alias":"",)"
                                   R"("local":true})"));
    // This entry shows that the alias takes part in the sort: by its name, "desktop-7q4m2kd", it
    // would stand before "lab-pc-07" at the front, but by its alias it is fourth.
    EXPECT_EQ(list[3], json::parse(R"({"id":"209337514","name":"DESKTOP-7Q4M2KD","os":"Windows 11 Pro",)"
                                   R"("note":"前台那台，下午五点后关机","alias":"前台电脑","local":false})"));
    // Starts at 1 because `list[0]` is this computer and was compared whole above.
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_EQ(list[i].at("local"), false) << i;

    const std::string log = host.invoke("get_log").json().get<std::string>();
    EXPECT_NE(log.find("获取电脑列表 → 200 OK：{"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /api/ab → 200 OK：{"), std::string::npos) << log;
    // This also fails if no token was saved: searching for an empty text finds it at position 0,
    // which isn't npos.
    EXPECT_EQ(log.find(load_state().token), std::string::npos) << log;
}

// Adds no members; the separate type gives the binding tests a suite name of their own.
struct BindingOnMachine : AccountPeersOnMachine {};

// Checks the two sides of losing a computer: the question to the server is answered with false,
// yet the stored record keeps its earlier `bound`.
TEST_F(BindingOnMachine, AComputerTakenByAnotherAccountIsNoLongerBound) {
    json data = demo_data();
    // The second account has to be in the data before the server is built from it.
    data["accounts"].push_back({{"name", "other"}, {"password", "other-pw"}});
    StandInServer server(data);
    point_launcher_at(machine, server.port);
    PageHost host;
    ASSERT_EQ(host.invoke("login", R"({"username":"demo","password":"demo1234"})").status, 200);
    // This true answer is what sets `bound` in the saved state, which the check after the second
    // login relies on.
    EXPECT_EQ(host.invoke("check_bound").json(), true);

    // Someone logs in to another account from this computer (same uuid).
    const json other = {{"username", "other"}, {"password", "other-pw"}, {"id", ""},
                        {"uuid", account::device_identity().uuid}, {"deviceInfo", {{"name", "LAB-PC-07"}}}};
    // Posted straight to the server and not through the page host, so the launcher's saved login
    // is still that of "demo" when check_bound asks again.
    auto res = server.post("/api/login", other.dump());
    ASSERT_TRUE(res && res->status == 200);

    EXPECT_EQ(host.invoke("check_bound").json(), false);
    EXPECT_TRUE(load_state().bound) << "a false answer changes nothing";
    // With the computer moved to the other account, no entry in demo's list matches this computer
    // by ID, uuid or name.
    for (const auto& p : host.invoke("list_peers").json()) EXPECT_EQ(p.at("local"), false) << p.dump();
}

// A binding confirmed after the login it was asked for has ended is not written over the
// record of the logout (or of the next login).
TEST_F(BindingOnMachine, AConfirmationForALoginThatEndedIsNotStored) {
    StandInServer server(demo_data());
    point_launcher_at(machine, server.port);
    PageHost host;
    ASSERT_EQ(host.invoke("login", R"({"username":"demo","password":"demo1234"})").status, 200);

    // The binding check waits at the server until this test's own request joins it.
    server.set_fault({{"mode", "slow"}, {"seconds", 60}, {"together", 2}, {"paths", {"/api/peers"}}});
    // The thread writes this and the test reads it after `join`, so no lock is needed.
    HttpAnswer answer;
    // The check blocks until its reply arrives, so it needs a thread of its own while the test
    // logs out.
    std::thread check([&] { answer = host.invoke("check_bound"); });
    // Waiting for the request to reach the server fixes the order: the check has begun under the
    // old login before the logout starts. EXPECT is used up to the join because a failed ASSERT
    // would leave the function with the thread still joinable, and its destructor would end the
    // whole program.
    EXPECT_TRUE(eventually([&] { return server.stats()["in_flight"] == 1; }));
    EXPECT_EQ(host.invoke("logout").status, 200);
    // Second of the two requests that `together` asks for; its arrival releases the waiting check.
    // Its own reply doesn't matter. Without it the check would stay held at the server.
    httplib::Client("127.0.0.1", server.port).Get("/api/peers");
    check.join();

    // The caller still gets the server's answer. What is dropped is the write to the saved state,
    // because the login it belonged to is over.
    EXPECT_EQ(answer.json(), true);
    EXPECT_FALSE(load_state().bound);
    EXPECT_TRUE(load_state().token.empty());
}

// Replies of a server in the test, through the real HTTP client.
struct AccountPeersReplies : AccountPeersOnMachine {
    CannedServer server;
    // Distinctive enough that finding it in the log can't be a chance match with other text.
    const std::string token = "secret-token-123";
    void SetUp() override {
        point_launcher_at(machine, server.port);
        // The third value is `bound`. It starts as true here; the tests that watch it being stored
        // save their own state with false first.
        save_state(State{"li", token, true, 3, true});
        // Comes last, so that the log checks in the tests see what their own calls wrote.
        logbook::clear();
    }
};

// A saved token that holds a line break or another control character would write a
// header of its own into the request: it counts as no token.
TEST_F(AccountPeersReplies, ATokenWithControlCharactersIsNeverSent) {
    // Both paths answer with success without looking at the header, so the list call succeeds and
    // both of its requests can be inspected.
    server.reply("/api/peers", {200, R"({"data":[{"id":"1"}]})"});
    server.reply("/api/ab", {200, R"({"data":"{}"})"});
    for (const std::string bad : {"abc\r\nX-Injected: 1", "abc\ndef", "tab\there", "del\x7f", "cr\r"}) {
        SCOPED_TRACE(bad);
        // Saved directly, since the case is about a token that is already in the state when the
        // launcher reads it.
        save_state(State{"li", bad, true, 3, true});
        auto list = runtime::block_on(account::list_peers());
        ASSERT_TRUE(list) << list.error();
        const auto received = server.take_received();
        ASSERT_EQ(received.size(), 2u);
        for (const auto& r : received) {
            EXPECT_TRUE(r.has_authorization);
            // "Bearer " as sent; the server library drops the blank at the end of a header.
            EXPECT_EQ(r.authorization, "Bearer") << r.target;
        }
        EXPECT_EQ(runtime::block_on(account::restore_session()), std::nullopt);
        // The earlier take_received emptied the record, so anything found here would come from
        // restore_session.
        EXPECT_TRUE(server.take_received().empty()) << "restoring a login without a usable token asks nothing";
    }
}

// A reply that is JSON but has no `data` array is an empty list, not an error. On a failure status
// the server's own `error` is passed on if it is a text, and a fixed sentence stands in otherwise;
// 401 has a sentence of its own whatever the server wrote.
TEST_F(AccountPeersReplies, ListRepliesGiveTheListOrTheirText) {
    // By name, "b" would come before "z" and give 2, 1. With the alias "A" from the book, peer 1
    // has the key "a" and moves to the front.
    const std::string two = R"({"data":[{"id":"2","info":{"device_name":"b"}},{"id":"1","info":{"device_name":"z"}}]})";
    struct Case {
        int status;
        std::string body;
        std::string error;              // empty: a list
        std::vector<std::string> ids;
        // The book is asked for after a list that could be read, even an empty one, so a failed
        // list costs one request.
        bool asks_book;
    };
    const Case cases[] = {
        {200, two, "", {"1", "2"}, true},  // the alias "A" sorts 1 first
        {200, R"({"data":[]})", "", {}, true},
        {200, R"({"total":0})", "", {}, true},
        {200, R"({"data":{"id":"1"}})", "", {}, true},
        {200, "[]", "", {}, true},
        {401, R"({"error":"请先登录"})", "登录已过期，请重新登录", {}, false},
        {500, R"({"error":"数据库坏了"})", "数据库坏了", {}, false},
        {500, "<html>oops</html>", "获取电脑列表失败", {}, false},
        {403, R"({"error":5})", "获取电脑列表失败", {}, false},
        {200, "", "服务器返回格式不对", {}, false},
        {200, "{} x", "服务器返回格式不对", {}, false},
    };
    // Stays in place for the whole table. The book is a JSON text inside the reply's JSON, hence
    // the double escaping.
    server.reply("/api/ab", {200, R"({"data":"{\"peers\":[{\"id\":\"1\",\"alias\":\"A\"}]}"})"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.reply("/api/peers", {c.status, c.body});
        auto list = runtime::block_on(account::list_peers());
        ASSERT_EQ(list.ok(), c.error.empty()) << (list ? list->dump() : list.error());
        if (list) {
            std::vector<std::string> ids;
            for (const auto& p : *list) ids.push_back(p.at("id").get<std::string>());
            EXPECT_EQ(ids, c.ids);
        } else {
            EXPECT_EQ(list.error(), c.error);
        }
        auto received = server.take_received();
        // Fatal, because `received[1]` is read below. The order is fixed too: the list first, then
        // the book.
        ASSERT_EQ(received.size(), c.asks_book ? 2u : 1u);
        EXPECT_EQ(received[0].target, "/api/peers?page=1&pageSize=200");
        EXPECT_EQ(received[0].authorization, "Bearer " + token);
        if (c.asks_book) EXPECT_EQ(received[1].target, "/api/ab");
    }
}

// Also shows that a failing address book costs the aliases and not the list: the reason goes to
// the log and the call succeeds.
TEST_F(AccountPeersReplies, LogLinesMaskTheTokenAndCutLongBodies) {
    // Long enough to take the reply past the 1200 at which log bodies are cut.
    const std::string pad(1500, 'p');
    server.reply("/api/peers", {200, R"({"echo":")" + token + R"(","data":[{"id":"1"}],"pad":")" + pad + R"("})"});
    server.reply("/api/ab", {500, R"({"echo":")" + token + R"("})"});
    auto list = runtime::block_on(account::list_peers());
    ASSERT_TRUE(list) << list.error();
    // Compared as text, so the order of the keys counts as well: `id` first and `local` last, not
    // alphabetical.
    EXPECT_EQ(list->dump(), R"([{"id":"1","name":"","os":"","note":"","alias":"","local":false}])");

    const std::string log = logbook::joined();
    // The token is masked before the cut. Masking turns 16 characters into the 7 of `<token>`, so
    // cutting first would leave 9 fewer of the padding characters in the log line.
    const std::string listed = R"({"echo":"<token>","data":[{"id":"1"}],"pad":")" + pad + R"("})";
    EXPECT_NE(log.find("获取电脑列表 → 200 OK：" + text::truncate_text(listed, 1200) + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /api/ab → 500 Internal Server Error：{\"echo\":\"<token>\"}"), std::string::npos) << log;
    EXPECT_NE(log.find("读取自定义名称失败（不影响列表）：读取地址簿失败"), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << log;
}

// An address book nesting `levels` deep: {"peers":[[...]]}.
std::string nested_book(std::size_t levels) {
    // The object is one level and the brackets are the rest: 3 gives `{"peers":[[]]}`. `levels`
    // must be at least 2, since 1 leaves `peers` without a value and 0 wraps around in the
    // unsigned subtraction.
    return R"({"peers":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}
// The same as a JSON text holding it.
std::string quoted(const std::string& text) { return json(text).dump(); }

TEST_F(AccountPeersReplies, AddressBookIsReadFromTextOrObject) {
    // What a caller gets, with `readable` false, when the request succeeded but no book could be
    // made out.
    const json default_book = json::parse(R"({"tags":[],"peers":[]})");
    struct Case { int status; std::string body; std::optional<json> book; std::string error; bool readable = true; };
    // As an object the book shares the 64 levels with the reply around it, so 63 is the deepest
    // that passes; as a text it is parsed by itself and gets all 64. The text "null" is a readable
    // book with the value null, whereas `"data":null` is no book.
    const Case cases[] = {
        {200, R"({"data":"{\"tags\":[],\"peers\":[{\"id\":\"1\"}]}"})", json::parse(R"({"tags":[],"peers":[{"id":"1"}]})"), ""},
        {200, R"({"data":{"peers":[{"id":"2"}],"x":1}})", json::parse(R"({"peers":[{"id":"2"}],"x":1})"), ""},
        {200, R"({"data":" [1,2] "})", json::parse("[1,2]"), ""},
        // Nesting: the book may be 64 levels deep, in its text or as the reply's object.
        {200, R"({"data":)" + quoted(nested_book(64)) + "}", json::parse(nested_book(64)), ""},
        {200, R"({"data":)" + quoted(nested_book(65)) + "}", default_book, "", false},
        {200, R"({"data":)" + nested_book(63) + "}", json::parse(nested_book(63)), ""},
        {200, R"({"data":)" + nested_book(64) + "}", default_book, "", false},
        {200, R"({"data":"null"})", json(nullptr), ""},
        {200, R"({"data":"not json"})", default_book, "", false},
        {200, R"({"data":null})", default_book, "", false},
        {200, R"({"data":3})", default_book, "", false},
        {200, R"({"data":[{"id":"1"}]})", default_book, "", false},
        {200, "{}", default_book, "", false},
        {200, "<html>", default_book, "", false},
        {204, "", default_book, "", false},
        {401, R"({"error":"请先登录"})", std::nullopt, "请先登录"},
        {500, "oops", std::nullopt, "读取地址簿失败"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        logbook::clear();
        server.reply("/api/ab", {c.status, c.body});
        auto book = runtime::block_on(account::fetch_address_book(token));
        ASSERT_EQ(book.ok(), c.book.has_value()) << (book ? book->value.dump() : book.error());
        if (book) {
            EXPECT_EQ(book->value, *c.book);
            EXPECT_EQ(book->readable, c.readable);
        } else {
            EXPECT_EQ(book.error(), c.error);
        }
        auto received = server.take_received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].authorization, "Bearer " + token);
        // The request is logged for failure statuses and unreadable replies too, as each row of
        // the table passes here.
        EXPECT_NE(logbook::joined().find("GET /api/ab → "), std::string::npos);
    }

    // No reply at all: the HTTP client's own text, and no log line.
    point_launcher_at(machine, 1);
    logbook::clear();
    auto book = runtime::block_on(account::fetch_address_book(token));
    ASSERT_FALSE(book);
    EXPECT_FALSE(book.error().empty());
    // fetch_address_book hands on the client's wording, while list_peers below puts its fixed
    // sentence in place of the same failure.
    EXPECT_NE(book.error(), "连不上服务器，请检查网络");
    EXPECT_EQ(logbook::joined(), "");
    auto list = runtime::block_on(account::list_peers());
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "连不上服务器，请检查网络");
}

TEST_F(AccountPeersReplies, DeeplyNestedRepliesAreRefusedWithoutHarm) {
    // Valid JSON, so what gets it refused is its depth and not its syntax. Code that recursed once
    // per level would need 200,000 nested calls.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string peers = R"({"data":[{"id":"1"},{"id":"100200300"}]})";
    const std::string book = R"({"data":{"peers":[{"id":"1","alias":"A"}],"tags":[]}})";
    // Matches the second entry of the list, so a check that can read the reply answers true at the
    // end of this test.
    write_file(machine.roaming() / "RustDesk" / "config" / "RustDesk.toml", "id = '100200300'\n");

    // A list nested that deep is a reply that cannot be read.
    server.reply("/api/peers", {200, R"({"data":[{"id":"1","note":)" + deep + R"(},{"id":"100200300"}]})"});
    server.reply("/api/ab", {200, book});
    auto list = runtime::block_on(account::list_peers());
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "服务器返回格式不对");
    // The check reads the same list reply as list_peers and refuses it with the same text; it
    // doesn't turn an unreadable list into "not bound".
    auto found = runtime::block_on(account::check_bound());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "服务器返回格式不对");

    // So is a book: the list comes without aliases.
    server.reply("/api/peers", {200, peers});
    server.reply("/api/ab", {200, R"({"data":{"peers":[{"id":"1","alias":"A"}],"tags":)" + deep + "}}"});
    list = runtime::block_on(account::list_peers());
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    for (const auto& p : *list) EXPECT_EQ(p.at("alias"), "");
    // Asked for alone, the deep book is a successful call with `readable` false, which is how
    // list_peers can go on without aliases.
    auto read = runtime::block_on(account::fetch_address_book(token));
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->readable);

    // The same replies without the deep part read as usual.
    server.reply("/api/ab", {200, book});
    list = runtime::block_on(account::list_peers());
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(list->at(1).at("alias"), "A");  // after 100200300, whose key is empty
    found = runtime::block_on(account::check_bound());
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(*found);
}

// The same canned server and login as its base, under a suite name of its own.
struct Binding : AccountPeersReplies {};

// A reply with no match, including one whose `data` isn't an array, is a plain false. Failure
// statuses are errors worded from the status line, so the server's own `error` text doesn't
// appear, unlike in list_peers.
TEST_F(Binding, RepliesAndWhatTheyStore) {
    write_file(machine.roaming() / "RustDesk" / "config" / "RustDesk.toml", "id = '100200300'\n");
    // Mixed case on purpose: the log line below shows the name in lower case, and the row with
    // "DESKTOP-A1" matches it.
    setenv("COMPUTERNAME", "desktop-A1", 1);
    const std::string uuid = account::device_identity().uuid;
    struct Case { int status; std::string body; std::optional<bool> found; std::string error; };
    const Case cases[] = {
        {200, R"({"data":[]})", false, ""},
        {200, R"({"total":1})", false, ""},
        {200, R"({"data":{"id":"100200300"}})", false, ""},
        {200, R"({"data":[{"id":100200300},{"id":"9","info":{"device_name":"desktop-b"}}]})", false, ""},
        {200, R"({"data":[{"id":"100200300"}]})", true, ""},
        {200, R"({"data":[1,{"id":"9","uuid":")" + uuid + R"("}]})", true, ""},
        {200, R"({"data":[{"id":"9","info":{"device_name":"DESKTOP-A1"}}]})", true, ""},
        {401, R"({"error":"请先登录"})", std::nullopt, "服务器返回 401 Unauthorized"},
        {500, R"({"error":"x"})", std::nullopt, "服务器返回 500 Internal Server Error"},
        {200, "", std::nullopt, "服务器返回格式不对"},
        {200, "oops", std::nullopt, "服务器返回格式不对"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // `bound` starts as false, so a true that gets stored shows up as a change.
        const State before{"li", token, false, 3, true};
        save_state(before);
        // The raw bytes are kept, so the rows that must store nothing catch a rewritten file even
        // if it would load as an equal state.
        const std::string file_before = read_file(state_file());
        logbook::clear();
        server.reply("/api/peers", {c.status, c.body});

        auto found = runtime::block_on(account::check_bound());
        ASSERT_EQ(found.ok(), c.found.has_value()) << (found ? "answered" : found.error());
        const std::string log = logbook::joined();
        if (found) {
            EXPECT_EQ(*found, *c.found);
            // The line names the three values that were compared and the verdict, enough to see
            // from a log why a computer did or didn't match.
            EXPECT_NE(log.find("核对归属：本机 ID=\"100200300\" UUID=\"" + uuid + "\" 电脑名=\"desktop-a1\"，在我的列表里 = " +
                               (*found ? "true" : "false")),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(found.error(), c.error);
            EXPECT_EQ(log, "") << "no log line on a failure";
        }
        if (found && *found) {
            // A true answer changes `bound` and leaves the login's other values as they were.
            EXPECT_EQ(load_state(), (State{"li", token, true, 3, true}));
        } else {
            EXPECT_EQ(read_file(state_file()), file_before);
        }
        auto received = server.take_received();
        // One request: the check needs no aliases, so it doesn't ask for the address book.
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].target, "/api/peers?page=1&pageSize=200");
        EXPECT_EQ(received[0].authorization, "Bearer " + token);
    }
}

TEST_F(Binding, AnEmptyIdentityNeverMatches) {
    {
        // Lives for this block, so the elevation is over before the check runs.
        Elevated admin;
        // Removes the value behind the uuid, which the log line below then shows as empty. The ID
        // is empty as well, because this test writes no config file for it.
        ASSERT_EQ(run_bin("sim/reg", {"delete", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid", "/f"}).exit_code,
                  0);
    }
    unsetenv("COMPUTERNAME");
    // All three values are empty texts, equal to this computer's own. A plain comparison would
    // call that a match and bind the computer to this account.
    server.reply("/api/peers", {200, R"({"data":[{"id":"","uuid":"","info":{"device_name":""}}]})"});
    auto found = runtime::block_on(account::check_bound());
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found);
    EXPECT_NE(logbook::joined().find("核对归属：本机 ID=\"\" UUID=\"\" 电脑名=\"\"，在我的列表里 = false"), std::string::npos)
        << logbook::joined();

    // No reply at all.
    point_launcher_at(machine, 1);
    found = runtime::block_on(account::check_bound());
    ASSERT_FALSE(found);
    // Shorter than the sentence list_peers gives for the same failure; the two calls word it
    // separately.
    EXPECT_EQ(found.error(), "连不上服务器");
}

}  // namespace
