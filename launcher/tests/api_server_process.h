// The stand-in group API server as its own process on a free port, for tests that drive the
// launcher against it: started on a data file, pointed at by the simulated machine's
// settings, asked directly for what it stored, ended at the end of the test.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace testing_support {

struct ApiServerProcess {
    // Its request lines go to a file beside the data, not into the test's output.
    explicit ApiServerProcess(const fs::path& data_file) {
        const std::string data = data_file.string();
        const auto started = start_listening_server(
            {QUILLAN_BIN_DIR "/sim/quillan-api-server", "--data", data, "--port", "0"}, data + ".log", "http",
            "api server");
        pid = started.pid;
        port = started.port;
    }
    ~ApiServerProcess() { end_process(pid); }
    ApiServerProcess(const ApiServerProcess&) = delete;
    ApiServerProcess& operator=(const ApiServerProcess&) = delete;

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    // The JSON reply of one request (discarded when there is none or it is not JSON).
    nlohmann::json request(const std::string& method, const std::string& path, const std::string& body = "",
                           const std::string& token = "") const {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10, 0);
        httplib::Headers headers;
        if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
        auto res = method == "POST" ? client.Post(path.c_str(), headers, body, "application/json")
                                    : client.Get(path.c_str(), headers);
        if (!res) return nlohmann::json(nlohmann::json::value_t::discarded);
        return nlohmann::json::parse(res->body, nullptr, false);
    }

    // A fresh token for the account ("" when the login failed).
    std::string login(const std::string& user, const std::string& password) const {
        const nlohmann::json body = {{"username", user}, {"password", password}};
        const auto reply = request("POST", "/api/login", body.dump());
        if (!reply.is_object() || !reply.contains("access_token") || !reply["access_token"].is_string()) return "";
        return reply["access_token"].get<std::string>();
    }

    // The address book the server keeps for the token's account, as the text it keeps.
    std::string stored_book_text(const std::string& token) const {
        const auto reply = request("GET", "/api/ab", "", token);
        if (!reply.is_object() || !reply.contains("data") || !reply["data"].is_string()) return "";
        return reply["data"].get<std::string>();
    }
    nlohmann::json stored_book(const std::string& token) const {
        return nlohmann::json::parse(stored_book_text(token), nullptr, false);
    }

    // Turns a fault switch on ({"mode": ...}) or off ({"mode": "none"}).
    void set_faults(const nlohmann::json& faults) const { request("POST", "/__faults", faults.dump()); }

    pid_t pid = -1;
    int port = 0;
};

}  // namespace testing_support
