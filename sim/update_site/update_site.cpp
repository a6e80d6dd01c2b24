// quillan-update-site certs DIR
// quillan-update-site serve --root DIR --cert FILE --key FILE [--port N] [--faults FILE]
//
// A stand-in for the launcher's update site: static files over HTTPS on 127.0.0.1, for tests
// and demos. `certs` makes a throwaway certificate authority and server certificates (see
// certs.h); `serve` answers GET /latest.json with DIR/latest.json and GET /d/<name> with
// DIR/d/<name>, and 404 for everything else. The first line on standard output is
// "listening on https://127.0.0.1:PORT"; one line per request goes to standard error.
//
// Fault switches live in a JSON file (default DIR/faults.json, never served), read on every
// request: {"mode": ..., "paths": [...], "status": N, "seconds": S, "location": "..."}.
// sim/README.md lists the modes. Started inside a simulated machine (the demo starts it so),
// `serve` ends once that machine is removed or replaced.
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "certs.h"
#include "sim/machine.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

void log_line(const std::string& line) {
    std::fprintf(stderr, "quillan-update-site: %s\n", line.c_str());
    std::fflush(stderr);
}

int usage(const std::string& why) {
    std::fprintf(stderr,
                 "quillan-update-site: %s\n"
                 "usage: quillan-update-site certs DIR\n"
                 "       quillan-update-site serve --root DIR --cert FILE --key FILE [--port N] [--faults FILE]\n",
                 why.c_str());
    return 2;
}

// How the site misbehaves on the requests the switch applies to.
struct Faults {
    std::string mode = "none";  // none, status, no_content, stall, break_off, slow, endless, redirect
    int status = 404;
    double seconds = 60;
    std::string location = "/latest.json";
    std::vector<std::string> paths;  // empty: every request

    bool applies_to(const std::string& path) const {
        return mode != "none" && (paths.empty() || std::find(paths.begin(), paths.end(), path) != paths.end());
    }
};

// The switch in force: the file's, or none when it is missing or not valid (logged).
Faults read_faults(const fs::path& file) {
    Faults f;
    std::ifstream in(file, std::ios::binary);
    if (!in) return f;
    const json j = json::parse(in, nullptr, false);
    static const std::vector<std::string> modes{"none",  "status", "no_content", "stall",
                                                "break_off", "slow", "endless", "redirect"};
    auto invalid = [&](const std::string& why) {
        log_line("faults file ignored: " + why);
        return Faults{};
    };
    if (!j.is_object()) return invalid("not a JSON object");
    if (auto it = j.find("mode"); it != j.end()) {
        if (!it->is_string() || std::find(modes.begin(), modes.end(), it->get<std::string>()) == modes.end())
            return invalid("unknown mode");
        f.mode = it->get<std::string>();
    }
    if (auto it = j.find("status"); it != j.end()) {
        if (!it->is_number_integer() || it->get<int>() < 400 || it->get<int>() > 599)
            return invalid("status must be a number from 400 to 599");
        f.status = it->get<int>();
    }
    if (auto it = j.find("seconds"); it != j.end()) {
        if (!it->is_number() || it->get<double>() < 0 || it->get<double>() > 3600)
            return invalid("seconds must be a number from 0 to 3600");
        f.seconds = it->get<double>();
    }
    if (auto it = j.find("location"); it != j.end()) {
        if (!it->is_string()) return invalid("location must be a text");
        f.location = it->get<std::string>();
    }
    if (auto it = j.find("paths"); it != j.end()) {
        if (!it->is_array()) return invalid("paths must be an array of texts");
        for (const auto& p : *it) {
            if (!p.is_string()) return invalid("paths must be an array of texts");
            f.paths.push_back(p.get<std::string>());
        }
    }
    return f;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void sleep_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// Answers one file (or 404), through the fault switch.
void serve_file(const fs::path& file, const char* type, const Faults& faults, const httplib::Request& req,
                httplib::Response& res) {
    const bool fault = faults.applies_to(req.path);
    if (fault) log_line("fault " + faults.mode + " on " + req.path);
    if (fault && faults.mode == "status") {
        res.status = faults.status;
        res.set_content("error " + std::to_string(faults.status) + "\n", "text/plain");
        return;
    }
    if (fault && faults.mode == "no_content") {
        res.status = 204;
        return;
    }
    if (fault && faults.mode == "redirect") {
        res.status = 302;
        res.set_header("Location", faults.location);
        res.set_content("redirected\n", "text/plain");
        return;
    }
    if (fault && faults.mode == "stall") sleep_seconds(faults.seconds);
    if (fault && faults.mode == "endless") {
        // A body that never ends, about 6 MB a second, until the client goes away.
        res.set_chunked_content_provider(type, [](std::size_t, httplib::DataSink& sink) {
            static const std::string block(64 * 1024, 'x');
            if (!sink.write(block.data(), block.size())) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return true;
        });
        return;
    }
    auto body = read_file(file);
    if (!body) {
        res.status = 404;
        res.set_content("not found\n", "text/plain");
        return;
    }
    if (fault && (faults.mode == "break_off" || faults.mode == "slow")) {
        // The whole length is announced; break_off sends the first half and closes the
        // connection, slow sends it all in 20 pieces spread over `seconds`.
        const bool slow = faults.mode == "slow";
        const double pause = faults.seconds / 20;
        auto content = std::make_shared<std::string>(std::move(*body));
        res.set_content_provider(content->size(), type,
                                 [content, slow, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     const std::size_t half = content->size() / 2;
                                     if (!slow) {
                                         if (offset == 0) sink.write(content->data(), half);
                                         return false;
                                     }
                                     const std::size_t piece = std::max<std::size_t>(1, (content->size() + 19) / 20);
                                     const std::size_t n = std::min(piece, content->size() - offset);
                                     sleep_seconds(pause);
                                     return sink.write(content->data() + offset, n);
                                 });
        return;
    }
    res.set_content(std::move(*body), type);
}

int serve(int argc, char** argv) {
    fs::path root, cert, key, faults_file;
    int port = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--root") root = value;
        else if (arg == "--cert") cert = value;
        else if (arg == "--key") key = value;
        else if (arg == "--faults") faults_file = value;
        else if (arg == "--port") {
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535)
                return usage("--port takes a number from 0 to 65535");
        } else {
            return usage("unknown option " + arg);
        }
    }
    if (root.empty() || cert.empty() || key.empty()) return usage("--root, --cert and --key are required");
    if (faults_file.empty()) faults_file = root / "faults.json";

    std::signal(SIGPIPE, SIG_IGN);
    sim::end_when_machine_gone("quillan-update-site");
    httplib::SSLServer server(cert.c_str(), key.c_str());
    if (!server.is_valid()) {
        log_line("cannot use the certificate " + cert.string() + " with the key " + key.string());
        return 1;
    }
    server.Get("/latest.json", [&](const httplib::Request& req, httplib::Response& res) {
        serve_file(root / "latest.json", "application/json", read_faults(faults_file), req, res);
    });
    server.Get(R"(/d/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        if (name == "." || name == "..") {
            res.status = 404;
            return;
        }
        serve_file(root / "d" / name, "application/octet-stream", read_faults(faults_file), req, res);
    });
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        log_line(req.method + " " + req.path + " " + std::to_string(res.status));
    });
    const int bound =
        port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        log_line("cannot listen on 127.0.0.1:" + std::to_string(port));
        return 1;
    }
    std::printf("listening on https://127.0.0.1:%d\n", bound);
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("missing command");
    const std::string command = argv[1];
    if (command == "certs") {
        if (argc != 3) return usage("certs takes one folder");
        std::string error;
        if (!update_site::make_certificates(argv[2], error)) {
            log_line(error);
            return 1;
        }
        return 0;
    }
    if (command == "serve") return serve(argc, argv);
    return usage("unknown command " + command);
}
