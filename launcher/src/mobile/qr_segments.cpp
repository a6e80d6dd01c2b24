#include "mobile/qr_segments.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string>

namespace mobile {

namespace {

using qrcodegen::QrSegment;

// Data codewords of versions 1 to 40 at error-correction level M (ISO/IEC 18004, table 7).
constexpr std::array<int, 40> DATA_CODEWORDS_M = {
    16,   28,   44,   64,   86,   108,  124,  154,  182,  216,  254,  290,  334,  365,
    415,  453,  507,  563,  627,  669,  714,  782,  860,  914,  1000, 1062, 1128, 1193,
    1267, 1373, 1455, 1541, 1631, 1725, 1812, 1914, 1992, 2102, 2216, 2334,
};

enum Mode { NUMERIC, ALPHANUMERIC, BYTE };

constexpr int MODE_INDICATOR_BITS = 4;

// Width of the character count field per mode, for versions 1-9, 10-26 and 27-40.
constexpr int COUNT_BITS[3][3] = {
    {10, 12, 14},  // numeric
    {9, 11, 13},   // alphanumeric
    {8, 16, 16},   // byte
};

// The version ranges that share one width of the character count fields.
struct VersionRange {
    int first, last;
};
constexpr VersionRange RANGES[3] = {{1, 9}, {10, 26}, {27, 40}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_alphanumeric(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || c == ' ' || c == '$' || c == '%' || c == '*' || c == '+' ||
           c == '-' || c == '.' || c == '/' || c == ':';
}

bool encodes(Mode m, char c) {
    switch (m) {
        case NUMERIC: return is_digit(c);
        case ALPHANUMERIC: return is_alphanumeric(c);
        case BYTE: return true;
    }
    return false;
}

// The shortest-path states after a character: the mode of the segment it ends, and how many
// characters of that segment are past its last whole group (three digits, two alphanumeric
// characters), since the next character's cost depends on it. Numeric: 3 digits in 10 bits,
// 2 in 7, 1 in 4, so a digit costs 4 bits when it opens a group and 3 otherwise.
// Alphanumeric: 2 characters in 11 bits, 1 in 6, so 6 bits to open a pair and 5 to close it.
// Byte: 8 bits each.
struct State {
    Mode mode;
    int phase;  // characters of the segment so far, modulo the group size
};
constexpr State STATES[] = {{NUMERIC, 1}, {NUMERIC, 2}, {NUMERIC, 0}, {ALPHANUMERIC, 1}, {ALPHANUMERIC, 0}, {BYTE, 0}};
constexpr int STATE_COUNT = 6;

constexpr int group_size(Mode m) { return m == NUMERIC ? 3 : m == ALPHANUMERIC ? 2 : 1; }

// Bits the next character adds to a segment whose characters so far are `phase` modulo its
// group size.
constexpr int char_bits(Mode m, int phase) {
    switch (m) {
        case NUMERIC: return phase == 0 ? 4 : 3;
        case ALPHANUMERIC: return phase == 0 ? 6 : 5;
        case BYTE: return 8;
    }
    return 0;
}

constexpr int INF = std::numeric_limits<int>::max() / 2;

struct Step {
    int from = -1;        // state after the previous character; -1 before the first
    bool opens = false;   // this character opens a new segment
};

struct Path {
    int bits = 0;
    std::vector<QrSegment> segments;
};

QrSegment segment_of(Mode m, std::string_view part) {
    switch (m) {
        case NUMERIC: return QrSegment::makeNumeric(std::string(part).c_str());
        case ALPHANUMERIC: return QrSegment::makeAlphanumeric(std::string(part).c_str());
        case BYTE: break;
    }
    return QrSegment::makeBytes(std::vector<std::uint8_t>(part.begin(), part.end()));
}

// The fewest bits for `text` with the character count widths of `range` (0, 1 or 2), by a
// shortest path over the characters, and the segments along it. A segment longer than its
// count field allows would cost more bits than the range's largest version holds, so such a
// path is never one that fits.
Path shortest_path(std::string_view text, int range) {
    const std::size_t n = text.size();
    std::vector<std::array<Step, STATE_COUNT>> steps(n + 1);
    std::array<int, STATE_COUNT> cost{};
    cost.fill(INF);
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        int best = 0, best_state = -1;  // cheapest way to have encoded text[0, i)
        if (i > 0) {
            best = INF;
            for (int s = 0; s < STATE_COUNT; ++s)
                if (cost[s] < best) best = cost[s], best_state = s;
        }
        std::array<int, STATE_COUNT> next{};
        next.fill(INF);
        for (int t = 0; t < STATE_COUNT; ++t) {
            const State to = STATES[t];
            if (!encodes(to.mode, c)) continue;
            const int size = group_size(to.mode);
            // Go on with the segment the previous character ended.
            for (int s = 0; s < STATE_COUNT && i > 0; ++s) {
                const State from = STATES[s];
                if (from.mode != to.mode || (from.phase + 1) % size != to.phase || cost[s] >= INF) continue;
                const int bits = cost[s] + char_bits(to.mode, from.phase);
                if (bits < next[t]) next[t] = bits, steps[i + 1][t] = {s, false};
            }
            // Or open a new segment with this character.
            if (to.phase == 1 % size && best < INF) {
                const int bits = best + MODE_INDICATOR_BITS + COUNT_BITS[to.mode][range] + char_bits(to.mode, 0);
                if (bits < next[t]) next[t] = bits, steps[i + 1][t] = {best_state, true};
            }
        }
        cost = next;
    }

    Path path;
    if (n == 0) return path;
    int t = 0;
    for (int s = 1; s < STATE_COUNT; ++s)
        if (cost[s] < cost[t]) t = s;
    path.bits = cost[t];
    // Walk back, cutting the text where a segment opens.
    std::vector<QrSegment> reversed;
    std::size_t end = n;
    for (std::size_t i = n; i > 0; --i) {
        const Step step = steps[i][t];
        if (step.opens) {
            reversed.push_back(segment_of(STATES[t].mode, text.substr(i - 1, end - (i - 1))));
            end = i - 1;
        }
        t = step.from;
    }
    path.segments.assign(reversed.rbegin(), reversed.rend());
    return path;
}

}  // namespace

int qr_data_bits_m(int version) { return DATA_CODEWORDS_M.at(static_cast<std::size_t>(version - 1)) * 8; }

QrSplit shortest_split(std::string_view text) {
    // Every character takes at least 10/3 bits (a digit in a group of three): a longer text
    // fits no version, and is not worth a search.
    if (text.size() * 10 <= static_cast<std::size_t>(qr_data_bits_m(40)) * 3) {
        for (int range = 0; range < 3; ++range) {
            Path path = shortest_path(text, range);
            for (int v = RANGES[range].first; v <= RANGES[range].last; ++v)
                if (path.bits <= qr_data_bits_m(v)) return {v, std::move(path.segments)};
        }
    }
    return {0, {QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end()))}};
}

}  // namespace mobile
