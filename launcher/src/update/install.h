// The installation's decisions between the verified manifest and the swap: which package
// (only a newer release's Windows package), and whether the downloaded bytes are it.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "update/manifest.h"

namespace update {

inline constexpr const char* ALREADY_NEWEST = "已经是最新版本";
inline constexpr const char* NO_PACKAGE_FOR_THIS_COMPUTER = "这个版本没有适合本机的安装包";
inline constexpr const char* DOWNLOAD_INCOMPLETE = "下载的文件不完整，请再试一次";

// The package to install from `release`: its "windows" package, when the release is
// newer than the running launcher. Texts: ALREADY_NEWEST, NO_PACKAGE_FOR_THIS_COMPUTER.
Result<Asset> package_to_install(const Release& release);

// Installs the downloaded `bytes` of `package` in place of the running executable `exe`:
// the bytes' SHA-256 digest must match the package's, character by character (only
// lowercase digits match), before anything is written; then `swap_executable`. When the
// path of the running executable could not be found, `exe` holds the system's text for
// that, which is the answer (after the digest check).
Status install_package(const Asset& package, std::string_view bytes, const Result<std::filesystem::path>& exe);

}  // namespace update
