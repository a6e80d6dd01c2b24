#include "account/session.h"

#include <nlohmann/json.hpp>

#include "account/api_client.h"
#include "account/device_identity.h"
#include "base/state.h"
#include "base/unicode_text.h"
#include "base/log.h"
#include "base/secret_mask.h"
#include "base/text.h"
#include "deploy/rustdesk_writers.h"

namespace account {

using nlohmann::json;

namespace {

constexpr const char* LOGIN_FAILED = "登录失败";

// The token a login reply carries: its top-level "access_token" when that is a text.
const std::string* reply_token(const std::optional<json>& reply) {
    if (!reply || !reply->is_object()) return nullptr;
    auto it = reply->find("access_token");
    if (it == reply->end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

}  // namespace

runtime::Task<Result<std::string>> login(const std::string& username, const std::string& password) {
    const std::string name = computer_name();
    const DeviceIdentity identity = device_identity();
    append_log("本机 RustDesk ID=" + unicode::quote_for_log(identity.id) + "，UUID=" + unicode::quote_for_log(identity.uuid) +
               "（登录时交给服务器用来绑定）");

    const std::string trimmed(unicode::trim_unicode_space(username));
    // nlohmann's object keeps its keys in byte order, which is the order on the wire.
    const json body = {
        {"autoLogin", true},
        {"deviceInfo", {{"name", name}, {"os", "windows"}, {"type", "client"}}},
        {"id", identity.id},
        {"password", password},
        {"type", "account"},
        {"username", trimmed},
        {"uuid", identity.uuid},
    };
    const Request request{"POST", "/api/login", std::nullopt, body.dump(-1, ' ', false, json::error_handler_t::replace)};
    auto sent = co_await api_call(request);
    if (auto* error = std::get_if<RequestError>(&sent))
        co_return Failure{error->client_not_built ? error->text : std::string(NO_CONNECTION_TEXT)};
    const HttpReply& reply = std::get<HttpReply>(sent);

    const auto parsed = parse_json_body(reply.body);
    const std::string* token = reply_token(parsed);
    append_log("登录 " + username + " → " + status_text(reply.status) + "：" +
               text::truncate_text(secret_mask::mask(reply.body, token ? *token : std::string()), 600));

    if (!is_success(reply.status)) co_return Failure{api_error_text(reply.body, LOGIN_FAILED)};
    if (!parsed) co_return Failure{reply_format_error()};
    if (!token || token->empty()) co_return Failure{api_error_text(reply.body, LOGIN_FAILED)};

    std::string display_name = trimmed;
    if (parsed->is_object()) {
        auto user = parsed->find("user");
        if (user != parsed->end() && user->is_object()) {
            auto n = user->find("name");
            if (n != user->end() && n->is_string()) display_name = n->get<std::string>();
        }
    }

    // RustDesk's login and the saved record change in one turn, so that a connection or a
    // session restore that began with another login cannot write that one in between.
    Status written = ok_status();
    in_state_turn([&](State& s) {
        written = deploy::write_rustdesk_login(display_name, *token);
        s.username = display_name;
        s.token = *token;
        s.bound = false;
        return true;
    });
    if (written)
        append_log("已把登录写进 RustDesk_local.toml");
    else
        append_log("写 RustDesk_local.toml 失败：" + written.error());
    co_return display_name;
}

runtime::Task<std::optional<std::string>> restore_session() {
    const State state = load_state();
    // A token that cannot go into a header counts as none.
    if (state.token.empty() || !usable_token(state.token)) co_return std::nullopt;
    if (!state.bound) {
        append_log("上次登录没有带本机 ID/UUID，需要重新登录一次来绑定这台电脑");
        co_return std::nullopt;
    }
    const Request request{"GET", "/api/user/info", state.token, std::nullopt};
    auto sent = co_await api_call(request);
    auto* reply = std::get_if<HttpReply>(&sent);
    if (!reply || !is_success(reply->status)) co_return std::nullopt;
    // A logout or another login while the server was asked has the last word.
    const bool held = while_session_holds(state, [&] { (void)deploy::write_rustdesk_login(state.username, state.token); });
    if (!held) co_return std::nullopt;
    co_return state.username;
}

void logout() {
    in_state_turn([](State& s) {
        (void)deploy::write_rustdesk_login("", "");
        s.token.clear();
        s.bound = false;
        return true;
    });
}

bool while_session_holds(const State& began, const std::function<void()>& step) {
    bool held = false;
    in_state_turn([&](State& saved) {
        held = saved.username == began.username && saved.token == began.token;
        if (held) step();
        return false;
    });
    return held;
}

}  // namespace account
