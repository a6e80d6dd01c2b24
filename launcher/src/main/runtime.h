// The launcher's asynchronous runtime: a fixed pool of workers for task commands and a
// growing pool for blocking waits (elevated runs, service waits), so a long wait never
// takes a worker away from the page's other commands.
#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace runtime {

// Runs `task` on a worker thread.
void spawn(std::function<void()> task);

// Runs `job` on the pool for blocking work.
void spawn_blocking(std::function<void()> job);

// Runs `fn` on the pool for blocking work and waits for its result.
template <class F>
auto run_blocking(F fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    spawn_blocking([promise, fn = std::move(fn)]() mutable {
        if constexpr (std::is_void_v<R>) {
            fn();
            promise->set_value();
        } else {
            promise->set_value(fn());
        }
    });
    return future.get();
}

}  // namespace runtime
