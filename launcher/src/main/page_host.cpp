#include "main/page_host.h"

#include <future>
#include <iostream>
#include <mutex>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "main/bridge.h"

namespace {

using Json = nlohmann::json;

// Injected before the page's own script, like the window host's object.
constexpr const char* BRIDGE_SCRIPT = R"JS(
(() => {
  const invoke = async (command, args) => {
    const res = await fetch('/invoke/' + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args ?? {}),
    });
    const value = await res.json();
    if (!res.ok) throw value;
    return value;
  };
  // A plain property: the page's own script may declare a top-level binding of that name.
  window.quillan = Object.freeze({ invoke });
})();
)JS";

std::string with_bridge_script(std::string html) {
    const std::string tag = "<script src=\"/__quillan_bridge.js\"></script>";
    auto head = html.find("<head>");
    if (head != std::string::npos) html.insert(head + 6, tag);
    else html.insert(0, tag);
    return html;
}

}  // namespace

Status run_page_host(const platform::WindowConfig& config, int port) {
    httplib::Server server;
    // Inline commands run one at a time, in order, as they do on the window's thread.
    auto inline_mutex = std::make_shared<std::mutex>();

    server.Get("/__quillan_bridge.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(BRIDGE_SCRIPT, "text/javascript; charset=utf-8");
    });
    server.Get(R"(/(.*))", [&config](const httplib::Request& req, httplib::Response& res) {
        std::string key = req.path == "/" ? "/index.html" : req.path;
        auto file = config.page_file(key);
        if (!file) {
            res.status = 404;
            return;
        }
        if (key == "/index.html") file->body = with_bridge_script(std::move(file->body));
        res.set_content(file->body, file->mime.c_str());
    });
    server.Post(R"(/invoke/([A-Za-z0-9_\-]+))", [&config, inline_mutex](const httplib::Request& req,
                                                                     httplib::Response& res) {
        const std::string command = req.matches[1];
        auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto future = answer->get_future();
        auto reply = [answer](bool ok, std::string json) { answer->set_value({ok, std::move(json)}); };
        {
            std::unique_lock lock(*inline_mutex, std::defer_lock);
            if (bridge::command_kind(command) == bridge::CallKind::Inline) lock.lock();
            config.on_invoke(command, req.body.empty() ? "{}" : req.body, reply);
        }
        auto [ok, text] = future.get();
        if (ok) {
            res.set_content(text, "application/json");
        } else {
            res.status = bridge::command_kind(command) == bridge::CallKind::Unknown ? 404 : 400;
            res.set_content(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
        }
    });

    // cpp-httplib listens with a backlog of 5 (CPPHTTPLIB_LISTEN_BACKLOG, built into the
    // system's library here), so a burst of calls from the page would find its connections
    // refused or dropped. Listening once more on the bound socket gives it the system's
    // largest backlog: Linux takes a second listen as a new backlog. (The Windows build
    // compiles the header with that backlog, as Windows keeps the first.)
    socket_t listener = INVALID_SOCKET;
    server.set_socket_options([&listener](socket_t sock) {
        httplib::default_socket_options(sock);
        listener = sock;
    });
    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound < 0) return Failure{"cannot listen on 127.0.0.1:" + std::to_string(port)};
    if (listener != INVALID_SOCKET) (void)::listen(listener, SOMAXCONN);
    std::cout << "listening on http://127.0.0.1:" << bound << "/" << std::endl;
    if (!server.listen_after_bind()) return Failure{"the page host stopped listening"};
    return ok_status();
}
