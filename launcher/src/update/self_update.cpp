#include "update/self_update.h"

#include "base/settings.h"
#include "platform/platform.h"
#include "update/download.h"
#include "update/install.h"
#include "update/swap.h"
#include "update/version.h"

namespace update {

Result<Release> fetch_release() {
    auto body = download_with_system_proxy("latest.json", MANIFEST_TIMEOUT_SECS);
    if (!body) return Failure{body.error()};
    return read_signed_release(*body, settings::launcher_settings().update_public_key);
}

Result<UpdateOffer> check_update() {
    remove_previous_executable(platform::current_exe());
    auto release = fetch_release();
    if (!release) return Failure{release.error()};
    return UpdateOffer{release->version, is_newer_version(release->version)};
}

Status install_update() {
    auto release = fetch_release();
    if (!release) return Failure{release.error()};
    auto package = package_to_install(*release);
    if (!package) return Failure{package.error()};
    auto bytes = download_with_system_proxy("d/" + package->name, PACKAGE_TIMEOUT_SECS);
    if (!bytes) return Failure{bytes.error()};
    return install_package(*package, *bytes, platform::own_executable());
}

}  // namespace update
