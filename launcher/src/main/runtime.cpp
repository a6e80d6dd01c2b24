#include "main/runtime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace runtime {

namespace {

// A pool that starts threads on demand up to `max_threads`; idle threads above
// `keep_threads` end after a while.
class Pool {
public:
    Pool(std::size_t keep_threads, std::size_t max_threads)
        : keep_(keep_threads), max_(max_threads) {}

    void submit(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        queue_.push_back(std::move(job));
        if (idle_ > 0) {
            cv_.notify_one();
        } else if (threads_ < max_) {
            ++threads_;
            std::thread([this] { work(); }).detach();
        }
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            bool got = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !queue_.empty(); });
            --idle_;
            if (!got) {
                if (threads_ > keep_) {
                    --threads_;
                    return;
                }
                continue;
            }
            auto job = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                job();
            } catch (...) {
                // A job must answer its own failures; nothing escapes a pool thread.
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t threads_ = 0, idle_ = 0;
    const std::size_t keep_, max_;
};

Pool& workers() {
    static Pool* pool = new Pool(0, std::max(4u, std::thread::hardware_concurrency()));
    return *pool;
}

Pool& blocking() {
    static Pool* pool = new Pool(0, 512);
    return *pool;
}

}  // namespace

void spawn(std::function<void()> task) { workers().submit(std::move(task)); }

void spawn_blocking(std::function<void()> job) { blocking().submit(std::move(job)); }

}  // namespace runtime
