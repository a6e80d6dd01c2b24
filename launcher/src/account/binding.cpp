#include "account/binding.h"

#include <nlohmann/json.hpp>

#include "account/api_client.h"
#include "account/device_identity.h"
#include "account/peers.h"
#include "base/state.h"
#include "base/unicode_text.h"
#include "base/log.h"

namespace account {

runtime::Task<Result<bool>> check_bound() {
    // Finding this computer's identity waits for command-line tools: the task waits for
    // it on the pool for blocking work, not on its worker.
    const auto find_identity = [] { return device_identity(); };
    const DeviceIdentity identity = co_await runtime::blocking(find_identity);
    const std::string name = unicode::lower_case(computer_name());
    const State state = load_state();

    const Request request{"GET", "/api/peers?page=1&pageSize=200", state.token, std::nullopt};
    auto sent = co_await api_call(request);
    if (auto* error = std::get_if<RequestError>(&sent))
        co_return Failure{error->client_not_built ? error->text : std::string("连不上服务器")};
    const HttpReply& reply = std::get<HttpReply>(sent);
    if (!is_success(reply.status)) co_return Failure{"服务器返回 " + status_text(reply.status)};
    auto parsed = parse_json_body(reply.body);
    if (!parsed) co_return Failure{reply_format_error()};

    bool found = false;
    if (parsed->is_object()) {
        auto data = parsed->find("data");
        if (data != parsed->end() && data->is_array())
            for (const auto& entry : *data)
                if (is_this_computer(entry, identity, name)) {
                    found = true;
                    break;
                }
    }
    append_log("核对归属：本机 ID=" + unicode::quote_for_log(identity.id) + " UUID=" + unicode::quote_for_log(identity.uuid) +
               " 电脑名=" + unicode::quote_for_log(name) + "，在我的列表里 = " + (found ? "true" : "false"));
    // The binding confirmed is that of the login the request carried: a logout or another
    // member's login meanwhile keeps its own record.
    if (found)
        in_state_turn([&](State& s) {
            if (s.username != state.username || s.token != state.token) return false;
            s.bound = true;
            return true;
        });
    co_return found;
}

}  // namespace account
