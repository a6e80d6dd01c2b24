// mobile_qr as the page calls it (through the bridge's handler: argument check, the
// settings, the code's text, its split into segments, the encoder, the SVG) beside the
// encoder alone encoding the same segments with the same choices. Rounds alternate the two
// so that a drift of the machine's speed touches both; the figures are medians over the
// rounds.
//
// usage: bench_mobile_qr [ROUNDS] [CALLS_PER_ROUND]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <qrcodegen/qrcodegen.hpp>

#include "main/bridge.h"
#include "mobile/mobile_codes.h"
#include "mobile/qr_segments.h"

namespace {

using Clock = std::chrono::steady_clock;
using qrcodegen::QrCode;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename F>
double micros_per_call(int calls, F&& call) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) call();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

void run(const char* label, const std::string& id, const std::string& text, int rounds, int calls) {
    const bridge::Json args = {{"id", id}};
    std::size_t sink = 0;
    auto ours = [&] {
        bridge::invoke_handler("mobile_qr", args, [&](bridge::Answer a) {
            if (!a.ok) {
                std::fprintf(stderr, "mobile_qr failed: %s\n", a.error.c_str());
                std::exit(1);
            }
            sink += a.value.get_ref<const std::string&>().size();
        });
    };
    const mobile::QrSplit split = mobile::shortest_split(text);
    auto encoder = [&] {
        auto code = QrCode::encodeSegments(split.segments, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION,
                                           QrCode::MAX_VERSION, -1, false);
        sink += static_cast<std::size_t>(code.getSize());
    };
    micros_per_call(calls / 4 + 1, ours);
    micros_per_call(calls / 4 + 1, encoder);
    std::vector<double> a, b, ratio;
    for (int r = 0; r < rounds; ++r) {
        a.push_back(micros_per_call(calls, ours));
        b.push_back(micros_per_call(calls, encoder));
        ratio.push_back(a.back() / b.back());
    }
    std::printf("%s (version %d, %zu characters): mobile_qr %.1f us/call, encoder alone %.1f us/call, "
                "ratio %.2f (goal <= 2)\n",
                label, split.version, text.size(), median(a), median(b), median(ratio));
    static volatile std::size_t keep;  // the results stay used: nothing is optimised away
    keep = sink;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const int calls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const auto s = settings::launcher_settings();
    std::printf("mobile_qr, median of %d rounds of %d calls each\n", rounds, calls);
    run("configuration code", "", mobile::mobile_config_text(s), rounds, calls);
    run("connection code   ", "123456789", mobile::mobile_connect_link("123456789", s), rounds, calls);
    return 0;
}
