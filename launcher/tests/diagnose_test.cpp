// The diagnostic report: whole reports through the page host on simulated machines (prepared
// and logged in; fresh and logged out with the API server down; the API server's faults),
// RustDesk's windows on the desktop, and the file and window helpers as tables.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>

#include "account/device_identity.h"
#include "base/state.h"
#include "account_test_support.h"
#include "base/log.h"
#include "base/text.h"
#include "main/diagnose.h"
#include "main/startup.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using namespace account_testing;

// report_of looks for these two markers as whole messages, so they must equal the logged text
// exactly, with nothing before or after.
const std::string kStart = "===== 诊断开始 =====";
const std::string kEnd = "===== 诊断结束 =====";
const std::string kUserInfo = "GET /api/user/info";
// The query is part of the logged label, and the same target is expected by raw_get's caller and
// by the check of received requests; a new page size must be changed in all of them.
const std::string kPeers = "GET /api/peers?page=1&pageSize=200";

// The log's entries without their time stamps; an entry may span several lines.
std::vector<std::string> log_messages(const std::string& log) {
    // Matches a stamp such as "[+  12.3s] " at the start of a line, with padding blanks allowed
    // after the plus sign. It is static so that the pattern is compiled once.
    static const std::regex head(R"(^\[\+ *[0-9]+\.[0-9]s\] )");
    std::vector<std::string> messages;
    for (std::size_t at = 0; at <= log.size();) {
        // For a last line without a newline, find returns npos and min turns that into the end of
        // the log; at then passes the size and the loop stops. A log that ends in a newline gives
        // one more empty line, which adds a newline to the last message.
        const std::size_t end = std::min(log.find('\n', at), log.size());
        const std::string line = log.substr(at, end - at);
        at = end + 1;
        std::smatch m;
        // A stamped line opens a new message and an unstamped one continues the message before it.
        // Lines ahead of the first stamp are dropped.
        if (std::regex_search(line, m, head)) messages.push_back(m.suffix());
        else if (!messages.empty()) messages.back() += "\n" + line;
    }
    return messages;
}

// The messages of the first report in the log, from its opening line to its closing line
// (or to the end of the log when it has none).
std::vector<std::string> report_of(const std::string& log) {
    auto all = log_messages(log);
    auto first = std::find(all.begin(), all.end(), kStart);
    // The search starts at the opening line, so a closing line further up cannot match. Without an
    // opening line both iterators are at the end and the result is empty.
    auto last = std::find(first, all.end(), kEnd);
    return {first, last == all.end() ? last : last + 1};
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that contains the search text
    // is not replaced again. The search text must not be empty: it would be found at every
    // position and the loop would not end.
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// Asks the server directly, past the launcher, to learn the body that the report should show. The
// body comes back whatever the status; an empty string means that no reply arrived.
std::string raw_get(int port, const std::string& path, const std::string& token) {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get(path.c_str(), {{"Authorization", "Bearer " + token}});
    return res ? res->body : "";
}

// The command itself answers only null, so the report is fetched from the log with a second
// command. The whole log is returned, and report_of then picks the first report in it. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value.
std::string diagnose_through(const PageHost& host) {
    auto answer = host.invoke("diagnose");
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, "null");
    return host.invoke("get_log").json().get<std::string>();
}

std::string utf8_of(const fs::path& p) { return text::utf8_lossy(p.string()); }

// ---- whole reports ------------------------------------------------------------------------

struct DiagnoseOnMachine : ::testing::Test {
    SimMachine machine;
    fs::path user_config() const { return machine.roaming() / "RustDesk" / "config" / "RustDesk2.toml"; }
    fs::path local_config() const { return machine.roaming() / "RustDesk" / "config" / "RustDesk_local.toml"; }
    fs::path service_config() const {
        return fs::path(machine.env.at("SystemRoot")) / "ServiceProfiles" / "LocalService" / "AppData" / "Roaming" /
               "RustDesk" / "config" / "RustDesk2.toml";
    }
    // The service process runs apart from the test and would outlive it. GoogleTest calls this
    // before the fixture's members are destroyed, so the pid file can still be found through
    // machine.
    void TearDown() override {
        const auto service = machine.root / ".sim" / "services" / "rustdesk.pid";
        if (fs::exists(service)) ::kill(static_cast<pid_t>(std::stol(read_file(service))), SIGKILL);
    }
};

TEST_F(DiagnoseOnMachine, PreparedAndLoggedInGivesEveryLineWithTheTokenMasked) {
    write_file(machine.root / ".sim" / "install-delay-ms", "0");
    StandInServer server(demo_data());
    point_launcher_at(machine, server.port);
    PageHost host;
    // These steps build the state that the report describes. After them the token must be both in
    // the launcher's saved state and in RustDesk's local file, which is what gives the masking
    // something to do.
    ASSERT_EQ(host.invoke("prepare_rustdesk").body, "null");
    ASSERT_EQ(host.invoke("login", R"({"username":"demo","password":"demo1234"})").status, 200);
    ASSERT_EQ(host.invoke("ensure_rustdesk").status, 200);
    ASSERT_TRUE(fs::exists(user_config()));
    const std::string token = load_state().token;
    // The mask applies only to tokens that are long enough, and nine bytes is a length known to be
    // masked. With a shorter token the "<token>" expectations below would not hold.
    ASSERT_GE(token.size(), 9u);
    const std::string local = read_file(local_config());
    ASSERT_NE(local.find(token), std::string::npos) << "the login is in RustDesk's own file";
    ASSERT_TRUE(fs::exists(service_config()));
    // Drops what the preparation and login logged, so the final search for the token covers the
    // report's own entries.
    host.invoke("clear_log");

    const std::string log = diagnose_through(host);

    const auto identity = account::device_identity();
    ASSERT_EQ(identity.id.size(), 9u);
    ASSERT_EQ(identity.uuid.size(), 48u);
    const std::string info_body = raw_get(server.port, "/api/user/info", token);
    const std::string peers_body = raw_get(server.port, "/api/peers?page=1&pageSize=200", token);
    // Reply bodies are cut at 1500 characters. A body with fewer bytes than that cannot have more
    // characters, so it must appear whole and can be compared in full.
    ASSERT_LT(peers_body.size(), 1500u);
    // There are 13 entries, in report order. The one for the service profile's file appears
    // because that file exists; the reports without it have 12, which is why other tests find the
    // two requests at indexes 9 and 10.
    const std::vector<std::string> expected = {
        kStart,
        "启动器 " + app_version_text() + "，系统 windows",
        "使用的 RustDesk：" + machine.env.at("ProgramFiles") + "/RustDesk/rustdesk.exe",
        "RustDesk 服务：\n"
        "SERVICE_NAME: rustdesk \r\n"
        "        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
        "        STATE              : 4  RUNNING \r\n"
        "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\r\n"
        "        WIN32_EXIT_CODE    : 0  (0x0)\r\n"
        "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n"
        "        CHECKPOINT         : 0x0\r\n"
        "        WAIT_HINT          : 0x0",
        "用户配置 RustDesk2.toml: " + utf8_of(user_config()) + "\n" + read_file(user_config()),
        "登录配置 RustDesk_local.toml: " + utf8_of(local_config()) + "\n" + replace_all(local, token, "<token>"),
        "其他配置: " + utf8_of(service_config()) + "\n" + read_file(service_config()),
        "RustDesk 窗口：[]",
        "读到的本机 ID=\"" + identity.id + "\"，UUID=\"" + identity.uuid + "\"",
        "本地保存的登录：用户 demo，令牌 有",
        kUserInfo + " → 200 OK\n" + info_body,
        kPeers + " → 200 OK\n" + peers_body,
        kEnd,
    };
    const auto report = report_of(log);
    ASSERT_EQ(report.size(), expected.size()) << log;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(report[i], expected[i]) << "line " << i;
    // raw_get gives an empty string on failure, so this makes sure that the body compared above
    // held real user data.
    EXPECT_NE(info_body.find("演示用户"), std::string::npos);
    EXPECT_NE(log.find("access_token = \"<token>\""), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << "the saved token never shows";
}

TEST_F(DiagnoseOnMachine, LoggedOutWithTheServerDownStillEndsAndAnswersNull) {
    // Port 1 on the local machine stands for a server that is down: the connection fails and the
    // report has to go on to its closing line.
    write_file(machine.root / ".sim" / "settings.json", R"({"api_base":"http://127.0.0.1:1"})");
    PageHost host;
    const auto report = report_of(diagnose_through(host));

    const auto identity = account::device_identity();
    const std::string missing = "读不到（No such file or directory (os error 2)）";
    std::vector<std::string> expected = {
        kStart,
        "启动器 " + app_version_text() + "，系统 windows",
        "RustDesk 路径错误：RustDesk 还没有安装好，请点重试",
        "RustDesk 服务：\n[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\n"
        "The specified service does not exist as an installed service.",
        "用户配置 RustDesk2.toml: " + utf8_of(user_config()) + " " + missing,
        "登录配置 RustDesk_local.toml: " + utf8_of(local_config()) + " " + missing,
        "RustDesk 窗口：[]",
        "读到的本机 ID=\"\"，UUID=\"" + identity.uuid + "\"",
        "本地保存的登录：用户 ，令牌 无",
        kUserInfo + " 失败：",
        kPeers + " 失败：",
        kEnd,
    };
    ASSERT_EQ(report.size(), expected.size()) << testing::PrintToString(report);
    // Only the start of these two lines is known beforehand. Once the start and the presence of a
    // reason are checked, the real line is copied into expected so that the whole report can be
    // compared at once. The size check above keeps the indexes in range.
    for (std::size_t i : {9u, 10u}) {
        // The HTTP client's own reason follows the colon.
        EXPECT_TRUE(report[i].starts_with(expected[i])) << report[i];
        EXPECT_GT(report[i].size(), expected[i].size()) << report[i];
        expected[i] = report[i];
    }
    EXPECT_EQ(identity.uuid.size(), 48u);
    EXPECT_EQ(report, expected);
}

TEST_F(DiagnoseOnMachine, ServerAnswersShowTheirStatusAndBodyOrTheFailure) {
    StandInServer server(demo_data());
    point_launcher_at(machine, server.port);
    const std::string token = server.process.login("demo", "demo1234");
    ASSERT_FALSE(token.empty());
    save_state(State{"演示用户", token, true, 3, false});
    PageHost host;

    const std::string err500 = " → 500 Internal Server Error\n{\"error\":\"服务器内部错误\"}";
    struct Case { json fault; std::string info, peers; };
    // The info and peers texts are prefixes. A fault without paths hits both requests, while one
    // limited to /api/peers leaves the user info at 200 with a JSON object. A 200 reply that is
    // not JSON is still shown as received. The expiry case stands last because all cases share one
    // token, which is of no use afterwards.
    const Case cases[] = {
        {{{"mode", "status500"}}, kUserInfo + err500, kPeers + err500},
        {{{"mode", "status500"}, {"paths", {"/api/peers"}}}, kUserInfo + " → 200 OK\n{", kPeers + err500},
        {{{"mode", "non_json"}}, kUserInfo + " → 200 OK\n<", kPeers + " → 200 OK\n<"},
        {{{"mode", "drop"}}, kUserInfo + " 失败：", kPeers + " 失败："},
        {{{"mode", "none"}, {"expire", true}}, kUserInfo + " → 401 Unauthorized\n{\"error\":\"登录已过期，请重新登录\"}",
         kPeers + " → 401 Unauthorized\n{\"error\":\"登录已过期，请重新登录\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault.dump());
        // "expire" is a mark for this loop, not a setting of the server's fault, so it is taken
        // out of a copy before the fault is sent.
        json fault = c.fault;
        if (fault.value("expire", false)) server.expire_tokens("demo");
        fault.erase("expire");
        server.set_fault(fault);
        // report_of returns the first report in the log; without clearing, each later case would
        // be checked against the first case's report.
        host.invoke("clear_log");
        const auto report = report_of(diagnose_through(host));
        ASSERT_EQ(report.size(), 12u) << testing::PrintToString(report);
        EXPECT_TRUE(report[9].starts_with(c.info)) << report[9];
        EXPECT_TRUE(report[10].starts_with(c.peers)) << report[10];
        EXPECT_EQ(report[11], kEnd);
    }
}

// Reply bodies are masked first and cut to 1500 characters; both requests carry the saved
// token, or "Bearer " and nothing when it is empty.
TEST_F(DiagnoseOnMachine, ReplyBodiesAreMaskedThenCutAndTheBearerIsAlwaysSent) {
    CannedServer server;
    point_launcher_at(machine, server.port);
    const std::string token = "tok-0123456789abcdef";
    // The token has 20 characters and its mask 7. Masked, the body is 2 + 7 + 3 + 1480 + 7 + 2 =
    // 1501 characters, so the cut removes just the closing bracket. Cutting first would stop among
    // the x's, because the second token begins only after 1505 characters.
    const std::string body = "[\"" + token + "\",\"" + std::string(1480, 'x') + token + "\"]";
    server.reply("/api/user/info", {200, body});
    server.reply("/api/peers", {401, "not json", "text/plain"});

    save_state(State{"li", token, true, 3, false});
    logbook::clear();
    ASSERT_TRUE(diagnostics::diagnose());
    auto report = report_of(logbook::joined());
    ASSERT_EQ(report.size(), 12u) << testing::PrintToString(report);
    const std::string masked = replace_all(body, token, "<token>");
    EXPECT_EQ(report[9], kUserInfo + " → 200 OK\n" + masked.substr(0, 1500) + "…(截断)");
    EXPECT_EQ(report[10], kPeers + " → 401 Unauthorized\nnot json");
    auto received = server.take_received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].target, "/api/user/info");
    EXPECT_EQ(received[1].target, "/api/peers?page=1&pageSize=200");
    for (const auto& r : received) EXPECT_EQ(r.authorization, "Bearer " + token);

    // An empty token must still send the header. Its presence is checked apart from its value, and
    // the value is trimmed because the blank after "Bearer" may be lost on the way.
    save_state(State{"li", "", false, 3, false});
    ASSERT_TRUE(diagnostics::diagnose());
    received = server.take_received();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& r : received) {
        EXPECT_TRUE(r.has_authorization);
        EXPECT_EQ(std::string(text::trim(r.authorization)), "Bearer");
    }
}

// ---- RustDesk's windows -------------------------------------------------------------------

struct DiagnoseWindows : DiagnoseOnMachine {
    // Processes started by open_rustdesk, kept so that TearDown can stop them.
    std::vector<long> opened;
    long open_rustdesk(const std::string& fault) {
        // The fault stays set until the new process has written its window record and is then
        // lifted, so it shapes this window and not the next one. Lifting it earlier would race
        // with the start of the process.
        if (!fault.empty()) machine.set_fault(fault);
        auto pid = platform::spawn_detached(QUILLAN_BIN_DIR "/sim/rustdesk.exe", {});
        EXPECT_TRUE(pid) << pid.error();
        if (!pid) return 0;
        opened.push_back(*pid);
        const fs::path record = machine.root / ".sim" / "windows" / ("rustdesk-" + std::to_string(*pid) + ".txt");
        // The process starts on its own time; a report taken before its record exists would miss
        // the window.
        EXPECT_TRUE(eventually([&] { return fs::exists(record); }));
        if (!fault.empty()) machine.set_fault(fault, false);
        return *pid;
    }
    // Writes a window record by hand, with no program behind it. It names the test's own process
    // as owner, so the pid belongs to a running process that is not RustDesk. The name decides the
    // record's place in the order.
    void other_window(const std::string& name, const std::string& cls, const std::string& title, bool visible) {
        write_file(machine.root / ".sim" / "windows" / (name + ".txt"),
                   "class=" + cls + "\ntitle=" + title + "\nvisible=" + (visible ? "1" : "0") +
                       "\nminimized=0\npid=" + std::to_string(::getpid()) + "\n");
    }
    // This override replaces the base version, so that one is called explicitly to stop the
    // service as well.
    void TearDown() override {
        for (long pid : opened) ::kill(static_cast<pid_t>(pid), SIGTERM);
        DiagnoseOnMachine::TearDown();
    }
};

TEST_F(DiagnoseWindows, VisibleRustDeskWindowsAndOtherWindowsNamingRustDeskAreListed) {
    write_file(machine.root / ".sim" / "settings.json", R"({"api_base":"http://127.0.0.1:1"})");
    const long shown = open_rustdesk("");
    const long minimised = open_rustdesk("rustdesk-window-minimized");
    open_rustdesk("rustdesk-window-hidden");
    // The title matches in any mix of case, and the "a-" puts this window ahead of the rustdesk
    // records. Notepad is visible but does not name RustDesk, and the browser names it but is
    // hidden, so neither is listed.
    other_window("a-explorer", "CabinetWClass", "下载 - rustDESK \"1.5.3\"", true);
    other_window("b-notepad", "Notepad", "readme.txt - Notepad", true);
    other_window("c-browser", "Chrome_WidgetWin_1", "RustDesk - 下载", false);

    PageHost host;
    const auto report = report_of(diagnose_through(host));
    ASSERT_GE(report.size(), 7u);
    // The list quotes each entry as a string, which escapes the quotes inside it once more. A
    // quote in a title is therefore escaped twice and shows three backslashes before it.
    const std::string rustdesk_shown = R"("class=\"FLUTTER_RUNNER_WIN32_WINDOW\" title=\"RustDesk\" minimised=false")";
    const std::string rustdesk_minimised = R"("class=\"FLUTTER_RUNNER_WIN32_WINDOW\" title=\"RustDesk\" minimised=true")";
    // Records come in file-name order, as windows come in the desktop's order.
    const bool shown_first = "rustdesk-" + std::to_string(shown) < "rustdesk-" + std::to_string(minimised);
    EXPECT_EQ(report[6], "RustDesk 窗口：[" R"("class=\"CabinetWClass\" title=\"下载 - rustDESK \\\"1.5.3\\\"\" minimised=false")" +
                             std::string(", ") + (shown_first ? rustdesk_shown : rustdesk_minimised) + ", " +
                             (shown_first ? rustdesk_minimised : rustdesk_shown) + "]");
}

// ---- the helpers as tables ----------------------------------------------------------------

TEST(DiagnoseHelpers, FileContentIsMaskedAndCutOrGivesTheReadError) {
    SimMachine machine;
    const std::string token = "abcdefghi";  // 9 bytes: long enough to be masked
    // The text to mask is taken from the saved state, so the token must be saved before any file
    // is logged.
    save_state(State{"li", token, true, 0, false});
    const fs::path dir = machine.root / "files";
    // Each of these characters takes three bytes, 5400 in all. That the text is shown whole proves
    // that the limit of 1800 counts characters and not bytes.
    const std::string chinese_1800 = [] {
        std::string s;
        for (int i = 0; i < 1800; ++i) s += "字";
        return s;
    }();
    struct Case { std::string name, content, shown; };
    // With the 9-byte token, masked-long has 1802 characters before masking and 1793 + 7 = 1800
    // after, so it is not cut. cut-mask has 1796 + 7 = 1803 and keeps only the first four
    // characters of the mask. A file with one invalid byte, or one that ends inside a character,
    // is reported as unreadable rather than shown in part.
    const Case cases[] = {
        {"token.toml", "access_token = '" + token + "'\nx=" + token + token + "\n",
         "\naccess_token = '<token>'\nx=<token><token>\n"},
        {"exact.toml", chinese_1800, "\n" + chinese_1800},
        {"long.toml", chinese_1800 + "z", "\n" + chinese_1800 + "…(截断)"},
        // Masked before the cut: the mark falls after the mask, not inside the token.
        {"masked-long.toml", std::string(1793, 'a') + token, "\n" + std::string(1793, 'a') + "<token>"},
        {"cut-mask.toml", std::string(1796, 'a') + token, "\n" + std::string(1796, 'a') + "<tok…(截断)"},
        {"empty.toml", "", "\n"},
        {"latin1.toml", "name = 'caf\xE9'\n", " 读不到（stream did not contain valid UTF-8）"},
        {"bom-broken.toml", "\xEF\xBB", " 读不到（stream did not contain valid UTF-8）"},
    };
    for (const auto& c : cases) write_file(dir / c.name, c.content);
    // A folder in the file's place can be found but not read, which must give a different error
    // from a missing file.
    fs::create_directories(dir / "folder.toml");
    for (const auto& c : cases) {
        logbook::clear();
        diagnostics::log_file_content("其他配置", dir / c.name);
        const auto messages = log_messages(logbook::joined());
        // Content of several lines must stay one log entry, or the lines after the first would
        // pass for separate messages.
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(messages[0], "其他配置: " + (dir / c.name).string() + c.shown) << c.name;
    }
    for (const auto& [name, error] : {std::pair{"missing.toml", "No such file or directory (os error 2)"},
                                      std::pair{"folder.toml", "Is a directory (os error 21)"}}) {
        logbook::clear();
        diagnostics::log_file_content("用户配置 RustDesk2.toml", dir / name);
        EXPECT_EQ(log_messages(logbook::joined()),
                  std::vector<std::string>{"用户配置 RustDesk2.toml: " + (dir / name).string() + " 读不到（" + error + "）"});
    }
}

TEST(DiagnoseHelpers, WindowsAreListedByClassOrTitleWhenVisible) {
    using platform::WindowInfo;
    const std::string long_title = "RustDesk " + std::string(130, 'x');
    struct Case { WindowInfo window; std::vector<std::string> listed; };
    // Visibility is required in every case. After that the class must match exactly, case
    // included, or the title must contain "rustdesk" in any case; "Rust Desk" with a blank does
    // not count. Backslashes, tabs and quotes in a title come out escaped. The long title has 9 +
    // 130 = 139 characters and keeps the first 127.
    const Case cases[] = {
        {{"FLUTTER_RUNNER_WIN32_WINDOW", "", true, false, 1}, {R"(class="FLUTTER_RUNNER_WIN32_WINDOW" title="" minimised=false)"}},
        {{"FLUTTER_RUNNER_WIN32_WINDOW", "Remote 123", true, true, 1},
         {R"(class="FLUTTER_RUNNER_WIN32_WINDOW" title="Remote 123" minimised=true)"}},
        {{"FLUTTER_RUNNER_WIN32_WINDOW", "RustDesk", false, false, 1}, {}},
        {{"flutter_runner_win32_window", "x", true, false, 1}, {}},
        {{"Chrome_WidgetWin_1", "rustdesk.com - 下载", true, false, 1},
         {R"(class="Chrome_WidgetWin_1" title="rustdesk.com - 下载" minimised=false)"}},
        {{"CabinetWClass", "C:\\RUSTDESK\t\"x\"", true, true, 1},
         {R"(class="CabinetWClass" title="C:\\RUSTDESK\t\"x\"" minimised=true)"}},
        {{"Notepad", "Rust Desk", true, false, 1}, {}},
        {{"X", long_title, true, false, 1}, {"class=\"X\" title=\"" + long_title.substr(0, 127) + "\" minimised=false"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> list;
        // The result must be true for a window that is passed over too: by the Windows convention
        // for enumeration callbacks, false would end the walk before the remaining windows.
        EXPECT_TRUE(diagnostics::list_rustdesk_windows_proc(c.window, list));
        EXPECT_EQ(list, c.listed) << c.window.class_name << " / " << c.window.title;
    }
}

TEST(DiagnoseHelpers, WindowTextsAreCutAt127Utf16Units) {
    const std::string a126(126, 'a'), a127(127, 'a');
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    struct Case { std::string text, read; };
    // The limit counts UTF-16 units, not bytes or characters. After 125 letters the emoji's two
    // units just fit; after 126 only its first half does, and that half becomes U+FFFD. The
    // Chinese character is three bytes but one unit, so 126 letters fit behind it. A byte that is
    // not UTF-8 is replaced in the same way.
    const Case cases[] = {
        {"", ""},
        {a127, a127},
        {a127 + "b", a127},
        {std::string(125, 'a') + emoji + "b", std::string(125, 'a') + emoji},
        {a126 + emoji, a126 + "\xEF\xBF\xBD"},  // the high half alone is replaced
        {std::string(200, 'a').replace(0, 3, "字"), "字" + std::string(126, 'a')},
        {"ab\xFF", "ab\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(diagnostics::window_text_as_read(c.text), c.read) << c.text;
}

}  // namespace
