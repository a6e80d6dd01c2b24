// Times bursts of task commands answered by a slow API server: COUNT calls of list_peers
// started at once through the command bridge, on a runtime limited to WORKERS workers.
// Run inside the simulated machine with the launcher pointed at the stand-in API server
// (bench/pool/run.sh does both).
//
// usage: quillan-pool-bench WORKERS COUNT ROUNDS REPLY_SECONDS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <vector>

#include "main/bridge.h"
#include "base/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;

bridge::Answer call(const std::string& command, const bridge::Json& args) {
    std::promise<bridge::Answer> answer;
    bridge::invoke_handler(command, args, [&](bridge::Answer a) { answer.set_value(std::move(a)); });
    return answer.get_future().get();
}

// Seconds until the last of `count` calls started at once has its answer; -1 when one failed.
double burst(const std::string& command, int count) {
    std::mutex mutex;
    int answered = 0, failed = 0;
    std::promise<void> all;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        bridge::invoke_handler(command, bridge::Json::object(), [&](bridge::Answer a) {
            std::lock_guard lock(mutex);
            if (!a.ok) ++failed;
            if (++answered == count) all.set_value();
        });
    }
    all.get_future().wait();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    return failed ? -1 : took;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: quillan-pool-bench WORKERS COUNT ROUNDS REPLY_SECONDS\n");
        return 2;
    }
    const int workers = std::atoi(argv[1]), count = std::atoi(argv[2]), rounds = std::atoi(argv[3]);
    const double reply = std::atof(argv[4]);
    runtime::set_worker_limit(static_cast<std::size_t>(workers));

    auto login = call("login", {{"username", "demo"}, {"password", "demo1234"}});
    if (!login.ok) {
        std::fprintf(stderr, "login failed: %s\n", login.error.c_str());
        return 1;
    }
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const double t = burst("list_peers", count);
        if (t < 0) {
            std::fprintf(stderr, "a list_peers call failed\n");
            return 1;
        }
        times.push_back(t);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    std::printf("%d list_peers at once, API replies after %.2f s, %d workers, %d rounds\n", count, reply, workers,
                rounds);
    std::printf("  all answered after (median)   %.3f s   (fastest %.3f s, slowest %.3f s)\n", median, times.front(),
                times.back());
    std::printf("  floor: one reply time         %.3f s\n", reply);
    std::printf("  ratio                         %.2f\n", median / reply);
    std::printf("  one at a time would take      %.1f s; %d workers each holding a call, %.1f s\n", count * reply,
                workers, count * reply / workers);
    return 0;
}
