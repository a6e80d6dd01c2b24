// The stand-in group API server, driven over real sockets: logins and the binding of the
// computer that logs in, bearer tokens and their expiry, the address book kept as text
// across a restart, and the fault switches a test turns on while the server runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <chrono>
#include <functional>
#include <regex>
#include <future>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "api_server_process.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

const char* const kServer = QUILLAN_BIN_DIR "/sim/quillan-api-server";

// Alice owns one computer and holds a token that has run out; Bob has no computer yet.
json test_data() {
    return {
        {"accounts", {{{"name", "alice"}, {"password", "secret-1"}, {"display_name", "爱丽丝"}},
                      {{"name", "bob"}, {"password", "secret-2"}}}},
        {"tokens", {{{"token", "old-token"}, {"account", "alice"}, {"expires", 1000}}}},
        {"devices", {{{"id", "100200300"}, {"uuid", "dXVpZC1vbmU="}, {"hostname", "ALICE-PC"},
                      {"os", "Windows 10 Pro"}, {"note", "前台"}, {"account", "alice"}}}},
        {"address_books", {{"alice", R"({"tags":[],"peers":[{"id":"100200300","alias":"前台电脑"}]})"}}},
    };
}

// The server as its own process on a free port, ended at the end of the test.
struct ServerProcess : testing_support::ApiServerProcess {
    using ApiServerProcess::ApiServerProcess;

    httplib::Result get(const std::string& path, const std::string& token, time_t timeout = 10) const {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(timeout, 0);
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        return client.Get(path.c_str(), headers);
    }
    httplib::Result post(const std::string& path, const std::string& body, const std::string& token = "") const {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10, 0);
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        return client.Post(path.c_str(), headers, body, "application/json");
    }
    // Logs in the way the launcher does and gives the token ("" when the login failed).
    std::string login(const std::string& user, const std::string& password, const std::string& id,
                      const std::string& uuid) const {
        json body = {{"autoLogin", true},
                     {"deviceInfo", {{"name", "LAB-PC-07"}, {"os", "windows"}, {"type", "client"}}},
                     {"id", id},
                     {"password", password},
                     {"type", "account"},
                     {"username", user},
                     {"uuid", uuid}};
        auto res = post("/api/login", body.dump());
        if (!res || res->status != 200) return "";
        return json::parse(res->body).value("access_token", "");
    }
    // The ids of the computers listed under the token's account.
    std::vector<std::string> peer_ids(const std::string& token) const {
        auto res = get("/api/peers?page=1&pageSize=200", token);
        std::vector<std::string> ids;
        if (!res || res->status != 200) return ids;
        const json list = json::parse(res->body);
        for (const auto& p : list.at("data")) ids.push_back(p.at("id"));
        return ids;
    }

};

json parse(const httplib::Result& res) {
    return res ? json::parse(res->body, nullptr, false) : json(json::value_t::discarded);
}

struct ApiServer : ::testing::Test {
    ApiServer() { write_file(data, test_data().dump(2)); }
    json stored() const { return json::parse(read_file(data)); }

    TempDir dir;
    fs::path data = dir.path / "api-data.json";
};

TEST_F(ApiServer, LoginBindsTheComputerAndTokensOpenTheAccountUntilTheyExpire) {
    ServerProcess server(data);

    struct Refused { std::string body; int status; std::string error; };
    for (const auto& r : std::vector<Refused>{
             {R"({"username":"alice","password":"wrong"})", 401, "用户名或密码错误"},
             {R"({"username":"nobody","password":"secret-1"})", 401, "用户名或密码错误"},
             {R"({"username":"alice"})", 400, "请求格式不对"},
             {"<html>", 400, "请求格式不对"}}) {
        auto res = server.post("/api/login", r.body);
        ASSERT_TRUE(res) << r.body;
        EXPECT_EQ(res->status, r.status) << r.body;
        EXPECT_EQ(parse(res).value("error", ""), r.error) << r.body;
    }

    auto res = server.post("/api/login", R"({"username":"alice","password":"secret-1","id":"555000111",)"
                                         R"("uuid":"bmV3LXV1aWQ=","deviceInfo":{"name":"LAB-PC-07","os":"windows"}})");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    json login = parse(res);
    const std::string alice = login.value("access_token", "");
    ASSERT_FALSE(alice.empty());
    EXPECT_EQ(login["user"]["name"], "alice");

    // The computer that logged in is now listed under Alice, with what it reported.
    auto peers = parse(server.get("/api/peers?page=1&pageSize=200", alice));
    ASSERT_EQ(peers["data"].size(), 2u);
    EXPECT_EQ(peers["data"][0]["note"], "前台");
    EXPECT_EQ(peers["data"][1], (json{{"id", "555000111"}, {"uuid", "bmV3LXV1aWQ="}, {"note", ""},
                                      {"user", "alice"}, {"user_name", "爱丽丝"},
                                      {"info", {{"device_name", "LAB-PC-07"}, {"os", "windows"}, {"username", ""}}}}));
    EXPECT_EQ(stored()["devices"][1]["account"], "alice");

    // Bob logs in from the same computer, known only by its uuid: it moves to Bob.
    const std::string bob = server.login("bob", "secret-2", "", "bmV3LXV1aWQ=");
    ASSERT_FALSE(bob.empty());
    EXPECT_EQ(server.peer_ids(alice), std::vector<std::string>{"100200300"});
    EXPECT_EQ(server.peer_ids(bob), std::vector<std::string>{"555000111"});

    struct Check { std::string token; int status; };
    for (const auto& c : std::vector<Check>{{alice, 200}, {bob, 200}, {"old-token", 401}, {"no-such-token", 401}, {"", 401}}) {
        auto info = server.get("/api/user/info", c.token);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->status, c.status) << c.token;
        if (c.status == 401) {
            EXPECT_TRUE(parse(info)["error"].is_string()) << c.token;
        }
    }

    auto expired = server.post("/__expire_tokens", R"({"account":"alice"})");
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 200);
    for (const char* path : {"/api/user/info", "/api/peers?page=1&pageSize=200", "/api/ab"}) {
        auto after = server.get(path, alice);
        ASSERT_TRUE(after);
        EXPECT_EQ(after->status, 401) << path;
        EXPECT_EQ(parse(after)["error"], "登录已过期，请重新登录") << path;
    }
    EXPECT_EQ(server.get("/api/user/info", bob)->status, 200);
}

TEST_F(ApiServer, AddressBookIsKeptAsTheTextPostedAcrossARestart) {
    std::string token;
    const std::string book = R"({"peers":[{"alias":"财务 电脑","id":"100200300","tags":[]}], "tags":["办公室"]})";
    {
        ServerProcess server(data);
        token = server.login("alice", "secret-1", "100200300", "");
        ASSERT_FALSE(token.empty());
        EXPECT_EQ(parse(server.get("/api/ab", token))["data"], test_data()["address_books"]["alice"]);

        auto posted = server.post("/api/ab", json{{"data", book}}.dump(), token);
        ASSERT_TRUE(posted);
        EXPECT_EQ(posted->status, 200);

        struct Bad { std::string body; std::string error; };
        for (const auto& b : std::vector<Bad>{{"not json", "请求格式不对"},
                                              {R"({"data":{"peers":[]}})", "请求格式不对"},
                                              {R"({"data":"[1,2]"})", "地址簿内容不对"},
                                              {R"({"data":"{\"peers\":"})", "地址簿内容不对"}}) {
            auto res = server.post("/api/ab", b.body, token);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 400) << b.body;
            EXPECT_EQ(parse(res).value("error", ""), b.error) << b.body;
        }
        EXPECT_EQ(server.post("/api/ab", json{{"data", "{}"}}.dump())->status, 401);
    }
    // The file holds the book as a text, and a new server answers it with the same token.
    EXPECT_EQ(stored()["address_books"]["alice"], book);
    ServerProcess again(data);
    auto res = again.get("/api/ab", token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(parse(res)["data"], book);
}

TEST_F(ApiServer, FaultSwitchesChangeTheAnswersWhileTheServerRuns) {
    ServerProcess server(data);
    const std::string token = server.login("alice", "secret-1", "", "");
    ASSERT_FALSE(token.empty());
    const std::string peers = "/api/peers?page=1&pageSize=200";

    auto set = [&](const json& faults) {
        auto res = server.post("/__faults", faults.dump());
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
    };
    struct Case {
        std::string mode;
        std::function<void(const httplib::Result&)> check;
    };
    const std::vector<Case> cases{
        {"drop", [](const httplib::Result& res) { EXPECT_FALSE(res); }},
        {"non_json",
         [](const httplib::Result& res) {
             ASSERT_TRUE(res);
             EXPECT_EQ(res->status, 200);
             EXPECT_TRUE(parse(res).is_discarded()) << res->body;
         }},
        {"status500",
         [](const httplib::Result& res) {
             ASSERT_TRUE(res);
             EXPECT_EQ(res->status, 500);
             EXPECT_TRUE(parse(res)["error"].is_string()) << res->body;
         }},
        {"wrong_types",
         [](const httplib::Result& res) {
             ASSERT_TRUE(res);
             EXPECT_EQ(res->status, 200);
             json body = parse(res);
             ASSERT_TRUE(body["data"].is_array()) << res->body;
             ASSERT_EQ(body["data"].size(), 1u);
             EXPECT_TRUE(body["total"].is_string());
             EXPECT_EQ(body["data"][0]["id"], 100200300);
             EXPECT_TRUE(body["data"][0]["note"].is_number());
             EXPECT_TRUE(body["data"][0]["info"]["device_name"].is_number());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        set({{"mode", c.mode}, {"paths", {"/api/peers"}}});
        c.check(server.get(peers, token));
        // Only the named path misbehaves.
        EXPECT_EQ(server.get("/api/user/info", token)->status, 200);
    }

    // The switch is a file next to the data file; written by hand, it counts at once.
    write_file(data.string() + ".faults", R"({"mode":"status500","body":"upstream gone"})");
    auto res = server.get("/api/ab", token);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, "upstream gone");

    EXPECT_EQ(server.post("/__faults", R"({"mode":"sideways"})")->status, 400);
    set({{"mode", "none"}});
    EXPECT_EQ(server.peer_ids(token), std::vector<std::string>{"100200300"});
}

// The raw bytes of one HTTP/1.1 exchange, read until the server closes the connection.
std::string raw_exchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return got;
}

TEST_F(ApiServer, BrokenBodySendsTheStatusAndHalfTheAnnouncedBody) {
    ServerProcess server(data);
    const std::string token = server.login("alice", "secret-1", "", "");
    ASSERT_FALSE(token.empty());
    auto res = server.post("/__faults", R"({"mode":"broken_body","paths":["/api/ab"],"methods":["GET"]})");
    ASSERT_EQ(res->status, 200) << res->body;

    const std::string got = raw_exchange(server.port, "GET /api/ab HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                                          token + "\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
    const auto head_end = got.find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << got;
    const auto length_at = got.find("Content-Length: ");
    ASSERT_LT(length_at, head_end) << got;
    const std::size_t announced = std::stoul(got.substr(length_at + 16));
    const std::size_t sent = got.size() - head_end - 4;
    EXPECT_GT(announced, 0u);
    EXPECT_EQ(sent, announced / 2) << got;

    // Only the reading of the book breaks; its writing and other paths answer whole.
    EXPECT_EQ(server.get("/api/user/info", token)->status, 200);
    auto posted = server.post("/api/ab", json{{"data", R"({"tags":[],"peers":[]})"}}.dump(), token);
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 200);
    EXPECT_EQ(server.post("/__faults", R"({"mode":"none","methods":["PUT"]})")->status, 400);
}

TEST_F(ApiServer, SlowAnswerComesAfterTheDelayOnAConnectionKeptOpen) {
    ServerProcess server(data);
    const std::string token = server.login("alice", "secret-1", "", "");
    ASSERT_FALSE(token.empty());
    // Longer than the server library's own 5-second read and write time limits.
    ASSERT_EQ(server.post("/__faults", R"({"mode":"slow","seconds":6,"paths":["/api/user/info"]})")->status, 200);

    auto impatient = std::async(std::launch::async, [&] { return server.get("/api/user/info", token, 2); });
    auto patient = std::async(std::launch::async, [&] { return server.get("/api/user/info", token, 60); });
    EXPECT_FALSE(impatient.get());
    auto res = patient.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(parse(res)["name"], "alice");
}

// One request on a plain socket: everything the server sent until it closed the connection,
// and how long that took.
struct RawAnswer {
    std::string bytes;
    double seconds = 0;
};
RawAnswer raw_get(int port, const std::string& path, const std::string& token) {
    RawAnswer answer;
    const auto started = std::chrono::steady_clock::now();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return answer;
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                "\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.bytes.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    answer.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return answer;
}

TEST_F(ApiServer, SwitchesApplyPerMethodAndPathInOrder) {
    ServerProcess server(data);
    const std::string token = server.login("alice", "secret-1", "", "");
    ASSERT_FALSE(token.empty());
    // Reading the book fails while writing it works; the first switch that applies decides.
    const json faults = {{"switches",
                          {{{"mode", "status"}, {"status", 500}, {"methods", {"GET"}}, {"paths", {"/api/ab"}}},
                           {{"mode", "drop"}, {"paths", {"/api/ab", "/api/user/info"}}}}}};
    auto set = server.post("/__faults", faults.dump());
    ASSERT_TRUE(set);
    ASSERT_EQ(set->status, 200) << set->body;
    EXPECT_EQ(parse(server.get("/__faults", ""))["switches"].size(), 2u);

    auto read = server.get("/api/ab", token);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 500);
    EXPECT_EQ(read->body, R"({"error":"服务器内部错误"})");
    EXPECT_FALSE(server.post("/api/ab", json{{"data", "{}"}}.dump(), token));
    EXPECT_FALSE(server.get("/api/user/info", token));
    EXPECT_EQ(server.get("/api/peers?page=1&pageSize=200", token)->status, 200);

    for (const auto& bad : {json{{"mode", "status"}}, json{{"mode", "status"}, {"status", 99}},
                            json{{"methods", {"PUT"}}}, json{{"charset", "NO-SUCH-SET"}},
                            json{{"patch", {{"op", "add"}}}, {"switches", 1}}, json{{"token_format", "octal"}}}) {
        EXPECT_EQ(server.post("/__faults", bad.dump())->status, 400) << bad.dump();
    }
}

TEST_F(ApiServer, StatusAnswersAsServersAndProxiesGiveThem) {
    ServerProcess server(data);
    const std::string token = server.login("alice", "secret-1", "", "");
    ASSERT_FALSE(token.empty());
    struct Case {
        json faults;
        int status;
        std::string body;
        std::string content_type;
    };
    const std::string json_type = "application/json; charset=utf-8";
    const std::vector<Case> cases{
        {{{"mode", "status"}, {"status", 400}}, 400, R"({"error":"请求格式不对"})", json_type},
        {{{"mode", "status"}, {"status", 403}}, 403, R"({"error":"没有权限"})", json_type},
        {{{"mode", "status"}, {"status", 404}}, 404, R"({"error":"找不到这个地址"})", json_type},
        {{{"mode", "status"}, {"status", 401}}, 401, "Unauthorized", "text/plain; charset=utf-8"},
        {{{"mode", "status"}, {"status", 200}}, 200, R"({"error":"操作失败"})", json_type},
        {{{"mode", "status"}, {"status", 502}, {"body", "<html>Bad Gateway</html>"}, {"content_type", "text/html"}},
         502, "<html>Bad Gateway</html>", "text/html"},
    };
    for (const auto& c : cases) {
        server.set_faults(c.faults);
        auto res = server.get("/api/user/info", token);
        ASSERT_TRUE(res) << c.faults.dump();
        EXPECT_EQ(res->status, c.status) << c.faults.dump();
        EXPECT_EQ(res->body, c.body) << c.faults.dump();
        EXPECT_EQ(res->get_header_value("Content-Type"), c.content_type) << c.faults.dump();
    }
}

TEST_F(ApiServer, ShapedAnswersKeepTheRequestsEffect) {
    ServerProcess server(data);
    const std::string token = server.login("alice", "secret-1", "", "");
    ASSERT_FALSE(token.empty());
    const std::string login = R"({"username":"alice","password":"secret-1"})";
    auto login_with = [&](const json& patch) {
        server.set_faults({{"paths", {"/api/login"}}, {"patch", patch}});
        return parse(server.post("/api/login", login));
    };
    // An empty token, no token, a user name that is not a text.
    EXPECT_EQ(login_with({{{"op", "replace"}, {"path", "/access_token"}, {"value", ""}}})["access_token"], "");
    EXPECT_FALSE(login_with({{{"op", "remove"}, {"path", "/access_token"}}}).contains("access_token"));
    EXPECT_EQ(login_with({{{"op", "replace"}, {"path", "/user/name"}, {"value", 42}}})["user"]["name"], 42);

    // The address book's data as an object, null, an array.
    for (const json& value : {json{{"tags", json::array()}, {"peers", json::array()}}, json(nullptr), json::array()}) {
        server.set_faults({{"methods", {"GET"}}, {"paths", {"/api/ab"}},
                           {"patch", {{{"op", "replace"}, {"path", "/data"}, {"value", value}}}}});
        EXPECT_EQ(parse(server.get("/api/ab", token)), (json{{"data", value}}));
    }

    // A long answer: "padding" of so many characters; and the same answer in GBK.
    server.set_faults({{"paths", {"/api/user/info"}}, {"pad", 700}});
    json padded = parse(server.get("/api/user/info", token));
    EXPECT_EQ(padded["name"], "alice");
    std::string expected;
    for (int i = 0; i < 700; ++i) expected += "字";
    EXPECT_EQ(padded["padding"], expected);

    server.set_faults({{"paths", {"/api/user/info"}}, {"charset", "GBK"}});
    auto gbk = server.get("/api/user/info", token);
    ASSERT_TRUE(gbk);
    EXPECT_EQ(gbk->get_header_value("Content-Type"), "application/json; charset=GBK");
    EXPECT_NE(gbk->body.find("\"display_name\":\"\xB0\xAE\xC0\xF6\xCB\xBF\""), std::string::npos) << gbk->body;

    // The logins took effect all along: each one stored its token (the expired one of the
    // test data is forgotten at the first).
    EXPECT_EQ(stored()["tokens"].size(), 4u);
}

TEST_F(ApiServer, BodiesThatBreakOffOrStallAfterTheStatusLine) {
    ServerProcess server(data);
    const std::string token = server.login("alice", "secret-1", "", "");
    ASSERT_FALSE(token.empty());
    const std::string whole = server.get("/api/user/info", token)->body;

    server.set_faults({{"mode", "truncate"}, {"bytes", 10}, {"paths", {"/api/user/info"}}});
    RawAnswer cut = raw_get(server.port, "/api/user/info", token);
    EXPECT_TRUE(cut.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << cut.bytes;
    EXPECT_NE(cut.bytes.find("Content-Length: " + std::to_string(whole.size()) + "\r\n"), std::string::npos) << cut.bytes;
    EXPECT_TRUE(cut.bytes.ends_with("\r\n\r\n" + whole.substr(0, 10))) << cut.bytes;
    EXPECT_LT(cut.seconds, 2);

    server.set_faults({{"mode", "stall"}, {"seconds", 2}, {"paths", {"/api/user/info"}}});
    RawAnswer stalled = raw_get(server.port, "/api/user/info", token);
    EXPECT_TRUE(stalled.bytes.starts_with("HTTP/1.1 200 OK\r\n")) << stalled.bytes;
    EXPECT_TRUE(stalled.bytes.ends_with("\r\n\r\n" + whole.substr(0, whole.size() / 2))) << stalled.bytes;
    EXPECT_GE(stalled.seconds, 2);
}

TEST_F(ApiServer, AuthorizationIsComparedExactlyAndPagesHold200) {
    ServerProcess server(data);
    const std::string token = server.login("alice", "secret-1", "", "");
    ASSERT_FALSE(token.empty());
    struct Case { std::string header; int status; std::string error; };
    for (const auto& c : std::vector<Case>{{"Bearer " + token, 200, ""},
                                           {"bearer " + token, 401, "请先登录"},
                                           {"Bearer", 401, "请先登录"},
                                           {"Bearer ", 401, "请先登录"},
                                           {token, 401, "请先登录"},
                                           {"Bearer  " + token, 401, "登录已过期，请重新登录"},
                                           {"Bearer " + token.substr(1), 401, "登录已过期，请重新登录"}}) {
        httplib::Client client("127.0.0.1", server.port);
        auto res = client.Get("/api/user/info", {{"Authorization", c.header}});
        ASSERT_TRUE(res) << c.header;
        EXPECT_EQ(res->status, c.status) << "[" << c.header << "]";
        if (c.status != 200) EXPECT_EQ(parse(res)["error"], c.error) << "[" << c.header << "]";
    }
    for (const char* path : {"/api/peers?page=1&pageSize=10", "/api/peers?page=1", "/api/peers?pageSize=200",
                             "/api/peers?page=0&pageSize=200", "/api/peers?page=1&pageSize=200x", "/api/peers"}) {
        auto res = server.get(path, token);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 400) << path;
        EXPECT_EQ(parse(res)["error"], "分页参数不对（page 从 1 起，pageSize 只能是 200）") << path;
    }
    EXPECT_EQ(server.get("/api/peers?page=1&pageSize=200", token)->status, 200);
}

TEST_F(ApiServer, TokensThatAreNotHexadecimalWorkAsTheirOwn) {
    ServerProcess server(data);
    struct Case { std::string format; std::string pattern; };
    for (const auto& c : std::vector<Case>{{"base64", R"([A-Za-z0-9+/]{43}=)"},
                                           {"jwt", R"(eyJ[A-Za-z0-9_-]+\.eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]{43})"},
                                           {"hex", R"([0-9a-f]{64})"}}) {
        server.set_faults({{"token_format", c.format}});
        const std::string token = server.login("alice", "secret-1", "", "");
        EXPECT_TRUE(std::regex_match(token, std::regex(c.pattern))) << c.format << ": " << token;
        EXPECT_EQ(server.get("/api/user/info", token)->status, 200) << c.format;
    }
}

TEST_F(ApiServer, TokensCanBeWrittenWithJsonEscapes) {
    ServerProcess server(data);
    const std::string login = json{{"username", "alice"}, {"password", "secret-1"}}.dump();
    for (const char* format : {"base64", "jwt", "hex"}) {
        SCOPED_TRACE(format);
        server.set_faults({{"token_format", format}, {"escaped_tokens", true}});
        auto res = server.post("/api/login", login);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        const std::string token = parse(res)["access_token"].get<std::string>();
        // The last character and every one that is not a letter or digit come as escapes.
        const std::string head = R"("access_token":")";
        const std::size_t at = res->body.find(head) + head.size();
        const std::string spelling = res->body.substr(at, res->body.find('"', at) - at);
        EXPECT_TRUE(std::regex_match(spelling, std::regex(R"(([A-Za-z0-9]|\\/|\\u00[0-9a-fA-F]{2})*\\u00[0-9a-fA-F]{2})")))
            << spelling;
        EXPECT_EQ(spelling.find(token), std::string::npos) << spelling;
        EXPECT_EQ(server.get("/api/user/info", token)->status, 200);
    }
    EXPECT_EQ(server.post("/__faults", json{{"escaped_tokens", "yes"}}.dump())->status, 400);
}

TEST_F(ApiServer, CommandLineListensOnLoopbackOnly) {
    struct Case { std::vector<std::string> args; int exit_code; };
    const std::string file = data.string();
    for (const auto& c : std::vector<Case>{{{"--data", file, "--host", "0.0.0.0", "--port", "0"}, 2},
                                           {{"--data", file, "--host", "192.168.1.5"}, 2},
                                           {{"--port", "0"}, 2},
                                           {{"--data", (dir.path / "missing.json").string(), "--port", "0"}, 1}}) {
        auto run = testing_support::run_bin("sim/quillan-api-server", c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
        EXPECT_EQ(run.out, "") << run.err;
    }
}

}  // namespace
