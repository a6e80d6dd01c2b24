// The inventory's time beside the time of the child processes it must start. One call of
// the inventory starts four short tool runs (sc qc, sc query and two reg queries); its floor
// is four runs of one stand-in `reg query`. Each round times one call and then each of the
// four tools on its own, in the call's order, in this process, so that all see the same
// machine load; the per-tool figures show where the time goes.
//
// Run inside a simulated machine (bench/manifest/run.sh). Prints figures; never fails on a time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "deploy/manifest.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    std::size_t rank = static_cast<std::size_t>(p * static_cast<double>(v.size()) + 0.999999);
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

void tool(const std::string& program, const std::vector<std::string>& args) {
    (void)platform::run_captured(program, args);
}

const char* UNINSTALL_KEY = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RustDesk";

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 400;
    std::size_t rows = 0;
    for (int i = 0; i < 5; ++i) rows = deploy::get_manifest().size();  // warm-up: page cache, first loads

    struct Tool {
        const char* label;
        std::string program;
        std::vector<std::string> args;
        std::vector<double> times;
    };
    std::vector<Tool> tools = {
        {"sc qc rustdesk", "sc", {"qc", "rustdesk"}, {}},
        {"sc query rustdesk", "sc", {"query", "rustdesk"}, {}},
        {"reg query <uninstall key>", "reg", {"query", UNINSTALL_KEY}, {}},
        {"reg query <terminal server> /v fDenyTSConnections", "reg",
         {"query", "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server", "/v", "fDenyTSConnections"}, {}},
    };
    // Each round: one call, then each tool once, so that all of them see the same load.
    std::vector<double> manifest;
    for (int i = 0; i < runs; ++i) {
        manifest.push_back(micros([&] { rows = deploy::get_manifest().size(); }));
        for (auto& t : tools) t.times.push_back(micros([&] { tool(t.program, t.args); }));
    }
    const std::vector<double>& reg = tools[2].times;

    const double ours = percentile(manifest, 0.5);
    const double floor = 4 * percentile(reg, 0.5);
    std::printf("get_manifest, the function the bridge calls (deploy::get_manifest), on a prepared machine: "
                "%d calls, %zu rows\n", runs, rows);
    std::printf("  get_manifest                 median %8.0f us  p90 %8.0f us\n", ours, percentile(manifest, 0.9));
    std::printf("  one stand-in reg query       median %8.0f us  p90 %8.0f us (the uninstall-key query, interleaved)\n",
                percentile(reg, 0.5), percentile(reg, 0.9));
    std::printf("  floor: four reg query runs   %8.0f us\n", floor);
    std::printf("  ratio %.3f, overhead %+.1f %% (goal: under 10 %%)\n", ours / floor, (ours / floor - 1) * 100);
    // The fastest of each, which the machine's other load disturbs least.
    double best_tools = 0;
    for (const auto& t : tools) best_tools += percentile(t.times, 0.0);
    const double best = percentile(manifest, 0.0);
    std::printf("  fastest of each: get_manifest %.0f us, four reg query runs %.0f us (ratio %.3f), "
                "its own four tools %.0f us (ratio %.3f)\n",
                best, 4 * percentile(reg, 0.0), best / (4 * percentile(reg, 0.0)), best_tools, best / best_tools);
    std::printf("  the four tools of one call, each on its own (median of %zu, interleaved):\n", tools[0].times.size());
    double sum = 0;
    for (const auto& t : tools) {
        sum += percentile(t.times, 0.5);
        std::printf("    %-52s %8.0f us\n", t.label, percentile(t.times, 0.5));
    }
    std::printf("    sum %47s %8.0f us\n", "", sum);
    std::printf("  get_manifest over the sum of its own four tools: %+.0f us, %+.1f %%\n", ours - sum, (ours / sum - 1) * 100);
    return 0;
}
