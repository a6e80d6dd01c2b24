// The update site's signed manifest, "latest.json": an envelope whose "payload" holds the
// release description as JSON text and whose "sig" is the maker's Ed25519 signature of
// that text, in hexadecimal. Nothing of the release is read before the signature verified.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace update {

// One package: its file name below "d/" on the update site and its SHA-256 digest as 64
// lowercase hexadecimal digits.
struct Asset {
    std::string name;
    std::string sha256;
};

// The signed release description: the version on offer and one package per platform key.
struct Release {
    std::string version;
    std::map<std::string, Asset> files;
};

inline constexpr const char* MANIFEST_UNREADABLE = "更新信息读不出来";
inline constexpr const char* MANIFEST_REJECTED = "更新信息校验不通过";

// The release inside the downloaded bytes of "latest.json", verified against
// `public_key_hex` (the maker's Ed25519 public key, 64 hexadecimal digits), or the error
// text: MANIFEST_UNREADABLE for bytes that are not UTF-8, MANIFEST_REJECTED for every
// other fault (envelope, key, signature or release).
//
// Each record (envelope, release, package) is a JSON object whose keys may come in any
// order, with unknown keys skipped and a known key standing twice refused, or a JSON array
// of exactly its two values in order. In "files" a platform key standing twice is no
// fault: the later one counts.
Result<Release> read_signed_release(std::string_view body, std::string_view public_key_hex);

}  // namespace update
