// Splitting a text into QR Code segments (numeric, alphanumeric, byte) so that it takes the
// fewest bits, and the smallest version that then holds it at level M. A text that mixes
// modes, such as a link with a long run of digits in it, often fits a version smaller than
// the one the whole text in byte mode needs, and a smaller code scans more easily.
#pragma once

#include <string_view>
#include <vector>

#include <qrcodegen/qrcodegen.hpp>

namespace mobile {

struct QrSplit {
    int version = 0;  // 1 to 40; 0 when no version holds the text at level M
    std::vector<qrcodegen::QrSegment> segments;
};

// Bits of data that a code of `version` (1 to 40) holds at level M: its data codewords times 8.
int qr_data_bits_m(int version);

// The split of `text` (its bytes: UTF-8 stays in byte segments) that takes the fewest bits,
// worked out for each of the three ranges of versions (1-9, 10-26, 27-40, whose character
// count fields differ in width), and the smallest version whose level-M capacity holds the
// split of its range, with that split. When no version holds the text, the version is 0
// and the segments are the whole text as one byte segment, for the encoder to refuse.
QrSplit shortest_split(std::string_view text);

}  // namespace mobile
