#include "main/bridge.h"

#include <array>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "base/json_nesting.h"
#include "main/commands.h"
#include "base/runtime.h"

namespace bridge {

namespace {

enum class ArgType { Text, Boolean };

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

// A command's body: a plain function, or a task (a coroutine that suspends while it waits
// for blocking work instead of holding a worker).
struct Body {
    constexpr Body(Answer (*f)(const Json&)) : plain(f) {}
    constexpr Body(runtime::Task<Answer> (*f)(const Json&)) : task(f) {}
    Answer (*plain)(const Json&) = nullptr;
    runtime::Task<Answer> (*task)(const Json&) = nullptr;
};

struct Command {
    std::string_view name;
    CallKind kind;
    std::initializer_list<ArgSpec> args;
    Body body;
};

constexpr ArgSpec TEXT(std::string_view k) { return {k, ArgType::Text}; }
constexpr ArgSpec FLAG(std::string_view k) { return {k, ArgType::Boolean}; }

using namespace commands;
constexpr CallKind I = CallKind::Inline, T = CallKind::Task;

const Command COMMANDS[] = {
    {"login", T, {TEXT("username"), TEXT("password")}, login},
    {"restore_session", T, {}, restore_session},
    {"list_peers", T, {}, list_peers},
    {"check_bound", T, {}, check_bound},
    {"rename_peer", T, {TEXT("id"), TEXT("alias")}, rename_peer},
    {"connect", T, {TEXT("id"), FLAG("relay"), FLAG("stretch"), FLAG("rdp"), FLAG("privacy"), FLAG("split")}, connect},
    {"mobile_qr", I, {TEXT("id")}, mobile_qr},
    {"prepare_rustdesk", T, {}, prepare_rustdesk},
    {"get_prepare_status", I, {}, get_prepare_status},
    {"ensure_rustdesk", T, {}, ensure_rustdesk},
    {"cleanup_all", T, {}, cleanup_all},
    {"get_manifest", I, {}, get_manifest},
    {"diagnose", T, {}, diagnose},
    {"check_update", T, {}, check_update},
    {"install_update", T, {}, install_update},
    {"get_log", I, {}, get_log},
    {"clear_log", I, {}, clear_log},
    {"logout", I, {}, logout},
    {"saved_username", I, {}, saved_username},
    {"app_info", I, {}, app_info},
    {"is_mac", I, {}, is_mac},
    {"can_stretch", I, {}, can_stretch},
    {"perm_stamp", I, {}, perm_stamp},
    {"restart_mac_service", I, {}, restart_mac_service},
    {"open_privacy", I, {TEXT("pane")}, open_privacy},
};

const Command* find_command(std::string_view name) {
    if (name.size() < 5 || name.size() > 19) return nullptr;
    for (const auto& c : COMMANDS)
        if (c.name == name) return &c;
    return nullptr;
}

const char* type_word(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::string: return "a string";
        case Json::value_t::array: return "an array";
        case Json::value_t::object: return "an object";
        default: return "a number";
    }
}

// Checks the arguments in the command's order; the first missing or mistyped one is the
// error, later ones are not looked at.
std::optional<std::string> check_args(const Command& c, const Json& args) {
    for (const auto& spec : c.args) {
        const std::string key(spec.key);
        const std::string head =
            "invalid args `" + key + "` for command `" + std::string(c.name) + "`: ";
        if (!args.is_object() || !args.contains(key))
            return head + "command " + std::string(c.name) + " missing required key " + key;
        const Json& v = args.at(key);
        const bool fits = spec.type == ArgType::Text ? v.is_string() : v.is_boolean();
        if (!fits)
            return head + "invalid type: " + type_word(v) + ", expected " +
                   (spec.type == ArgType::Text ? "a string" : "a boolean");
    }
    return std::nullopt;
}

// True when no array or object in `value` lies more than `limit` levels deep; walks the
// value with a list of its own instead of recursing.
bool nesting_within(const Json& value, std::size_t limit) {
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [v, depth] = pending.back();
        pending.pop_back();
        if (!v->is_structured()) continue;
        if (depth > limit) return false;
        for (const auto& child : *v) pending.push_back({&child, depth + 1});
    }
    return true;
}

Answer failure_of(const Command& c, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return Answer::failure(e.what());
    } catch (...) {
        return Answer::failure("unknown failure in command " + std::string(c.name));
    }
}

Answer run_body(const Command& c, const Json& args) {
    if (auto err = check_args(c, args)) return Answer::failure(*err);
    try {
        return c.body.plain(args);
    } catch (...) {
        return failure_of(c, std::current_exception());
    }
}

// A task command's whole run: the arguments, then the body, whose failures become the
// answer. `args` lives in this coroutine's frame for as long as the body runs.
runtime::Task<Answer> run_task(const Command& c, Json args) {
    if (auto err = check_args(c, args)) co_return Answer::failure(*err);
    if (c.body.plain) co_return run_body(c, args);
    std::exception_ptr error;
    try {
        co_return co_await c.body.task(args);
    } catch (...) {
        error = std::current_exception();
    }
    co_return failure_of(c, error);
}

}  // namespace

CallKind command_kind(std::string_view command) {
    const Command* c = find_command(command);
    return c ? c->kind : CallKind::Unknown;
}

std::string not_found_text(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

bool invoke_handler(std::string_view command, const Json& args, Responder respond) {
    const Command* c = find_command(command);
    if (!c) return false;
    // Refused before the arguments are copied into a task: a copy recurses once per level.
    if (!nesting_within(args, json_nesting::MAX_ARGUMENT_DEPTH)) {
        respond(Answer::failure(json_nesting::too_deep_text(command)));
        return true;
    }
    if (c->kind == CallKind::Inline) {
        respond(run_body(*c, args));
        return true;
    }
    runtime::start(run_task(*c, args), std::move(respond));
    return true;
}

}  // namespace bridge
