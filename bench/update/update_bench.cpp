// quillan-bench-update --proxy URL --ca-bundle FILE --package FILE --work DIR [--rounds N]
//
// Runs inside a simulated machine whose settings point at the stand-in update site and whose
// user proxy is switched on (bench/update/run.sh sets that up). Each row times one of the
// launcher's update operations beside its floor, a bare libcurl fetch of the same file
// through the same proxy (bare_fetch.h), in alternating order, and prints the medians and
// their ratio. Add a row to `rows` to time another operation against the same floor.
// The installation's row stands beside the package's download instead: the installation's
// own time (digest, the new file, the two renames, starting the new version, which ends at
// once by itself) against the time the member already waited for the download.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "bare_fetch.h"
#include "base/files.h"
#include "base/settings.h"
#include "update/crypto.h"
#include "update/download.h"
#include "update/install.h"
#include "update/self_update.h"

namespace {

struct Row {
    std::string name;
    std::function<bool()> ours;
    std::function<bool()> floor;  // empty: the row has no floor of its own
    std::string floor_name = "bare libcurl fetch (floor)";
};

double elapsed_ms(const std::function<bool()>& fn, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double p90(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::size_t rank = (9 * v.size() + 9) / 10;
    return v[std::max<std::size_t>(rank, 1) - 1];
}

}  // namespace

int main(int argc, char** argv) {
    std::string proxy, ca_bundle, package_file, work;
    int rounds = 30;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--proxy") proxy = argv[i + 1];
        else if (arg == "--ca-bundle") ca_bundle = argv[i + 1];
        else if (arg == "--package") package_file = argv[i + 1];
        else if (arg == "--work") work = argv[i + 1];
        else if (arg == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    const auto package_bytes = files::read_whole(package_file);
    if (ca_bundle.empty() || !package_bytes || work.empty()) {
        std::fprintf(stderr,
                     "usage: quillan-bench-update --proxy URL --ca-bundle FILE --package FILE --work DIR [--rounds N]\n");
        return 2;
    }
    // The installation replaces a copy of the package in `work`, round after round.
    const std::filesystem::path installed = std::filesystem::path(work) / "quillan-bench.exe";
    std::filesystem::create_directories(work);
    std::filesystem::copy_file(package_file, installed, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(installed, std::filesystem::perms::owner_all);
    const update::Asset package{"quillan-bench.exe", update::sha256_hex(*package_bytes)};
    auto install = [&] { return update::install_package(package, *package_bytes, installed).ok(); };
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string base = settings::launcher_settings().update_base;
    std::string body;
    auto ours = [](const std::string& path, std::uint64_t limit) {
        return [path, limit] { return update::download_with_system_proxy(path, limit).ok(); };
    };
    auto floor = [&](const std::string& path) {
        return [&, path] { return bench_update::bare_fetch(base + "/" + path, proxy, ca_bundle, body); };
    };

    const std::vector<Row> rows = {
        {"latest.json: download_with_system_proxy", ours("latest.json", update::MANIFEST_TIMEOUT_SECS),
         floor("latest.json")},
        {"8 MiB package: download_with_system_proxy", ours("d/quillan-bench.exe", update::PACKAGE_TIMEOUT_SECS),
         floor("d/quillan-bench.exe")},
        {"  of which reading the proxy (reg query)", [] { return update::system_proxy_url().has_value(); }, {}},
        {"check_update (fetch and verify latest.json)", [] { return update::check_update().ok(); },
         floor("latest.json")},
        {"installation of the 8 MiB package (no download)", install,
         ours("d/quillan-bench.exe", update::PACKAGE_TIMEOUT_SECS), "    its download (download_with_system_proxy)"},
    };

    std::printf("self-update downloads through tinyproxy to the HTTPS stand-in, ms (%d rounds, alternating)\n",
                rounds);
    int status = 0;
    for (const auto& row : rows) {
        std::vector<double> ours_ms, floor_ms;
        bool ok = true;
        // One of each first, not counted: it warms the file cache, the proxy and the site.
        row.ours();
        if (row.floor) row.floor();
        for (int i = 0; i < rounds && ok; ++i) {
            bool a = true, b = true;
            if (i % 2 == 0) {
                ours_ms.push_back(elapsed_ms(row.ours, a));
                if (row.floor) floor_ms.push_back(elapsed_ms(row.floor, b));
            } else {
                if (row.floor) floor_ms.push_back(elapsed_ms(row.floor, b));
                ours_ms.push_back(elapsed_ms(row.ours, a));
            }
            ok = a && b;
        }
        if (!ok) {
            std::printf("  %-44s failed\n", row.name.c_str());
            status = 1;
            continue;
        }
        std::printf("  %-44s median %8.2f  p90 %8.2f\n", row.name.c_str(), median(ours_ms), p90(ours_ms));
        if (row.floor) {
            std::printf("  %-44s median %8.2f  p90 %8.2f\n", row.floor_name.c_str(), median(floor_ms),
                        p90(floor_ms));
            std::printf("  %-44s %.2f\n", "    ratio (medians)", median(ours_ms) / median(floor_ms));
        }
    }
    return status;
}
