// The mobile tab's QR codes: the texts they carry, the SVG drawing (its exact form, the
// module and image sizes, level M), the versions that the texts' shortest splits into
// segments take, and the drawn images read back by a real QR decoder
// (librsvg renders the SVG, zbar decodes the picture), also through the page test host.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <qrcodegen/qrcodegen.hpp>

#include "mobile/mobile_codes.h"
#include "mobile/qr_segments.h"
#include "mobile/qr_svg.h"
#include "sim_test_support.h"
#include "test_support.h"

namespace {

using testing_support::PageHost;
using testing_support::SimMachine;
using testing_support::TempDir;

const std::string KEY = "OeVuKk5nlHiXp+APNn0Y3pC1Iwpwn44JGqrQCsWqmBw=";
const std::string PASSWORD = "Qv7mK2pX9rT4wN8z";

settings::LauncherSettings server(const std::string& host) {
    settings::LauncherSettings s;
    s.server_host = host;
    s.api_base = "http://" + host + ":21114";
    s.server_key = KEY;
    s.connection_password = PASSWORD;
    return s;
}

// An SVG image taken apart, every part checked against the one form the drawing uses.
struct Drawing {
    int width_px = 0;              // W
    int module_px = 0;             // s
    std::vector<std::pair<int, int>> dark;  // (column, row) of the code, quiet zone excluded, in drawing order
};

// Reads a decimal number without sign or leading zero at `at`; -1 when there is none.
int number_at(const std::string& text, std::size_t& at) {
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start || (text[start] == '0' && at - start > 1)) return -1;
    return std::stoi(text.substr(start, at - start));
}

Drawing take_apart(const std::string& svg) {
    Drawing d;
    const std::string head = R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")";
    std::size_t at = head.size();
    if (svg.compare(0, head.size(), head) != 0 || (d.width_px = number_at(svg, at)) <= 0) {
        ADD_FAILURE() << "not the drawing's form: " << svg.substr(0, 300);
        return d;
    }
    const std::string w = std::to_string(d.width_px);
    const std::string rest_of_head = R"(" height=")" + w + R"(" viewBox="0 0 )" + w + " " + w +
                                     R"(" shape-rendering="crispEdges"><rect x="0" y="0" width=")" + w +
                                     R"(" height=")" + w + R"(" fill="#fff"/><path fill="#000" d=")";
    const std::string tail = R"("/></svg>)";
    if (svg.compare(at, rest_of_head.size(), rest_of_head) != 0 || svg.size() < at + rest_of_head.size() + tail.size() ||
        svg.compare(svg.size() - tail.size(), tail.size(), tail) != 0) {
        ADD_FAILURE() << "not the drawing's form: " << svg.substr(0, 400);
        return d;
    }
    const std::string path = svg.substr(at + rest_of_head.size(), svg.size() - tail.size() - at - rest_of_head.size());
    // Each segment: M{x} {y}h{s}v{s}H{x}V{y}, nothing between segments.
    std::size_t i = 0;
    auto expect = [&](char c) { return i < path.size() && path[i++] == c; };
    while (i < path.size()) {
        int x = -1, y = -1, s = -1, s2 = -1, x2 = -1, y2 = -1;
        const bool ok = expect('M') && (x = number_at(path, i)) >= 0 && expect(' ') && (y = number_at(path, i)) >= 0 &&
                        expect('h') && (s = number_at(path, i)) > 0 && expect('v') && (s2 = number_at(path, i)) > 0 &&
                        expect('H') && (x2 = number_at(path, i)) >= 0 && expect('V') && (y2 = number_at(path, i)) >= 0;
        if (!ok || s2 != s || x2 != x || y2 != y || x % s != 0 || y % s != 0) {
            ADD_FAILURE() << "bad segment near " << path.substr(i > 40 ? i - 40 : 0, 80);
            return d;
        }
        if (d.module_px == 0) d.module_px = s;
        EXPECT_EQ(s, d.module_px);
        d.dark.emplace_back(x / s - 4, y / s - 4);
    }
    return d;
}

// The encoder's modules for `text` at level M, smallest version, mask by penalty, no raising
// of the level: what the drawing must show.
qrcodegen::QrCode reference_code(const std::string& text) {
    using qrcodegen::QrCode;
    return QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(text.c_str()), QrCode::Ecc::MEDIUM, 1, 40, -1,
                                  false);
}

// The error-correction level read from the drawn format bits (0 = M, 1 = L, 2 = H, 3 = Q).
int drawn_level(const Drawing& d) {
    const std::set<std::pair<int, int>> dark(d.dark.begin(), d.dark.end());
    int bits = 0;  // format bits 14..10 lie in row 8, columns 0..4
    for (int col = 0; col <= 4; ++col) bits = (bits << 1) | (dark.count({col, 8}) ? 1 : 0);
    return ((bits ^ (0x5412 >> 10)) >> 3) & 3;
}

// The text a real decoder reads from the image: rendered to PNG by librsvg, read by zbar.
std::string decode(const std::string& svg) {
    TempDir dir;
    testing_support::write_file(dir.path / "code.svg", svg);
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path.string()};
    auto render = sim_test::run_process(
        {"/usr/bin/rsvg-convert", "-o", (dir.path / "code.png").string(), (dir.path / "code.svg").string()}, env);
    EXPECT_EQ(render.exit_code, 0) << render.err;
    auto read = sim_test::run_process({"/usr/bin/zbarimg", "--quiet", "--raw", (dir.path / "code.png").string()}, env);
    EXPECT_EQ(read.exit_code, 0) << read.err;
    if (!read.out.empty() && read.out.back() == '\n') read.out.pop_back();
    return read.out;
}

TEST(MobileQr, ConfigurationTextTransformsBase64) {
    const std::pair<std::string, std::string> cases[] = {
        {"abcd", "config===AZjJWY"},  // "YWJjZA==": no "+" or "/"; the padding ends up first
        {"a>?", "config=_4TY"},       // "YT4/"
        {"~~~", "config=-5nf"},       // "fn5+"
        {"", "config="},
    };
    for (const auto& [json_text, code] : cases) EXPECT_EQ(mobile::config_code_text(json_text), code) << json_text;
}

TEST(MobileQr, ConfigurationJsonHasItsKeysInByteOrderAndNothingEscaped) {
    auto s = server("rd.example.org");
    s.server_key = "a/b+c=";
    s.update_base = "https://not.in.the.code";
    EXPECT_EQ(mobile::mobile_config_text(s),
              mobile::config_code_text(R"({"api":"http://rd.example.org:21114","host":"rd.example.org",)"
                                       R"("key":"a/b+c=","relay":"rd.example.org"})"));
}

TEST(MobileQr, ConnectionLinkCarriesIdAndPassword) {
    EXPECT_EQ(mobile::mobile_connect_link("ab-9_Z", server("h")), "rustdesk://connect/ab-9_Z?password=" + PASSWORD);
}

TEST(MobileQr, IdsOutsideTheRuleFailAndAreNotTrimmed) {
    for (const std::string& id : std::vector<std::string>{" 123", "123 ", "12.3", "a/b", "a?b", "电脑", "1\n", std::string("1\0", 2)}) {
        auto svg = mobile::mobile_qr(id, server("h"));
        ASSERT_FALSE(svg) << id;
        EXPECT_EQ(svg.error(), "电脑 ID 不对");
    }
}

TEST(MobileQr, DrawsTheEncodersModulesInTheExactForm) {
    // "hello" fits version 1 even at level H: the drawing must still say M.
    const std::string text = "hello";
    auto svg = mobile::qr_svg(text);
    ASSERT_TRUE(svg) << svg.error();
    Drawing d = take_apart(*svg);
    EXPECT_EQ(d.width_px, 232);
    EXPECT_EQ(d.module_px, 8);
    EXPECT_EQ(svg->substr(svg->find(" d=\"") + 4, 16), "M32 32h8v8H32V32");
    EXPECT_EQ(svg->substr(svg->size() - 9), "\"/></svg>");

    auto code = reference_code(text);
    std::vector<std::pair<int, int>> expected;  // row by row from the top, left to right
    for (int row = 0; row < code.getSize(); ++row)
        for (int col = 0; col < code.getSize(); ++col)
            if (code.getModule(col, row)) expected.emplace_back(col, row);
    EXPECT_EQ(d.dark, expected);
    EXPECT_EQ(drawn_level(d), 0) << "level M";
    EXPECT_EQ(decode(*svg), text);
}

TEST(MobileQr, ModuleAndImageSizeFollowTheCodesWidth) {
    struct Case {
        std::string text;
        int modules, module_px, width_px;
    };
    const Case cases[] = {
        {std::string(14, 'a'), 21, 8, 232},  // the most version 1 holds at M
        {std::string(15, 'a'), 25, 7, 231},  // one byte more: version 2
        {"rustdesk://connect/123456789?password=" + PASSWORD, 33, 6, 246},                         // version 4
        {std::string(84, 'b'), 37, 5, 225},                                                         // version 5
        {mobile::mobile_config_text(server("remote.example.com")), 57, 4, 260},                  // version 10
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mobile::qr_module_pixels(c.modules), c.module_px);
        auto svg = mobile::qr_svg(c.text);
        ASSERT_TRUE(svg) << svg.error();
        Drawing d = take_apart(*svg);
        EXPECT_EQ(d.module_px, c.module_px);
        EXPECT_EQ(d.width_px, c.width_px);
        EXPECT_EQ(d.width_px, c.module_px * (c.modules + 8));
        EXPECT_EQ(reference_code(c.text).getSize(), c.modules);
        EXPECT_EQ(drawn_level(d), 0) << "level M";
    }
    EXPECT_EQ(mobile::qr_module_pixels(300), 1) << "never below one pixel";
}

std::string repeated(const std::string& part, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += part;
    return text;
}

// The version a drawing shows, from its width in modules.
int drawn_version(const Drawing& d) {
    if (d.module_px == 0) return 0;
    return (d.width_px / d.module_px - 8 - 17) / 4;
}

TEST(MobileQr, TextsTakeTheSmallestVersionOfTheirShortestSplit) {
    // Level-M capacities used below, in bits: version 1 128, 2 224, 3 352, 4 512, 5 688,
    // 9 1456, 10 1728, 11 2032. A segment costs a 4-bit mode indicator, a count field
    // (versions 1-9: numeric 10, alphanumeric 9, byte 8 bits; versions 10-26: 12, 11, 16)
    // and its data: 10 bits per 3 digits (4 for 1, 7 for 2), 11 bits per 2 alphanumeric
    // characters (6 for 1), 8 bits per byte.
    auto link = [](const std::string& id) { return mobile::mobile_connect_link(id, server("h")); };
    struct Case {
        std::string text;
        int version;
        bool decodes;  // read back by the decoder as well
    };
    const Case cases[] = {
        // 19 bytes + 9 digits + 26 bytes: (12 + 152) + (14 + 30) + (12 + 208) = 428; all bytes 444.
        {link("307418529"), 4, true},
        // (12 + 152) + (14 + 67) + (12 + 208) = 465; all bytes 12 + 65 * 8 = 532, version 5.
        {link("30741852963074185296"), 4, true},
        // (12 + 152) + (14 + 100) + (12 + 208) = 498; all bytes 12 + 75 * 8 = 612, version 5.
        {link("307418529630741852963074185296"), 4, true},
        {"", 1, false},
        // 6 bytes of UTF-8 and " ID ", then 30 digits: (12 + 80) + (14 + 100) = 206; all bytes 332.
        {"电脑 ID 123456789012345678901234567890", 2, true},
        // "https" in bytes, "://EXAMPLE.COM/A...Z" alphanumeric, the digits numeric:
        // (12 + 40) + (13 + 226) + (14 + 34) = 339; all bytes 460.
        {"https://EXAMPLE.COM/ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 3, true},
        // All three modes: (12 + 8) + (14 + 134) + (12 + 8) + (13 + 165) = 366; all bytes 588.
        {"a" + std::string(40, '1') + "b" + std::string(30, 'C'), 4, true},
        // A NUL byte goes in a byte segment like any other: (12 + 8) + (14 + 67) = 101.
        {std::string(1, '\0') + "12345678901234567890", 1, false},
        // Versions 1-9 put each run of 7 digits in numeric mode: 19 * ((12 + 24) + (14 + 24))
        // = 1406, version 9; all bytes need 12 + 190 * 8 = 1532, version 10.
        {repeated("abc1234567", 19), 9, true},
        // In versions 10-26 a run of 7 digits between bytes no longer pays (36 bits of headers
        // against 32 saved): all bytes but the last run, 20 + 203 * 8 + 16 + 24 = 1684,
        // version 10; numeric runs as in versions 1-9 would take 1764, version 11.
        {repeated("abc1234567", 21), 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(mobile::shortest_split(c.text).version, c.version);
        auto svg = mobile::qr_svg(c.text);
        ASSERT_TRUE(svg) << svg.error();
        const Drawing d = take_apart(*svg);
        EXPECT_EQ(drawn_version(d), c.version);
        EXPECT_EQ(drawn_level(d), 0) << "level M";
        if (c.decodes) EXPECT_EQ(decode(*svg), c.text);
    }

    // The connection codes as the command answers them.
    for (const std::string& id : {"307418529", "30741852963074185296", "307418529630741852963074185296"}) {
        auto svg = mobile::mobile_qr(id, server("h"));
        ASSERT_TRUE(svg) << svg.error();
        const Drawing d = take_apart(*svg);
        EXPECT_EQ(drawn_version(d), 4) << id;
        EXPECT_EQ(decode(*svg), link(id));
    }
}

TEST(MobileQr, CapacityAtLevelMIsTheEncoders) {
    // The most bytes one byte segment carries in each version, by the capacity used to pick
    // versions, fits that version in the encoder; one byte more does not.
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    for (int v = 1; v <= 40; ++v) {
        SCOPED_TRACE(v);
        const int most = (mobile::qr_data_bits_m(v) - 4 - QrSegment::Mode::BYTE.numCharCountBits(v)) / 8;
        auto encode = [v](int count) {
            const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count), 'x');
            return QrCode::encodeSegments({QrSegment::makeBytes(bytes)}, QrCode::Ecc::MEDIUM, v, v, -1, false);
        };
        EXPECT_NO_THROW(encode(most));
        EXPECT_THROW(encode(most + 1), qrcodegen::data_too_long);
    }
}

TEST(MobileQr, TextBeyondVersion40FailsWithTheEncodersText) {
    auto svg = mobile::qr_svg(std::string(2400, 'x'));  // version 40 at M holds 2331 bytes
    ASSERT_FALSE(svg);
    EXPECT_NE(svg.error().find("Data length"), std::string::npos) << svg.error();
}

// ---- through the page test host ----------------------------------------------------------------

TEST(MobileQr, PageHostAnswersCodesThatDecodeToTheirTexts) {
    SimMachine machine;
    // A server name long enough to take the configuration code to version 10.
    const auto s = server("remote.example.com");
    testing_support::write_file(machine.root / ".sim" / "settings.json",
                                nlohmann::json{{"server_host", s.server_host},
                                               {"api_base", s.api_base},
                                               {"server_key", s.server_key},
                                               {"connection_password", s.connection_password}}
                                    .dump());
    PageHost host;

    // Nobody is logged in: the configuration code is answered all the same.
    auto config = host.invoke("mobile_qr", R"({"id":""})");
    ASSERT_EQ(config.status, 200) << config.body;
    const std::string config_svg = config.json().get<std::string>();
    // Worked out by hand (Python's json, base64, replace and reverse) for these settings.
    const std::string config_text =
        "config===Qfi02bj5SZsBXbhhXZuUGdv1WZyJiOikXYsVmciwiI9cnQtF3VzNUUyF3RKRDNudHc3lUMDB3MZBjbOBVQrAHWphEbuVzaLVnVl9k"
        "I6ISeltmIsISbvNmLlxGctFGel5SZ09WblJnI6ICdz9GaiwiI0ETMxIjOt92YuUGbw1WY4VmLlR3btVmcv8iOwRHdoJiOikGchJye";
    EXPECT_EQ(mobile::mobile_config_text(s), config_text);
    EXPECT_EQ(decode(config_svg), config_text);
    EXPECT_EQ(take_apart(config_svg).width_px, 260);

    auto connect = host.invoke("mobile_qr", R"({"id":"123456789"})");
    ASSERT_EQ(connect.status, 200) << connect.body;
    const std::string connect_svg = connect.json().get<std::string>();
    EXPECT_EQ(decode(connect_svg), "rustdesk://connect/123456789?password=" + PASSWORD);
    EXPECT_EQ(take_apart(connect_svg).width_px, 246);

    auto wrong = host.invoke("mobile_qr", R"({"id":"123456789 "})");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.json(), "电脑 ID 不对");

    // The connection code carries the password: nothing of it reaches the log.
    auto log = host.invoke("get_log").json().get<std::string>();
    EXPECT_EQ(log.find(PASSWORD), std::string::npos) << log;
}

}  // namespace
