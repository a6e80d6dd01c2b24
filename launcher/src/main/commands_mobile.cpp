// The page's mobile tab: the QR codes for RustDesk on a phone.
#include "main/commands.h"
#include "mobile/mobile_codes.h"

namespace commands {

Answer mobile_qr(const Json& args) {
    auto svg = mobile::mobile_qr(args.at("id").get<std::string>(), settings::launcher_settings());
    if (!svg) return Answer::failure(svg.error());
    return Answer::success(std::move(*svg));
}

}  // namespace commands
