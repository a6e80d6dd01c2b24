#include "mobile/qr_svg.h"

#include <exception>
#include <optional>

#include <qrcodegen/qrcodegen.hpp>

#include "mobile/qr_segments.h"

namespace mobile {

using qrcodegen::QrCode;

int qr_module_pixels(int width) {
    const int span = width + 2 * QR_QUIET_ZONE;
    const int s = (QR_TARGET_PIXELS + span - 1) / span;
    return s < 1 ? 1 : s;
}

Result<std::string> qr_svg(std::string_view text) {
    std::optional<QrCode> code;
    try {
        // The shortest split of the text; level M exactly (no raising of the level when the
        // version has room to spare), the smallest version that holds the segments, the mask
        // by the penalty rules.
        code.emplace(QrCode::encodeSegments(shortest_split(text).segments, QrCode::Ecc::MEDIUM,
                                            QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1, false));
    } catch (const std::exception& e) {
        return Failure{e.what()};
    }
    const int n = code->getSize();
    const int s = qr_module_pixels(n);
    const std::string w = std::to_string(s * (n + 2 * QR_QUIET_ZONE));
    const std::string side = std::to_string(s);

    std::string svg;
    svg.reserve(256 + static_cast<std::size_t>(n) * n * 12);
    svg += R"(<?xml version="1.0" standalone="yes"?>)";
    svg += R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")" + w + R"(" height=")" + w +
           R"(" viewBox="0 0 )" + w + " " + w + R"(" shape-rendering="crispEdges">)";
    svg += R"(<rect x="0" y="0" width=")" + w + R"(" height=")" + w + R"(" fill="#fff"/>)";
    svg += R"(<path fill="#000" d=")";
    for (int row = 0; row < n; ++row) {
        const std::string y = std::to_string(s * (row + QR_QUIET_ZONE));
        for (int col = 0; col < n; ++col) {
            if (!code->getModule(col, row)) continue;
            const std::string x = std::to_string(s * (col + QR_QUIET_ZONE));
            svg += 'M';
            svg += x;
            svg += ' ';
            svg += y;
            svg += 'h';
            svg += side;
            svg += 'v';
            svg += side;
            svg += 'H';
            svg += x;
            svg += 'V';
            svg += y;
        }
    }
    svg += R"("/></svg>)";
    return svg;
}

}  // namespace mobile
