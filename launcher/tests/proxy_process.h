// A real forward proxy for tests: tinyproxy on a free port of 127.0.0.1 with a configuration
// of the test's own, logging every connection to a file; and the simulated user's Internet
// Settings pointed at a proxy through the reg stand-in. Header-only.
//
//   ProxyProcess proxy(dir.path / "proxy");
//   set_user_proxy("127.0.0.1:" + std::to_string(proxy.port));
//   ... download ...
//   EXPECT_NE(proxy.log().find("CONNECT 127.0.0.1:" + std::to_string(site.port)), std::string::npos);
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "test_support.h"

namespace testing_support {

// A port of 127.0.0.1 that was free a moment ago (0 when none could be had).
inline int free_local_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

inline bool accepts_connections(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// tinyproxy's program, where Debian puts it.
inline std::optional<fs::path> tinyproxy_program() {
    for (const char* candidate : {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"}) {
        if (access(candidate, X_OK) == 0) return fs::path(candidate);
    }
    return std::nullopt;
}

struct ProxyOptions {
    // Tunnels (CONNECT) only to port 1: every https request through the proxy gets 403.
    bool refuse_tunnels = false;
};

// tinyproxy in the foreground on a free port, its configuration and log in `folder`,
// killed at the end.
struct ProxyProcess {
    explicit ProxyProcess(const fs::path& folder, ProxyOptions options = {}) : dir(folder) {
        fs::create_directories(dir);
        const auto program = tinyproxy_program();
        if (!program) {
            ADD_FAILURE() << "tinyproxy is not installed (scripts/deps.sh installs it)";
            return;
        }
        // The port is picked before tinyproxy takes it; when another process takes it in
        // between, tinyproxy ends and the next port is tried.
        for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
            const int candidate = free_local_port();
            write_file(config_file(), config(candidate, options));
            start(*program, candidate);
        }
        if (port == 0) ADD_FAILURE() << "tinyproxy did not start: " << log();
    }
    ~ProxyProcess() { stop(); }
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;

    fs::path config_file() const { return dir / "tinyproxy.conf"; }
    fs::path log_file() const { return dir / "tinyproxy.log"; }
    // Everything tinyproxy logged so far; each tunnel shows as "CONNECT 127.0.0.1:PORT HTTP/1.1".
    std::string log() const { return read_file(log_file()); }
    // "127.0.0.1:PORT", as a user would type it into the proxy settings.
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    void stop() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    fs::path dir;
    pid_t pid = -1;
    int port = 0;

private:
    std::string config(int candidate, const ProxyOptions& options) const {
        std::string text = "Port " + std::to_string(candidate) + "\n" +
                           "Listen 127.0.0.1\n"
                           "Timeout 60\n"
                           "MaxClients 50\n"
                           "LogLevel Connect\n"
                           "LogFile \"" + log_file().string() + "\"\n";
        if (options.refuse_tunnels) text += "ConnectPort 1\n";
        return text;
    }

    void start(const fs::path& program, int candidate) {
        const std::string prog = program.string(), conf = config_file().string();
        const pid_t child = fork();
        if (child == 0) {
            const int null_fd = open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                dup2(null_fd, 0);
                dup2(null_fd, 1);
                dup2(null_fd, 2);
            }
            execl(prog.c_str(), prog.c_str(), "-d", "-c", conf.c_str(), nullptr);
            _exit(127);
        }
        if (child < 0) return;
        for (int i = 0; i < 250; ++i) {
            if (accepts_connections(candidate)) {
                pid = child;
                port = candidate;
                return;
            }
            if (waitpid(child, nullptr, WNOHANG) == child) return;  // it ended: the port was taken
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
};

// The simulated user's Internet Settings: the proxy switched on with `server` as the data of
// ProxyServer, or switched off (ProxyEnable 0, ProxyServer left as it is).
inline void set_user_proxy(const std::string& server) {
    const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    auto enable = platform::run_captured("reg", {"add", key, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"});
    auto set = platform::run_captured("reg", {"add", key, "/v", "ProxyServer", "/t", "REG_SZ", "/d", server, "/f"});
    EXPECT_TRUE(enable && enable->exit_code == 0 && set && set->exit_code == 0) << "reg add failed";
}

inline void switch_user_proxy_off() {
    const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    auto off = platform::run_captured("reg", {"add", key, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0", "/f"});
    EXPECT_TRUE(off && off->exit_code == 0) << "reg add failed";
}

}  // namespace testing_support
