#include "main/startup.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "base/build_settings.h"
#include "base/json_nesting.h"
#include "base/log.h"
#include "base/settings.h"
#include "deploy/modes.h"
#include "main/bridge.h"
#include "main/page_files.h"
#include "main/window_icon.h"
#include "main/webview2.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 0x800000;

bool has_arg(const char* word) {
    for (const auto& a : platform::process_arguments())
        if (a == word) return true;
    return false;
}

// Hands a page call to the bridge and carries its answer back as JSON text.
void invoke_from_page(const std::string& command, const std::string& args_json,
                      platform::InvokeReply reply) {
    if (!json_nesting::within(args_json, json_nesting::MAX_ARGUMENT_DEPTH)) {
        reply(false, json_nesting::too_deep_text(command));
        return;
    }
    auto args = bridge::Json::parse(args_json, nullptr, false);
    if (args.is_discarded()) {
        reply(false, "invalid args for command " + command + ": the arguments are not JSON");
        return;
    }
    bool taken = bridge::invoke_handler(command, args, [reply](bridge::Answer a) {
        if (a.ok) reply(true, a.value.dump(-1, ' ', false, bridge::Json::error_handler_t::replace));
        else reply(false, a.error);
    });
    if (!taken) reply(false, bridge::not_found_text(command));
}

}  // namespace

std::string app_version_text() {
    return std::string("v") + settings::APP_VERSION + " \xC2\xB7 \xE7\xBC\x96\xE8\xAF\x91\xE4\xBA\x8E " +
           QUILLAN_BUILD_STAMP;
}

bool has_uninstall_arg() { return has_arg("uninstall"); }

platform::WindowConfig build_window_config() {
    platform::WindowConfig config;
    config.title = settings::PRODUCT_NAME;
    config.width = settings::WINDOW_WIDTH;
    config.height = settings::WINDOW_HEIGHT;
    config.min_width = settings::WINDOW_MIN_WIDTH;
    config.min_height = settings::WINDOW_MIN_HEIGHT;
    config.identifier = settings::IDENTIFIER;
    config.icon_png = page_files::window_icon_png();
    config.page_file = [](const std::string& key) -> std::optional<platform::PageFile> {
        auto body = page_files::read(key);
        if (!body) return std::nullopt;
        return platform::PageFile{std::move(*body), page_files::mime_type(key)};
    };
    config.on_invoke = invoke_from_page;
    config.runtime_folders = [] {
        std::vector<std::string> folders;
        for (const auto& folder : webview2_version_folders()) folders.push_back(platform::path_to_utf8(folder));
        return folders;
    };
    config.log = [](const std::string& line) { append_log(line); };
    return config;
}

void launcher_main(int argc, char** argv, const AppRunner& run_app) {
    platform::load_libraries_from_system_folder();
    platform::set_process_arguments(argc, argv);
    append_log("启动器 " + app_version_text());

    if (has_arg("--setup-rustdesk")) std::exit(setup_rustdesk_mode());
    if (has_arg("--cleanup-rustdesk")) std::exit(cleanup_rustdesk_mode(has_uninstall_arg()));

    ensure_webview2_runtime();

    std::optional<platform::WindowConfig> config;
    auto started = platform::run_on_thread_with_stack(CONTEXT_STACK_BYTES, [&] {
        try {
            config = build_window_config();
        } catch (...) {
        }
    });
    if (!started) {
        std::cerr << "unable to create thread with 8MiB stack: " << started.error() << "\n";
        std::exit(101);
    }
    if (!config) {
        std::cerr << "failed to build the application context\n";
        std::exit(101);
    }
    auto ran = run_app(*config);
    std::cerr << "failed to start the launcher: " << (ran ? std::string("the event loop ended") : ran.error())
              << "\n";
    std::exit(101);
}
