// The launcher's self-update from the update site: the check that tells the page whether a
// newer version is offered, and the installation that puts it in place. Both download and
// verify the signed manifest afresh; nothing is kept between calls.
#pragma once

#include <string>

#include "base/result.h"
#include "update/manifest.h"

namespace update {

// Downloads "latest.json" (15 s limit) and answers the release it holds once its signature
// verified against the built-in public key; the download's error text unchanged, or the
// manifest's (`read_signed_release`).
Result<Release> fetch_release();

struct UpdateOffer {
    std::string version;  // the release's version text, unchanged
    bool newer = false;   // newer than the running launcher
};

// Deletes the previous executable left by an installation (failures ignored), then
// answers what the update site offers.
Result<UpdateOffer> check_update();

// Fetches and verifies the manifest again, downloads the newer release's Windows package
// (600 s limit), checks its digest, puts it in place of the running executable and starts
// it. On success the caller ends the launcher.
Status install_update();

}  // namespace update
