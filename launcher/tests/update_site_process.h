// The stand-in update site (sim/update_site) as its own process on a free port, serving a
// folder over HTTPS with certificates made for the test, and the simulated machine's
// settings that point the launcher at it. Header-only so every test file can use it.
//
//   UpdateSiteCertificates certs(dir.path / "certs");            // a fresh test authority
//   UpdateSiteProcess site(dir.path / "site", certs.server());   // serves site/latest.json, site/d/<name>
//   use_update_site(machine, site, certs.ca());                  // update_base + update_ca_file
//   site.set_faults({{"mode", "status"}, {"status", 503}});
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "test_support.h"

namespace testing_support {

// A certificate and its private key, as PEM files.
struct CertificatePair {
    fs::path cert;
    fs::path key;
};

// The authorities and server certificates that `quillan-update-site certs DIR` makes.
struct UpdateSiteCertificates {
    explicit UpdateSiteCertificates(const fs::path& folder) : dir(folder) {
        const auto made = run_bin("sim/quillan-update-site", {"certs", dir.string()});
        EXPECT_EQ(made.exit_code, 0) << made.err;
    }
    fs::path ca() const { return dir / "ca.pem"; }                            // the test authority
    CertificatePair server() const { return {dir / "server.pem", dir / "server.key"}; }    // 127.0.0.1, valid
    CertificatePair expired() const { return {dir / "expired.pem", dir / "expired.key"}; } // 127.0.0.1, expired
    fs::path other_ca() const { return dir / "other-ca.pem"; }                // a second authority
    CertificatePair other() const { return {dir / "other.pem", dir / "other.key"}; }       // signed by the second
    fs::path dir;
};

// quillan-update-site serving `root` (latest.json and d/<name>) on a free port of 127.0.0.1,
// killed at the end. Its request lines go to `root`/site.log.
struct UpdateSiteProcess {
    UpdateSiteProcess(const fs::path& site_root, const CertificatePair& certificate) : root(site_root) {
        fs::create_directories(root / "d");
        const auto started = start_listening_server(
            {QUILLAN_BIN_DIR "/sim/quillan-update-site", "serve", "--root", root.string(), "--cert",
             certificate.cert.string(), "--key", certificate.key.string(), "--port", "0"},
            log_file(), "https", "update site");
        pid = started.pid;
        port = started.port;
    }
    ~UpdateSiteProcess() { end_process(pid); }
    UpdateSiteProcess(const UpdateSiteProcess&) = delete;
    UpdateSiteProcess& operator=(const UpdateSiteProcess&) = delete;

    // The update_base that reaches it: "https://127.0.0.1:PORT", no path.
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port); }
    // Puts a file on the site: "latest.json" or "d/<name>".
    void put(const std::string& path, const std::string& content) const { write_file(root / path, content); }
    // Sets the fault switch ({"mode": ...}; sim/README.md); {"mode": "none"} clears it.
    void set_faults(const nlohmann::json& faults) const { write_file(root / "faults.json", faults.dump()); }
    fs::path log_file() const { return root / "site.log"; }
    // The request lines the site has logged so far ("quillan-update-site: GET /latest.json 200").
    std::string requests() const { return read_file(log_file()); }

    fs::path root;
    pid_t pid = -1;
    int port = 0;
};

// Merges `changes` into the simulated machine's .sim/settings.json (test builds read it).
inline void change_sim_settings(const SimMachine& machine, const nlohmann::json& changes) {
    const fs::path file = machine.root / ".sim" / "settings.json";
    auto settings = nlohmann::json::parse(read_file(file), nullptr, false);
    if (!settings.is_object()) settings = nlohmann::json::object();
    settings.update(changes);
    write_file(file, settings.dump());
}

// Points the launcher's update downloads at the site and has them trust `ca` besides the
// system's authorities.
inline void use_update_site(const SimMachine& machine, const UpdateSiteProcess& site, const fs::path& ca) {
    change_sim_settings(machine, {{"update_base", site.base()}, {"update_ca_file", ca.string()}});
}

}  // namespace testing_support
