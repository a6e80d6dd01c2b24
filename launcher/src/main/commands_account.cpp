// The page's account commands: login, session restore, logout, the computer list and the
// binding check.
#include "account/binding.h"
#include "account/peers.h"
#include "account/session.h"
#include "main/commands.h"

namespace commands {

namespace {
const std::string& text_arg(const Json& args, const char* key) { return args.at(key).get_ref<const std::string&>(); }
}  // namespace

Answer login(const Json& args) {
    auto name = account::login(text_arg(args, "username"), text_arg(args, "password"));
    if (!name) return Answer::failure(name.error());
    return Answer::success(*name);
}

Answer restore_session(const Json&) {
    auto name = account::restore_session();
    return Answer::success(name ? Json(*name) : Json(nullptr));
}

Answer logout(const Json&) {
    account::logout();
    return Answer::success(nullptr);
}

Answer list_peers(const Json&) {
    auto peers = account::list_peers();
    if (!peers) return Answer::failure(peers.error());
    return Answer::success(std::move(*peers));
}

Answer check_bound(const Json&) {
    auto found = account::check_bound();
    if (!found) return Answer::failure(found.error());
    return Answer::success(*found);
}

}  // namespace commands
