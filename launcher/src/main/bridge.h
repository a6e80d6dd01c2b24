// The command bridge: the one way from the page to the native side. A call names a
// command and carries a JSON object of arguments; it is answered exactly once with a JSON
// value or an error text. Inline commands answer inside the call; task commands answer
// later from the runtime's threads.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bridge {

using Json = nlohmann::ordered_json;

struct Answer {
    bool ok = true;
    Json value;          // when ok
    std::string error;   // when not ok

    static Answer success(Json v) { return {true, std::move(v), {}}; }
    static Answer failure(std::string e) { return {false, nullptr, std::move(e)}; }
};

using Responder = std::function<void(Answer)>;

enum class CallKind { Unknown, Inline, Task };

// How a command runs; Unknown for names that are none of the page's commands.
CallKind command_kind(std::string_view command);

// Takes over the call when `command` is one of the page's commands and answers true;
// answers false without calling `respond` otherwise.
bool invoke_handler(std::string_view command, const Json& args, Responder respond);

// The error text for a command name that is none of the page's commands.
std::string not_found_text(std::string_view command);

}  // namespace bridge
