// The asynchronous runtime under a burst of slow commands, driven through the command
// bridge against the stand-in API server over real sockets, with the workers of a
// four-core PC.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "account_test_support.h"
#include "main/bridge.h"
#include "base/runtime.h"

namespace {

using namespace account_testing;
using namespace std::chrono_literals;

// Starts `count` calls of `command` at once and waits for every answer.
struct Burst {
    std::chrono::steady_clock::duration took;
    std::vector<bridge::Answer> answers;
};

Burst burst(const std::string& command, int count) {
    std::mutex mutex;
    std::vector<bridge::Answer> answers;
    std::promise<void> all_done;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const bool taken = bridge::invoke_handler(command, bridge::Json::object(), [&](bridge::Answer a) {
            std::lock_guard lock(mutex);
            answers.push_back(std::move(a));
            if (static_cast<int>(answers.size()) == count) all_done.set_value();
        });
        EXPECT_TRUE(taken);
    }
    all_done.get_future().wait();
    return {std::chrono::steady_clock::now() - started, std::move(answers)};
}

TEST(Runtime, ABurstOfSlowCommandsRunsSideBySideOnFourWorkers) {
    testing_support::SimMachine machine;
    StandInServer server(demo_data());
    point_launcher_at(machine, server.port);
    runtime::set_worker_limit(4);

    // Earlier activity: a login, so the workers that served it are idle when the burst comes.
    std::promise<bridge::Answer> login;
    bridge::invoke_handler("login", {{"username", "demo"}, {"password", "demo1234"}},
                           [&](bridge::Answer a) { login.set_value(std::move(a)); });
    const auto logged_in = login.get_future().get();
    ASSERT_TRUE(logged_in.ok) << logged_in.error;

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The server holds every reply until all 32 requests are in flight at once (or 10 s
        // have passed): four workers that waited for the replies could never get there.
        server.set_fault({{"mode", "slow"}, {"seconds", 10}, {"together", 32}, {"paths", {"/api/peers"}}});
        const auto b = burst("list_peers", 32);
        EXPECT_EQ(server.stats()["peak_in_flight"], 32) << std::chrono::duration<double>(b.took).count() << " s";
        ASSERT_EQ(b.answers.size(), 32u);
        for (const auto& a : b.answers) {
            ASSERT_TRUE(a.ok) << a.error;
            EXPECT_TRUE(a.value.is_array());
        }
    }
}

TEST(Runtime, BlockingWorkSuspendsTheTaskAndItsFailureComesBack) {
    runtime::set_worker_limit(1);
    // One worker: while the first task waits for its blocking job, the second one runs.
    std::promise<void> second_ran;
    auto first = [&]() -> runtime::Task<int> {
        auto wait = [&] {
            second_ran.get_future().wait();
            return 7;
        };
        co_return co_await runtime::blocking(wait);
    };
    auto second = [&]() -> runtime::Task<int> {
        second_ran.set_value();
        co_return 1;
    };
    auto a = std::async(std::launch::async, [&] { return runtime::block_on(first()); });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(runtime::block_on(second()), 1);
    ASSERT_EQ(a.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(a.get(), 7);

    auto failing = []() -> runtime::Task<int> {
        auto boom = []() -> int { throw std::runtime_error("the job failed"); };
        co_return co_await runtime::blocking(boom);
    };
    try {
        runtime::block_on(failing());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the job failed");
    }
}

}  // namespace
