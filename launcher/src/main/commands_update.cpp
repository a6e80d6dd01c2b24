// The page's two self-update commands.
#include "main/commands.h"
#include "platform/platform.h"
#include "update/self_update.h"

namespace commands {

// Both wait for downloads of up to minutes: they run on the pool for blocking work while
// their task is suspended.
TaskAnswer check_update(const Json&) {
    auto check = [] { return update::check_update(); };
    auto offer = co_await runtime::blocking(check);
    if (!offer) co_return Answer::failure(offer.error());
    Json reply = Json::object();
    reply["version"] = offer->version;
    reply["newer"] = offer->newer;
    co_return Answer::success(std::move(reply));
}

TaskAnswer install_update(const Json&) {
    auto install = [] { return update::install_update(); };
    auto installed = co_await runtime::blocking(install);
    if (!installed) co_return Answer::failure(installed.error());
    // The new version runs already; the launcher ends at once with exit code 0, window and
    // all, the same way as after a cleanup. The page gets no answer.
    platform::exit_process(0);
}

}  // namespace commands
