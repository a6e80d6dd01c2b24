// Servers for the account tests: the stand-in group API server as its own process, and a
// small HTTP server inside the test that answers fixed replies (for reply shapes the
// stand-in never produces) and records what it received. Both listen on free ports; the
// launcher is pointed at one of them through the machine's settings file.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "api_server_process.h"
#include "test_support.h"

namespace account_testing {

using nlohmann::json;
namespace fs = std::filesystem;

inline void point_launcher_at(const testing_support::SimMachine& machine, int port) {
    testing_support::write_file(machine.root / ".sim" / "settings.json",
                                json{{"api_base", "http://127.0.0.1:" + std::to_string(port)}}.dump());
}

inline json demo_data() {
    return json::parse(testing_support::read_file(QUILLAN_SOURCE_DIR "/sim/api_server/demo-data.json"));
}

// quillan-api-server on a free port with its own copy of `data`, killed at the end.
struct StandInServer {
    explicit StandInServer(const json& data)
        : data_file(write_data(dir, data)), process(data_file), port(process.port) {}

    httplib::Result post(const std::string& path, const std::string& body, const std::string& token = "") const {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(20, 0);
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        return client.Post(path.c_str(), headers, body, "application/json");
    }
    void set_fault(const json& fault) const {
        auto res = post("/__faults", fault.dump());
        ASSERT_TRUE(res && res->status == 200) << fault.dump();
    }
    // {"in_flight": N, "peak_in_flight": P}: the most API requests served at once since the
    // switches were last set.
    json stats() const {
        httplib::Client client("127.0.0.1", port);
        auto res = client.Get("/__stats");
        if (!res || res->status != 200) {
            ADD_FAILURE() << "GET /__stats failed";
            return json::object();
        }
        return json::parse(res->body);
    }
    void expire_tokens(const std::string& account) const {
        auto res = post("/__expire_tokens", json{{"account", account}}.dump());
        ASSERT_TRUE(res && res->status == 200);
    }
    // The server's data file as it stands now.
    json stored() const { return json::parse(testing_support::read_file(data_file)); }
    // The device records bound to an account.
    std::vector<json> devices_of(const std::string& account) const {
        std::vector<json> out;
        for (const auto& d : stored().value("devices", json::array()))
            if (d.value("account", "") == account) out.push_back(d);
        return out;
    }

    static fs::path write_data(const testing_support::TempDir& dir, const json& data) {
        const fs::path file = dir.path / "api-data.json";
        testing_support::write_file(file, data.dump(2));
        return file;
    }

    testing_support::TempDir dir;
    fs::path data_file;
    testing_support::ApiServerProcess process;
    int port = 0;
};

// An HTTP server in the test process answering fixed replies by path.
struct CannedServer {
    struct Reply {
        int status = 200;
        std::string body;
        std::string type = "application/json";
    };
    struct Received {
        std::string method, target, authorization, content_type, body;
        bool has_authorization = false;
    };

    CannedServer() {
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            received.push_back({req.method, req.target, req.get_header_value("Authorization"),
                                req.get_header_value("Content-Type"), req.body, req.has_header("Authorization")});
            auto it = replies.find(req.path);
            if (it == replies.end()) {
                res.status = 404;
                return;
            }
            res.status = it->second.status;
            res.set_content(it->second.body, it->second.type.c_str());
        };
        server.Get(".*", handle);
        server.Post(".*", handle);
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            ADD_FAILURE() << "the canned server cannot listen";
            return;
        }
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~CannedServer() {
        server.stop();
        if (thread.joinable()) thread.join();
    }
    CannedServer(const CannedServer&) = delete;
    CannedServer& operator=(const CannedServer&) = delete;

    void reply(const std::string& path, Reply r) {
        std::lock_guard lock(mutex);
        replies[path] = std::move(r);
    }
    std::vector<Received> take_received() {
        std::lock_guard lock(mutex);
        return std::exchange(received, {});
    }

    httplib::Server server;
    std::thread thread;
    std::mutex mutex;
    std::map<std::string, Reply> replies;
    std::vector<Received> received;
    int port = 0;
};

}  // namespace account_testing
