// The launcher's asynchronous runtime: a pool of workers for task commands and a growing
// pool for blocking work (HTTP requests, elevated runs, service waits).
//
// A task command is a coroutine (`Task<T>`). Its short steps run on a worker; whenever it
// needs blocking work it writes `co_await runtime::blocking(fn)`: the task is suspended,
// `fn` runs on the pool for blocking work, and when it is done the task carries on, on a
// worker again. A task that waits therefore holds no worker, and a burst of slow commands
// runs side by side however few workers there are.
#pragma once

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace runtime {

// Runs `task` on a worker thread.
void spawn(std::function<void()> task);

// Runs `job` on the pool for blocking work.
void spawn_blocking(std::function<void()> job);

// The most worker threads the runtime starts (at least 1). The default is the number of
// processors, at least 4; benchmarks and tests set it to see the runtime on a small PC.
void set_worker_limit(std::size_t threads);

// A coroutine that gives a T. It starts when it is awaited and resumes its awaiter when
// it ends; an exception inside it comes out of the co_await.
template <class T>
class [[nodiscard]] Task {
public:
    struct promise_type {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> awaiter = std::noop_coroutine();

        Task get_return_object() { return Task(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept {
            struct ResumeAwaiter {
                bool await_ready() noexcept { return false; }
                std::coroutine_handle<> await_suspend(Handle h) noexcept { return h.promise().awaiter; }
                void await_resume() noexcept {}
            };
            return ResumeAwaiter{};
        }
        void return_value(T v) { value.emplace(std::move(v)); }
        void unhandled_exception() { error = std::current_exception(); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
        handle_.promise().awaiter = awaiter;
        return handle_;
    }
    T await_resume() {
        auto& p = handle_.promise();
        if (p.error) std::rethrow_exception(p.error);
        return std::move(*p.value);
    }

private:
    explicit Task(Handle h) : handle_(h) {}
    Handle handle_;
};

namespace detail {

// A coroutine nobody awaits: it runs until its end and frees itself.
struct Detached {
    struct promise_type {
        Detached get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };
};

// co_await ToWorker{}: carries on on a worker thread.
struct ToWorker {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        spawn([h] { h.resume(); });
    }
    void await_resume() const noexcept {}
};

struct Nothing {};

template <class F>
class BlockingCall {
    using R = std::invoke_result_t<F&>;
    using Stored = std::conditional_t<std::is_void_v<R>, Nothing, R>;

public:
    explicit BlockingCall(const F& fn) : fn_(fn) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> task) {
        // This object lives in the suspended task's frame until the task resumes.
        spawn_blocking([this, task] {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn_();
                    result_.emplace();
                } else {
                    result_.emplace(fn_());
                }
            } catch (...) {
                error_ = std::current_exception();
            }
            spawn([task] { task.resume(); });
        });
    }
    R await_resume() {
        if (error_) std::rethrow_exception(error_);
        if constexpr (!std::is_void_v<R>) return std::move(*result_);
    }

private:
    F fn_;
    std::optional<Stored> result_;
    std::exception_ptr error_;
};

template <class T, class Done>
Detached drive(Task<T> task, Done done) {
    co_await ToWorker{};
    std::optional<T> value;
    std::exception_ptr error;
    try {
        value.emplace(co_await std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    done(std::move(value), error);
}

}  // namespace detail

// co_await blocking(fn): runs `fn` on the pool for blocking work while the task is
// suspended, and gives fn's result (or throws its exception). `fn` must be a named
// object: GCC 12 destroys a temporary made for the arguments of a call inside co_await
// twice, so no such call takes a temporary (name the lambda, then await).
template <class F>
    requires std::is_lvalue_reference_v<F>
detail::BlockingCall<std::decay_t<F>> blocking(F&& fn) {
    return detail::BlockingCall<std::decay_t<F>>(fn);
}

// Starts `task` on a worker and hands its result to `done` there. The task must answer
// its own failures; an exception that escapes it ends the process.
template <class T>
void start(Task<T> task, std::function<void(T)> done) {
    detail::drive(std::move(task), [done = std::move(done)](std::optional<T> value, std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
        done(std::move(*value));
    });
}

// Runs `task` on the runtime and blocks the calling thread (never a worker) until it ends.
template <class T>
T block_on(Task<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    detail::drive(std::move(task), [&promise](std::optional<T> value, std::exception_ptr error) {
        if (error) promise.set_exception(error);
        else promise.set_value(std::move(*value));
    });
    return future.get();
}

// A lock for tasks: a task that finds it taken is suspended until its turn comes, holding
// no thread. `auto guard = co_await mutex.lock();` holds it until `guard` goes.
class AsyncMutex {
public:
    class [[nodiscard]] Guard {
    public:
        explicit Guard(AsyncMutex* m) : mutex_(m) {}
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (mutex_) mutex_->unlock();
        }

    private:
        AsyncMutex* mutex_;
    };

    auto lock() {
        struct Awaiter {
            AsyncMutex& m;
            bool await_ready() const noexcept { return false; }
            bool await_suspend(std::coroutine_handle<> task) {
                std::lock_guard lock(m.mutex_);
                if (!m.locked_) {
                    m.locked_ = true;
                    return false;
                }
                m.waiting_.push_back(task);
                return true;
            }
            Guard await_resume() { return Guard(&m); }
        };
        return Awaiter{*this};
    }

private:
    // Hands the lock straight to the next waiting task, if any.
    void unlock() {
        std::coroutine_handle<> next;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) {
                locked_ = false;
                return;
            }
            next = waiting_.front();
            waiting_.pop_front();
        }
        spawn([next] { next.resume(); });
    }

    std::mutex mutex_;
    bool locked_ = false;
    std::deque<std::coroutine_handle<>> waiting_;
};

}  // namespace runtime
