#include "account/connect.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>
#include <variant>

#include <toml++/toml.h>

#include "account/api_client.h"
#include "account/session.h"
#include "base/state.h"
#include "base/atomic_file.h"
#include "base/text.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/toml_edit.h"
#include "deploy/rustdesk_config.h"
#include "deploy/rustdesk_find.h"
#include "deploy/rustdesk_writers.h"
#include "platform/platform.h"

namespace account {

namespace {

namespace fs = std::filesystem;

const std::string NO_CONFIG_DIR = "找不到 RustDesk 的配置目录";

// 100-nanosecond intervals between 1 January 1601 and 1 January 1970.
constexpr std::int64_t UNIX_TO_1601_100NS = 116444736000000000LL;


// Writes the computer's display options into RustDesk's per-computer file. The error
// text is the reason the options are not written; the file is then left as it was.
Status write_view_options(const ConnectRequest& request) {
    const auto path = peer_options_path(request.id);
    if (!path) return Failure{NO_CONFIG_DIR};

    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return Failure{text::os_error_text(ec)};

    // A file that exists but cannot be read is left alone rather than replaced by one
    // holding only the display options.
    auto read = deploy::read_config_file(*path);
    if (!read) return Failure{read.error()};
    const std::string doc = *read ? std::move(**read) : std::string();

    auto edited = apply_view_options(doc, request);
    if (!edited) return Failure{edited.error()};
    return atomic_file::write(*path, *edited);
}

// A RustDesk main window started before the launcher last changed RustDesk's login still
// holds the old login: end its process, so that the start that follows opens RustDesk
// afresh. Any step that cannot be taken skips the rest, silently.
void stale_client_restart() {
    const auto marker = deploy::login_changed_marker_path();
    if (!marker) return;
    std::error_code ec;
    const auto modified = fs::last_write_time(*marker, ec);
    if (ec) return;
    const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::file_clock::to_sys(modified).time_since_epoch());
    if (since_unix.count() < 0) return;
    const std::uint64_t marker_time = static_cast<std::uint64_t>(since_unix.count() / 100 + UNIX_TO_1601_100NS);

    long pid = 0;
    for (const auto& w : platform::top_level_windows()) {
        if (w.class_name == "FLUTTER_RUNNER_WIN32_WINDOW" && w.title == "RustDesk") {
            pid = w.pid;
            break;
        }
    }
    if (pid <= 0) return;

    const auto started = platform::process_start_time(pid);
    if (!started) return;
    const auto started_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(started->time_since_epoch()).count();
    const std::int64_t started_100ns = started_ns / 100 + UNIX_TO_1601_100NS;
    if (started_100ns < 0 || static_cast<std::uint64_t>(started_100ns) >= marker_time) return;

    if (!platform::terminate_process(pid)) return;
    platform::wait_process_exit(pid, std::chrono::milliseconds(3000));
    append_log("RustDesk 开着旧的登录，已自动关掉重开");
}

// Logged when the session a connection began with has ended (a logout, another member's
// login) while the connection waited: it then neither writes that login nor starts RustDesk.
const std::string SESSION_ENDED_LOG = "连接开始后登录已经变了（退出或换了账号），这次没有启动 RustDesk";

const char* flag_text(bool b) { return b ? "true" : "false"; }

}  // namespace

bool valid_computer_id(std::string_view id) {
    if (id.empty()) return false;
    for (char ch : id) {
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                        ch == '-' || ch == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<fs::path> peer_options_path(const std::string& id) {
    if (!valid_computer_id(id)) return std::nullopt;
    const auto config = deploy::user_config_path();
    if (!config || !config->has_parent_path() || config->parent_path().empty()) return std::nullopt;
    return config->parent_path() / "peers" / (id + ".toml");
}

Result<std::string> apply_view_options(std::string_view doc, const ConnectRequest& request) {
    if (auto checked = toml_edit::check(doc); !checked) return Failure{checked.error()};
    const char* split = request.split ? "Y" : "";

    auto step = toml_edit::set_string(doc, std::nullopt, "view_style", request.stretch ? "stretch" : "adaptive");
    if (!step) return step;
    step = toml_edit::set_bool(*step, std::nullopt, "privacy_mode", request.privacy);
    if (!step) return step;
    step = toml_edit::set_string(*step, std::nullopt, "displays_as_individual_windows", split);
    if (!step) return step;
    step = toml_edit::set_string(*step, std::nullopt, "use_all_my_displays_for_the_remote_session", split);
    if (!step) return step;
    // A plain value named "options" gives way to a new table; an inline table becomes a
    // section carrying its entries.
    return toml_edit::set_string(*step, "options", "collapse_toolbar", "Y");
}

std::vector<std::string> rustdesk_arguments(const ConnectRequest& request, const std::string& password) {
    std::vector<std::string> args = {request.rdp ? "--rdp" : "--connect", request.id, "--password", password};
    if (request.relay) args.emplace_back("--relay");
    return args;
}

runtime::Task<Status> connect(const ConnectRequest& request) {
    if (!valid_computer_id(request.id)) co_return Failure{BAD_ID_TEXT};

    auto exe = deploy::installed_rustdesk_or_error();
    if (!exe) co_return Failure{exe.error()};

    if (auto written = write_view_options(request); !written)
        append_log("画面显示方式没有写进去：" + written.error());

    (void)deploy::write_server_config();

    const State state = load_state();

    // Only the status of the user-info request matters: 401 means the saved login has
    // expired. No reply at all does not stop the connection.
    Request info;
    info.path = "/api/user/info";
    info.bearer = state.token;
    const auto reply = co_await api_call(info);
    if (const auto* error = std::get_if<RequestError>(&reply); error && error->client_not_built)
        co_return Failure{error->text};
    if (const auto* answer = std::get_if<HttpReply>(&reply); answer && answer->status == 401) {
        append_log("登录已过期（401）");
        co_return Failure{CONNECT_EXPIRED_TEXT};
    }

    // The login read before the wait goes into RustDesk only while it is still the saved one:
    // a logout or another member's login meanwhile has the last word, and the page has left
    // the list by then, so the connection ends without a text of its own. The write and the
    // check are one turn with login and logout; connections take that turn one at a time too,
    // so that two of them never both judge the login changed and renew the marker after the
    // other has started its RustDesk.
    Status login = ok_status();
    if (!while_session_holds(state, [&] { login = deploy::write_rustdesk_login(state.username, state.token); })) {
        append_log(SESSION_ENDED_LOG);
        co_return ok_status();
    }
    if (!login) append_log("写 RustDesk_local.toml 失败：" + login.error());

    stale_client_restart();

    const auto args = rustdesk_arguments(request, settings::launcher_settings().connection_password);
    append_log("连接 " + request.id + "（relay=" + flag_text(request.relay) + "，rdp=" + flag_text(request.rdp) +
               "），已带上共用访问密码");

    // Started plainly, not waited for: the session is RustDesk's from here on. The start is
    // checked against the saved session once more, in the same turn as a logout, since one
    // may have come while an old RustDesk was being closed.
    Result<long> started = Failure{std::string()};
    if (!while_session_holds(state, [&] { started = platform::spawn_detached(platform::path_to_utf8(*exe), args); })) {
        append_log(SESSION_ENDED_LOG);
        co_return ok_status();
    }
    if (!started) {
        const std::string text = "启动 RustDesk 失败：" + started.error();
        append_log(text);
        co_return Failure{text};
    }
    co_return ok_status();
}

}  // namespace account
