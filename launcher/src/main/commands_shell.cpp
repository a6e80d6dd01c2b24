#include "base/state.h"
#include "base/log.h"
#include "main/commands.h"
#include "main/startup.h"
#include "platform/platform.h"

namespace commands {

Answer app_info(const Json&) { return Answer::success(app_version_text()); }

Answer get_log(const Json&) { return Answer::success(logbook::joined()); }

Answer clear_log(const Json&) {
    logbook::clear();
    return Answer::success(nullptr);
}

Answer is_mac(const Json&) { return Answer::success(false); }

Answer can_stretch(const Json&) { return Answer::success(true); }

Answer perm_stamp(const Json&) { return Answer::success(""); }

Answer restart_mac_service(const Json&) { return Answer::success(nullptr); }

Answer open_privacy(const Json& args) {
    const std::string pane = args.at("pane").get<std::string>();
    const char* page = nullptr;
    if (pane == "input") page = "Privacy_ListenEvent";
    else if (pane == "screen") page = "Privacy_ScreenCapture";
    else if (pane == "access") page = "Privacy_Accessibility";
    if (!page) return Answer::failure("未知的设置页面");
    auto started = platform::spawn_detached(
        "open", {std::string("x-apple.systempreferences:com.apple.preference.security?") + page});
    if (!started) return Answer::failure(started.error());
    return Answer::success(nullptr);
}

Answer saved_username(const Json&) { return Answer::success(load_state().username); }


}  // namespace commands
