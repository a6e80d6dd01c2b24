// The launcher's session record, kept as state.json in the launcher's folder under the
// user's roaming application-data folder. Every reader loads it afresh; every writer
// loads, changes its own fields and saves the whole record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct State {
    std::string username;
    std::string token;
    bool bound = false;
    std::uint32_t setup = 0;
    bool installed_by_us = false;

    bool operator==(const State&) const = default;
};

// <roaming application data>/vorn-remote-launcher; nullopt when the folder is unknown.
std::optional<std::filesystem::path> launcher_dir();
// <launcher folder>/state.json.
std::optional<std::filesystem::path> state_path();

// The stored record; the empty record for a missing, unreadable or malformed file.
State load_state();

// Replaces the stored record. Failures are dropped; the file is replaced as a whole, so
// a reader never sees it half-written.
void save_state(const State& state);

// Loads, changes and saves the record as one step against other writers of this process.
void update_state(const std::function<void(State&)>& change);

// Runs `step` on the stored record in the same turn as every `update_state`: no writer of
// this process changes the record while it runs. The record is saved when `step` answers
// true and left as it was otherwise. `step` takes no other lock (no log lines).
void in_state_turn(const std::function<bool(State&)>& step);

// The record's exact file text: compact JSON, keys in field order.
std::string state_json(const State& state);
// Parses a file text strictly; nullopt for anything that is not a valid record.
std::optional<State> parse_state(std::string_view text);

// `text` with every occurrence of the saved token (when it is at least 9 bytes) replaced
// by "<token>", in every spelling that `secret_mask::mask` finds.
std::string redact_token(std::string_view text);
