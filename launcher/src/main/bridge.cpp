#include "main/bridge.h"

#include <array>
#include <exception>
#include <mutex>

#include "main/commands.h"
#include "main/runtime.h"

namespace bridge {

namespace {

enum class ArgType { Text, Boolean };

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

struct Command {
    std::string_view name;
    CallKind kind;
    std::initializer_list<ArgSpec> args;
    Answer (*body)(const Json&);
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

Answer run_body(const Command& c, const Json& args) {
    if (auto err = check_args(c, args)) return Answer::failure(*err);
    try {
        return c.body(args);
    } catch (const std::exception& e) {
        return Answer::failure(e.what());
    } catch (...) {
        return Answer::failure("unknown failure in command " + std::string(c.name));
    }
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
    if (c->kind == CallKind::Inline) {
        respond(run_body(*c, args));
        return true;
    }
    runtime::spawn([c, args, respond = std::move(respond)] { respond(run_body(*c, args)); });
    return true;
}

}  // namespace bridge
