#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>

namespace logbook {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point log_start() {
    static const Clock::time_point start = Clock::now();  // set once, thread-safe
    return start;
}

std::mutex& lines_mutex() {
    static std::mutex m;
    return m;
}

std::deque<std::string>& lines() {
    static std::deque<std::string> l;
    return l;
}

}  // namespace

std::string format_entry(float seconds, std::string_view message) {
    char stamp[64];
    int n = std::snprintf(stamp, sizeof stamp, "[+%6.1fs] ", static_cast<double>(seconds));
    std::string entry(stamp, n > 0 ? static_cast<std::size_t>(n) : 0);
    entry.append(message);
    return entry;
}

void append_log(std::string_view message) {
    const auto start = log_start();
    const auto elapsed = Clock::now() - start;
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    const float seconds = static_cast<float>(whole.count()) +
                          static_cast<float>(nanos.count()) / 1000000000.0f;
    std::string entry = format_entry(seconds, message);

    std::lock_guard lock(lines_mutex());
    auto& l = lines();
    l.push_back(std::move(entry));
    while (l.size() > MAX_LINES) l.pop_front();
}

std::string joined() {
    std::lock_guard lock(lines_mutex());
    std::string out;
    bool first = true;
    for (const auto& line : lines()) {
        if (!first) out.push_back('\n');
        out += line;
        first = false;
    }
    return out;
}

void clear() {
    std::lock_guard lock(lines_mutex());
    lines().clear();
}

}  // namespace logbook
