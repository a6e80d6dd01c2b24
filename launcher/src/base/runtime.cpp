#include "base/runtime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace runtime {

namespace {

// A pool that starts threads on demand up to its limit; threads idle for a while end.
class Pool {
public:
    explicit Pool(std::size_t max_threads) : max_(max_threads) {}

    void submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(job));
        // An idle worker that has been woken still counts as idle until it takes a job,
        // so compare the jobs waiting with the workers that will take them.
        if (queue_.size() > idle_ && threads_ < max_) {
            ++threads_;
            std::thread([this] { work(); }).detach();
        }
        if (idle_ > 0) cv_.notify_one();
    }

    void set_limit(std::size_t max_threads) {
        std::lock_guard lock(mutex_);
        max_ = std::max<std::size_t>(1, max_threads);
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            const bool got = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !queue_.empty(); });
            --idle_;
            if (!got) {
                --threads_;
                return;
            }
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A job must answer its own failures; nothing escapes a pool thread.
            }
            job = nullptr;  // what the job holds goes before the thread waits again
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0, idle_ = 0;
    std::size_t max_;
};

Pool& workers() {
    static Pool* pool = new Pool(std::max(4u, std::thread::hardware_concurrency()));
    return *pool;
}

Pool& blocking() {
    static Pool* pool = new Pool(512);
    return *pool;
}

}  // namespace

void spawn(std::function<void()> task) { workers().submit(std::move(task)); }

void spawn_blocking(std::function<void()> job) { blocking().submit(std::move(job)); }

void set_worker_limit(std::size_t threads) { workers().set_limit(threads); }

}  // namespace runtime
