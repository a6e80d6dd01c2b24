#include "update/install.h"

#include "update/crypto.h"
#include "update/swap.h"
#include "update/version.h"

namespace update {

Result<Asset> package_to_install(const Release& release) {
    if (!is_newer_version(release.version)) return Failure{ALREADY_NEWEST};
    auto it = release.files.find("windows");
    if (it == release.files.end()) return Failure{NO_PACKAGE_FOR_THIS_COMPUTER};
    return it->second;
}

Status install_package(const Asset& package, std::string_view bytes, const Result<std::filesystem::path>& exe) {
    if (sha256_hex(bytes) != package.sha256) return Failure{DOWNLOAD_INCOMPLETE};
    if (!exe) return Failure{exe.error()};
    return swap_executable(bytes, *exe);
}

}  // namespace update
