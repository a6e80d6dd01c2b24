// The stand-in group API server, driven over real sockets: logins and the binding of the
// computer that logs in, bearer tokens and their expiry, the address book kept as text
// across a restart, and the fault switches a test turns on while the server runs.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <functional>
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
