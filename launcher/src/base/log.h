// The launcher's log: in memory only, the newest 500 entries, each stamped with the
// seconds since the process's first entry.
#pragma once

#include <string>
#include <string_view>

namespace logbook {

inline constexpr std::size_t MAX_LINES = 500;

// Adds one entry. Safe from every thread; never fails towards the caller.
void append_log(std::string_view message);

// All entries, oldest first, joined with one line feed (none after the last).
std::string joined();

// Empties the log; the time origin stays.
void clear();

// One entry's text for a message logged `seconds` after the first entry.
std::string format_entry(float seconds, std::string_view message);

}  // namespace logbook

using logbook::append_log;
