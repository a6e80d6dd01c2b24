// The page's two self-update commands.
#include "main/commands.h"
#include "platform/platform.h"
#include "update/self_update.h"

namespace commands {

Answer check_update(const Json&) {
    auto offer = update::check_update();
    if (!offer) return Answer::failure(offer.error());
    Json reply = Json::object();
    reply["version"] = offer->version;
    reply["newer"] = offer->newer;
    return Answer::success(std::move(reply));
}

Answer install_update(const Json&) {
    if (auto installed = update::install_update(); !installed) return Answer::failure(installed.error());
    // The new version runs already; the launcher ends at once with exit code 0, window and
    // all, the same way as after a cleanup. The page gets no answer.
    platform::exit_process(0);
}

}  // namespace commands
