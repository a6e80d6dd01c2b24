// Logging in, taking up a saved login, logging out and the binding check: through the page
// host against the stand-in API server (with its fault switches), and against a server in
// the test for reply shapes the stand-in never gives.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "account/device_identity.h"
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

constexpr const char* kDemoLogin = R"({"username":"  demo ","password":"demo1234"})";

struct AccountLogin : ::testing::Test {
    SimMachine machine;
    fs::path state_file() const { return machine.roaming() / "vorn-remote-launcher" / "state.json"; }
    fs::path local_toml() const { return machine.roaming() / "RustDesk" / "config" / "RustDesk_local.toml"; }
    State stored_state() const { return parse_state(read_file(state_file())).value_or(State{"<unreadable>"}); }
    void give_rustdesk_id(const std::string& id) const {
        write_file(machine.roaming() / "RustDesk" / "config" / "RustDesk.toml", "id = '" + id + "'\n");
    }
};

std::string log_of(const PageHost& host) { return host.invoke("get_log").json().get<std::string>(); }

TEST_F(AccountLogin, LoginThroughThePageHostBindsThisComputerAndStoresTheLogin) {
    give_rustdesk_id("555000111");
    StandInServer server(demo_data());
    point_launcher_at(machine, server.port);
    PageHost host;
    const std::string uuid = account::device_identity().uuid;
    ASSERT_EQ(uuid.size(), 48u);

    auto answer = host.invoke("login", kDemoLogin);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json(), "demo");

    const State state = stored_state();
    EXPECT_EQ(state.username, "demo");
    EXPECT_FALSE(state.token.empty());
    EXPECT_FALSE(state.bound);
    EXPECT_NE(read_file(local_toml()).find(state.token), std::string::npos) << "RustDesk's own login";

    // The server bound this computer, as the login body named it.
    bool bound = false;
    for (const auto& d : server.devices_of("demo"))
        if (d.value("id", "") == "555000111") {
            bound = true;
            EXPECT_EQ(d.value("uuid", ""), uuid);
            EXPECT_EQ(d.value("hostname", ""), "LAB-PC-07");
            EXPECT_EQ(d.value("os", ""), "windows");
        }
    EXPECT_TRUE(bound);

    answer = host.invoke("check_bound");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json(), true);
    EXPECT_TRUE(stored_state().bound);

    const std::string log = log_of(host);
    for (const std::string& line : {
             "本机 RustDesk ID=\"555000111\"，UUID=\"" + uuid + "\"（登录时交给服务器用来绑定）",
             std::string("登录   demo  → 200 OK：{"),
             std::string("\"access_token\":\"<token>\""),
             std::string("已把登录写进 RustDesk_local.toml"),
             "核对归属：本机 ID=\"555000111\" UUID=\"" + uuid + "\" 电脑名=\"lab-pc-07\"，在我的列表里 = true",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find(state.token), std::string::npos) << "the token is never logged";
    EXPECT_EQ(log.find("demo1234"), std::string::npos) << "nor the password";
}

TEST_F(AccountLogin, ProxyVariablesOfTheEnvironmentAreNotUsed) {
    StandInServer server(demo_data());
    point_launcher_at(machine, server.port);
    // A proxy that is not there: a request that went through it would fail.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        setenv(name, "http://127.0.0.1:9", 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    PageHost host;
    auto answer = host.invoke("login", kDemoLogin);
    EXPECT_EQ(answer.status, 200) << answer.body;
}

TEST_F(AccountLogin, RestoreNeedsAConfirmedBindingAndATokenTheServerAccepts) {
    StandInServer server(demo_data());
    point_launcher_at(machine, server.port);
    PageHost host;
    EXPECT_EQ(host.invoke("restore_session").json(), nullptr) << "no saved login";

    ASSERT_EQ(host.invoke("login", kDemoLogin).status, 200);
    EXPECT_EQ(host.invoke("restore_session").json(), nullptr) << "binding not confirmed yet";
    EXPECT_NE(log_of(host).find("上次登录没有带本机 ID/UUID，需要重新登录一次来绑定这台电脑"), std::string::npos);

    ASSERT_EQ(host.invoke("check_bound").json(), true);
    fs::remove(local_toml());
    EXPECT_EQ(host.invoke("restore_session").json(), "demo");
    const State state = stored_state();
    EXPECT_NE(read_file(local_toml()).find(state.token), std::string::npos) << "RustDesk's login written again";

    // The token runs out: nothing restored, nothing changed on disk, the list asks for a login.
    server.expire_tokens("demo");
    const std::string before = read_file(state_file());
    EXPECT_EQ(host.invoke("restore_session").json(), nullptr);
    EXPECT_EQ(host.invoke("list_peers").json(), "登录已过期，请重新登录");
    EXPECT_EQ(host.invoke("check_bound").json(), "服务器返回 401 Unauthorized");
    // A 401 whose body broke off is a 401 all the same.
    server.set_fault({{"mode", "broken_body"}, {"paths", {"/api/user/info"}}});
    EXPECT_EQ(host.invoke("restore_session").json(), nullptr);
    server.set_fault({{"mode", "none"}});
    EXPECT_EQ(read_file(state_file()), before);

    ASSERT_EQ(host.invoke("logout").json(), nullptr);
    EXPECT_EQ(stored_state(), (State{"demo", "", false, 0, false}));
    EXPECT_EQ(read_file(local_toml()).find(state.token), std::string::npos);
    EXPECT_EQ(host.invoke("saved_username").json(), "demo") << "the login form is filled again";
    EXPECT_EQ(host.invoke("restore_session").json(), nullptr);
    EXPECT_EQ(log_of(host).find(state.token), std::string::npos);
}

TEST_F(AccountLogin, LogoutKeepsTheNameAndThePreparationsFields) {
    PageHost host;
    ASSERT_EQ(host.invoke("logout").json(), nullptr);
    EXPECT_EQ(read_file(state_file()), R"({"username":"","token":"","bound":false,"setup":0,"installed_by_us":false})");

    save_state(State{"李雷", "token-123456789", true, 3, true});
    ASSERT_EQ(host.invoke("logout").json(), nullptr);
    EXPECT_EQ(stored_state(), (State{"李雷", "", false, 3, true}));
}

TEST_F(AccountLogin, ARefusedLoginStoresNothing) {
    StandInServer server(demo_data());
    point_launcher_at(machine, server.port);
    PageHost host;
    auto answer = host.invoke("login", R"({"username":"demo","password":"wrong"})");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.json(), "用户名或密码错误");
    EXPECT_FALSE(fs::exists(state_file()));
    EXPECT_FALSE(fs::exists(local_toml()));
    EXPECT_NE(log_of(host).find("登录 demo → 401 Unauthorized：{\"error\":\"用户名或密码错误\"}"), std::string::npos);
}

// Every fault of the server gives each command its own text, and leaves the stored login
// as it was. A slow server runs into the 10-second limit.
TEST_F(AccountLogin, ServerFaultsGiveEachCommandItsText) {
    StandInServer server(demo_data());
    point_launcher_at(machine, server.port);
    PageHost host;
    ASSERT_EQ(host.invoke("login", kDemoLogin).status, 200);
    ASSERT_EQ(host.invoke("check_bound").json(), true);
    const std::string saved = read_file(state_file());

    struct Case {
        json fault;
        std::string login, list_peers, check_bound;
        json restored;
    };
    const Case cases[] = {
        {{{"mode", "drop"}}, "连不上服务器，请检查网络", "连不上服务器，请检查网络", "连不上服务器", nullptr},
        {{{"mode", "non_json"}}, "服务器返回格式不对", "服务器返回格式不对", "服务器返回格式不对", "demo"},
        {{{"mode", "status500"}}, "服务器内部错误", "服务器内部错误", "服务器返回 500 Internal Server Error", nullptr},
        {{{"mode", "status500"}, {"body", "<h1>oops</h1>"}}, "登录失败", "获取电脑列表失败",
         "服务器返回 500 Internal Server Error", nullptr},
        // Texts become numbers: no token, no usable ID, no computer recognised.
        {{{"mode", "wrong_types"}}, "登录失败", "", "", "demo"},
        {{{"mode", "slow"}, {"seconds", 12}}, "连不上服务器，请检查网络", "连不上服务器，请检查网络", "连不上服务器",
         nullptr},
        // The status arrived and the body broke off: the status counts, the body is empty.
        {{{"mode", "broken_body"}}, "服务器返回格式不对", "服务器返回格式不对", "服务器返回格式不对", "demo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        server.set_fault(c.fault);
        const auto started = std::chrono::steady_clock::now();
        // The three calls run at the same time, so a slow server costs one time limit.
        auto login = std::async(std::launch::async, [&] { return host.invoke("login", kDemoLogin); });
        auto peers = std::async(std::launch::async, [&] { return host.invoke("list_peers"); });
        auto bound = std::async(std::launch::async, [&] { return host.invoke("check_bound"); });
        auto restored = std::async(std::launch::async, [&] { return host.invoke("restore_session"); });
        const auto l = login.get(), p = peers.get(), b = bound.get(), r = restored.get();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));

        EXPECT_EQ(l.status, 400);
        EXPECT_EQ(l.json(), c.login);
        if (c.list_peers.empty()) {
            EXPECT_EQ(p.json(), json::array()) << p.body;
        } else {
            EXPECT_EQ(p.status, 400);
            EXPECT_EQ(p.json(), c.list_peers);
        }
        if (c.check_bound.empty()) {
            EXPECT_EQ(b.json(), false) << b.body;
        } else {
            EXPECT_EQ(b.status, 400);
            EXPECT_EQ(b.json(), c.check_bound);
        }
        EXPECT_EQ(r.json(), c.restored);
        EXPECT_EQ(read_file(state_file()), saved);
        server.set_fault({{"mode", "none"}});
    }
    EXPECT_EQ(log_of(host).find(stored_state().token), std::string::npos);
}

TEST_F(AccountLogin, NoServerListeningFailsAfterOnlyTheIdentityLine) {
    point_launcher_at(machine, 1);
    PageHost host;
    auto answer = host.invoke("login", kDemoLogin);
    EXPECT_EQ(answer.json(), "连不上服务器，请检查网络");
    const std::string log = log_of(host);
    EXPECT_NE(log.find("本机 RustDesk ID=\"\"，UUID=\""), std::string::npos) << log;
    EXPECT_EQ(log.find("登录 "), std::string::npos) << log;
    EXPECT_EQ(host.invoke("restore_session").json(), nullptr);
}

// Reply shapes through the real HTTP client, from a server in the test.
struct AccountLoginReplies : AccountLogin {
    CannedServer server;
    void SetUp() override {
        point_launcher_at(machine, server.port);
        logbook::clear();
    }
};

TEST_F(AccountLoginReplies, RequestBodyIsCompactInKeyOrderWithoutAuthorization) {
    server.reply("/api/login", {200, R"({"access_token":"tok-0123456789"})"});
    auto name = runtime::block_on(account::login("  li\xE3\x80\x80", "p\"w\\ 密"));
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "li") << "the trimmed name when the reply has none";

    auto received = server.take_received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].target, "/api/login");
    EXPECT_FALSE(received[0].has_authorization);
    EXPECT_EQ(received[0].content_type, "application/json");
    EXPECT_EQ(received[0].body, R"({"autoLogin":true,"deviceInfo":{"name":"LAB-PC-07","os":"windows","type":"client"},)"
                                R"("id":"","password":"p\"w\\ 密","type":"account","username":"li","uuid":")" +
                                    account::device_identity().uuid + R"("})");
}

TEST_F(AccountLoginReplies, EachReplyShapeGivesItsAnswerAndLogLine) {
    const std::string pad(700, 'x');
    struct Case {
        int status;
        std::string body;
        std::string answer;  // the display name, or the error text
        bool ok;
        std::string logged;  // the log line's text after "登录 li → "
    };
    const Case cases[] = {
        {200, R"({"error":"账号已停用"})", "账号已停用", false, R"(200 OK：{"error":"账号已停用"})"},
        {401, "Unauthorized", "登录失败", false, "401 Unauthorized：Unauthorized"},
        {200, "<html></html>", "服务器返回格式不对", false, "200 OK：<html></html>"},
        {200, R"({"access_token":"","error":"发不出令牌"})", "发不出令牌", false,
         R"(200 OK：{"access_token":"","error":"发不出令牌"})"},
        {200, R"({"access_token":""})", "登录失败", false, R"(200 OK：{"access_token":""})"},
        {200, R"({"access_token":12345678901})", "登录失败", false, R"(200 OK：{"access_token":12345678901})"},
        {200, "[1,2]", "登录失败", false, "200 OK：[1,2]"},
        {599, R"({"error":"维护中"})", "维护中", false, R"(599 <unknown status code>：{"error":"维护中"})"},
        {200, R"({"access_token":"tok-0123456789","echo":"tok-0123456789"})", "li", true,
         R"(200 OK：{"access_token":"<token>","echo":"<token>"})"},
        {200, R"({"access_token":"tok-0123456789","user":{"name":""}})", "", true,
         R"(200 OK：{"access_token":"<token>","user":{"name":""}})"},
        {200, R"({"access_token":"tok-0123456789","user":{"name":7}})", "li", true, ""},
        {200, R"({"access_token":"tok-0123456789","user":"李雷"})", "li", true, ""},
        {200, " {\"access_token\":\"tok-0123456789\",\"user\":{\"name\":\"李雷\"}}\r\n", "李雷", true, ""},
        {200, R"({"access_token":"tok-0123456789","pad":")" + pad + R"("})", "li", true,
         "200 OK：" + text::truncate_text(R"({"access_token":"<token>","pad":")" + pad + R"("})", 600)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const State before{"旧名字", "old-token-123456", true, 3, true};
        save_state(before);
        logbook::clear();
        server.reply("/api/login", {c.status, c.body});

        auto name = runtime::block_on(account::login("li", "pw"));
        ASSERT_EQ(name.ok(), c.ok) << (name ? *name : name.error());
        EXPECT_EQ(name ? *name : name.error(), c.answer);
        const State expected = c.ok ? State{c.answer, "tok-0123456789", false, 3, true} : before;
        EXPECT_EQ(load_state(), expected);
        const std::string log = logbook::joined();
        if (!c.logged.empty()) {
            EXPECT_NE(log.find("登录 li → " + c.logged), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("tok-0123456789"), std::string::npos) << log;
    }
}

TEST_F(AccountLoginReplies, AnUnwritableRustDeskFileDoesNotStopTheLogin) {
    write_file(machine.roaming() / "RustDesk" / "config", "a file where the folder should be");
    server.reply("/api/login", {200, R"({"access_token":"tok-0123456789","user":{"name":"李雷"}})"});
    auto name = runtime::block_on(account::login("li", "pw"));
    ASSERT_TRUE(name) << name.error();
    EXPECT_EQ(*name, "李雷");
    EXPECT_EQ(load_state(), (State{"李雷", "tok-0123456789", false, 0, false}));
    EXPECT_NE(logbook::joined().find("写 RustDesk_local.toml 失败："), std::string::npos) << logbook::joined();
}

TEST(AccountLoginText, QuotedTextsInLogLines) {
    struct Case { std::string text, quoted; };
    const Case cases[] = {
        {"", R"("")"},
        {"118459302", R"("118459302")"},
        {"财务部-电脑", R"("财务部-电脑")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"t\tr\rn\n0" + std::string(1, '\0'), R"("t\tr\rn\n0\0")"},
        {"\x1b\x7f", R"("\u{1b}\u{7f}")"},
        {"e\xCC\x81", R"("e\u{301}")"},              // a combining mark
        {"a\xC2\xA0z\xE2\x80\x8B", R"("a\u{a0}z\u{200b}")"},  // NBSP and a zero-width space
        {"Zs\xE3\x80\x80", R"("Zs\u{3000}")"},
        {"'single' é 😀", R"("'single' é 😀")"},
        {"\xFF", "\"\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(unicode::quote_for_log(c.text), c.quoted) << c.text;
    EXPECT_EQ(unicode::quote_list_for_log({}), "[]");
    EXPECT_EQ(unicode::quote_list_for_log({"a", "b\"c"}), R"(["a", "b\"c"])");
}

}  // namespace
