#pragma once

#include <filesystem>
#include <string>

namespace update_site {

namespace fs = std::filesystem;

// Writes into `dir`: ca.pem (a fresh test authority); server.pem and server.key (127.0.0.1
// and localhost, signed by it, valid from yesterday for 30 days); expired.pem and
// expired.key (the same names, signed by it, expired yesterday); other-ca.pem (a second
// authority); other.pem and other.key (127.0.0.1, signed by the second authority).
bool make_certificates(const fs::path& dir, std::string& error);

}  // namespace update_site
