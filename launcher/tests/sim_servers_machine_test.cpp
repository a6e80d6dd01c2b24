// The stand-in servers started inside a simulated machine, as the demo starts them, end once
// that machine is removed or replaced by a new one at the same path (a reset), as RustDesk's
// stand-ins do: a server of a machine that is gone would serve on, and the API server would
// write its stale accounts over the new machine's.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "platform/platform.h"
#include "test_support.h"
#include "update_site_process.h"

namespace {

using namespace testing_support;

TEST(SimServersMachine, EndWhenTheirMachineIsRemovedOrReplaced) {
    struct Case {
        std::string name;
        bool update_site;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"API server, machine removed", false, false},
        {"API server, machine replaced", false, true},
        {"update site, machine removed", true, false},
        {"update site, machine replaced", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The machine's environment is this process's now, so the server starts inside it.
        SimMachine machine;
        const fs::path log = machine.dir.path / "server.log";
        ListeningServer server;
        if (c.update_site) {
            UpdateSiteCertificates certs(machine.dir.path / "certs");
            fs::create_directories(machine.dir.path / "site" / "d");
            server = start_listening_server({QUILLAN_BIN_DIR "/sim/quillan-update-site", "serve", "--root",
                                             (machine.dir.path / "site").string(), "--cert",
                                             certs.server().cert.string(), "--key", certs.server().key.string(),
                                             "--port", "0"},
                                            log, "https", "update site");
        } else {
            const fs::path data = machine.dir.path / "api-data.json";
            write_file(data, read_file(QUILLAN_SOURCE_DIR "/sim/api_server/demo-data.json"));
            server = start_listening_server(
                {QUILLAN_BIN_DIR "/sim/quillan-api-server", "--data", data.string(), "--port", "0"}, log, "http",
                "api server");
        }
        ASSERT_GT(server.pid, 0);

        if (c.replaced) {
            // The new machine is laid out beside the old one and the two swapped by renames,
            // so a machine is always at that path.
            const fs::path fresh = machine.dir.path / "fresh";
            auto made = platform::run_captured(QUILLAN_SOURCE_DIR "/sim/machine", {fresh.string(), QUILLAN_BIN_DIR "/sim"});
            EXPECT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
            fs::rename(machine.root, machine.dir.path / "old");
            fs::rename(fresh, machine.root);
        } else {
            fs::remove_all(machine.root);
        }

        int status = 0;
        bool ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            ended = ::waitpid(server.pid, &status, WNOHANG) == server.pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ended) end_process(server.pid);
        ASSERT_TRUE(ended) << read_file(log);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_NE(read_file(log).find("its machine is gone, ending"), std::string::npos) << read_file(log);
    }
}

}  // namespace
