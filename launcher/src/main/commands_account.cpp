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

TaskAnswer login(const Json& args) {
    auto name = co_await account::login(text_arg(args, "username"), text_arg(args, "password"));
    if (!name) co_return Answer::failure(name.error());
    co_return Answer::success(*name);
}

TaskAnswer restore_session(const Json&) {
    auto name = co_await account::restore_session();
    co_return Answer::success(name ? Json(*name) : Json(nullptr));
}

Answer logout(const Json&) {
    account::logout();
    return Answer::success(nullptr);
}

TaskAnswer list_peers(const Json&) {
    auto peers = co_await account::list_peers();
    if (!peers) co_return Answer::failure(peers.error());
    co_return Answer::success(std::move(*peers));
}

TaskAnswer check_bound(const Json&) {
    auto found = co_await account::check_bound();
    if (!found) co_return Answer::failure(found.error());
    co_return Answer::success(*found);
}

}  // namespace commands
