// The command bridge driven through the page test host, as the page drives it.
#include <gtest/gtest.h>

#include <future>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/state.h"
#include "test_support.h"

namespace {

using namespace testing_support;

const std::string VERSION_LINE = "v0.3.24 · 编译于 2026-12-14 13:15";

TEST(Bridge, SimpleInlineCommandsAnswerTheirFixedValues) {
    SimMachine machine;
    PageHost host;
    const std::pair<std::string, std::string> cases[] = {
        {"app_info", "\"" + VERSION_LINE + "\""},
        {"is_mac", "false"},
        {"can_stretch", "true"},
        {"perm_stamp", "\"\""},
        {"restart_mac_service", "null"},
        {"saved_username", "\"\""},
    };
    for (const auto& [command, body] : cases) {
        auto a = host.invoke(command);
        EXPECT_EQ(a.status, 200) << command;
        EXPECT_EQ(a.body, body) << command;
    }
    EXPECT_EQ(VERSION_LINE.size(), 37u);
}

TEST(Bridge, LogStartsWithTheVersionLineAndClears) {
    SimMachine machine;
    PageHost host;
    auto log = host.invoke("get_log", R"({"extra":"ignored"})");
    ASSERT_EQ(log.status, 200);
    EXPECT_EQ(log.json(), "[+   0.0s] 启动器 " + VERSION_LINE);

    EXPECT_EQ(host.invoke("clear_log").body, "null");
    EXPECT_EQ(host.invoke("get_log").body, "\"\"");
}

TEST(Bridge, UnknownNamesAreNotFound) {
    SimMachine machine;
    PageHost host;
    for (std::string name : {"App_info", "get-log", "nothing", "x", "a_very_long_command_name_here"}) {
        auto a = host.invoke(name);
        EXPECT_EQ(a.status, 404) << name;
        EXPECT_NE(a.json().get<std::string>().find(name), std::string::npos) << a.body;
    }
}

TEST(Bridge, MissingOrMistypedArgumentsFailNamingArgumentAndCommand) {
    SimMachine machine;
    PageHost host;
    struct Case { std::string command, body, arg; };
    const Case cases[] = {
        {"connect", R"({"id":"1","relay":false,"stretch":true,"rdp":false,"privacy":true})", "split"},
        {"connect", R"({"id":"1","relay":"true","stretch":true,"rdp":false,"privacy":true,"split":true})", "relay"},
        {"login", R"({"username":5,"password":"p"})", "username"},
        {"login", R"({"password":"p"})", "username"},
        {"open_privacy", R"({})", "pane"},
        {"mobile_qr", R"([])", "id"},
    };
    for (const auto& c : cases) {
        auto a = host.invoke(c.command, c.body);
        EXPECT_EQ(a.status, 400) << c.body;
        auto text = a.json().get<std::string>();
        EXPECT_NE(text.find("`" + c.arg + "`"), std::string::npos) << text;
        EXPECT_NE(text.find(c.command), std::string::npos) << text;
    }
    auto bad = host.invoke("app_info", "{not json");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(host.invoke("app_info").status, 200) << "the bridge survives bad calls";
}

TEST(Bridge, OpenPrivacyChecksThePaneAndReportsTheStartError) {
    SimMachine machine;
    setenv("PATH", QUILLAN_BIN_DIR "/sim", 1);  // like Windows: no program named "open"
    PageHost host;
    EXPECT_EQ(host.invoke("open_privacy", R"({"pane":"Input"})").json(), "未知的设置页面");
    auto a = host.invoke("open_privacy", R"({"pane":"screen"})");
    EXPECT_EQ(a.status, 400);
    EXPECT_NE(a.json().get<std::string>().find("No such file"), std::string::npos) << a.body;
}

TEST(Bridge, SavedUsernameReadsTheSessionRecord) {
    SimMachine machine;
    save_state(State{"张三", "token-123456"});
    PageHost host;
    EXPECT_EQ(host.invoke("saved_username").json(), "张三");
}

// Arguments nested deeper than any command needs are refused before anything walks them:
// copying or writing out a value thousands of levels deep would overflow a thread's stack.
TEST(Bridge, DeeplyNestedArgumentsAreRefusedAndTheHostLivesOn) {
    SimMachine machine;
    PageHost host;
    const auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    const std::string too_deep = "invalid args for command `login`: nested more than 64 levels deep";
    struct Case { std::string command, body, answer; };
    const Case cases[] = {
        // The arguments object is level 1: 63 arrays inside it make 64 levels, still read.
        {"login", R"({"username":)" + nested(63) + "}",
         "invalid args `username` for command `login`: invalid type: an array, expected a string"},
        {"login", R"({"username":)" + nested(64) + "}", too_deep},
        {"login", R"({"username":)" + nested(100000) + "}", too_deep},
        {"list_peers", R"({"extra":)" + nested(100000) + "}",
         "invalid args for command `list_peers`: nested more than 64 levels deep"},
        {"get_log", R"({"extra":{"x":)" + nested(100000) + "}}",
         "invalid args for command `get_log`: nested more than 64 levels deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.body.substr(0, 20));
        const auto a = host.invoke(c.command, c.body);
        EXPECT_EQ(a.status, 400) << a.body.substr(0, 200);
        EXPECT_EQ(a.json(), c.answer);
        EXPECT_EQ(host.invoke("app_info").status, 200) << "the host still answers";
    }
    // Brackets inside texts are no nesting.
    const auto a = host.invoke("login", R"({"username":")" + nested(100) + R"(","password":7})");
    EXPECT_EQ(a.json(), "invalid args `password` for command `login`: invalid type: a number, expected a string");
}

TEST(Bridge, TaskCommandsRunSideBySideAndEachGetsAnAnswer) {
    SimMachine machine;
    PageHost host;
    std::vector<std::future<HttpAnswer>> calls;
    for (int i = 0; i < 8; ++i)
        calls.push_back(std::async(std::launch::async, [&] { return host.invoke("list_peers"); }));
    for (auto& c : calls) {
        auto a = c.get();
        EXPECT_GE(a.status, 400);
        EXPECT_TRUE(a.json().is_string());
    }
}

TEST(PageHost, ServesThePageWithTheBridgeObjectFirst) {
    SimMachine machine;
    PageHost host;
    auto page = host.get("/");
    EXPECT_EQ(page.status, 200);
    auto bridge_at = page.body.find("/__quillan_bridge.js");
    auto script_at = page.body.find("main.js");
    ASSERT_NE(bridge_at, std::string::npos);
    EXPECT_LT(bridge_at, script_at);
    EXPECT_EQ(host.get("/style.css").status, 200);
    EXPECT_EQ(host.get("/nothing.txt").status, 404);
}

// A burst of calls that arrives while the host cannot take them (here: stopped) waits in
// its listen queue and is answered in full once it goes on; none is refused or dropped.
TEST(PageHost, ABurstOfCallsWaitsInTheListenQueueAndIsAnsweredInFull) {
    constexpr int CALLS = 4000;
    // The kernel caps every backlog at net.core.somaxconn; each call is a descriptor here
    // and one in the host, which inherits this process's limit.
    if (std::stoi(read_file("/proc/sys/net/core/somaxconn")) < CALLS)
        GTEST_SKIP() << "net.core.somaxconn is below " << CALLS;
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    constexpr rlim_t NEEDED = CALLS + 256;
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < NEEDED) GTEST_SKIP() << "too few descriptors allowed";
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < NEEDED) {
        files.rlim_cur = NEEDED;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    }

    SimMachine machine;
    PageHost host;
    ASSERT_EQ(kill(static_cast<pid_t>(host.pid), SIGSTOP), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(host.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request =
        "POST /invoke/get_prepare_status HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 2\r\nConnection: close\r\n\r\n{}";
    struct Calls {
        std::vector<int> sockets;
        ~Calls() {
            for (int s : sockets) close(s);
        }
    } calls;
    for (int i = 0; i < CALLS; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0) << std::strerror(errno);
        calls.sockets.push_back(s);
        // A blocking connect returns once the host's kernel has queued the connection,
        // which needs nothing of the stopped host while its listen queue has room; beyond
        // the queue the connection is not taken and this call fails.
        ASSERT_EQ(connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << "call " << i << ": " << std::strerror(errno);
        ASSERT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    }
    ASSERT_EQ(kill(static_cast<pid_t>(host.pid), SIGCONT), 0);
    int answered = 0;
    for (int s : calls.sockets) {
        std::string reply;
        char buffer[4096];
        for (ssize_t got; (got = recv(s, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<std::size_t>(got));
        if (reply.starts_with("HTTP/1.1 200 ") && reply.ends_with(R"({"text":"","step":0,"files":[],"total":104})"))
            ++answered;
    }
    EXPECT_EQ(answered, CALLS);
}

}  // namespace
