// A maker's key pair for update tests: signs release texts and wraps them into the
// envelope that the update site serves as "latest.json".
#pragma once

#include <sodium.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace testing_support {

struct UpdateSigner {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];

    UpdateSigner() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(pk, sk);
    }

    static std::string hex(const unsigned char* bytes, std::size_t size) {
        std::string h(size * 2 + 1, '\0');
        sodium_bin2hex(h.data(), h.size(), bytes, size);
        h.pop_back();
        return h;
    }

    std::string public_key_hex() const { return hex(pk, sizeof pk); }

    // The signature of `message` (its bytes as given) in lowercase hexadecimal.
    std::string sig_hex(std::string_view message) const {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
        return hex(sig, sizeof sig);
    }

    // {"payload": <payload as a JSON string>, "sig": <its signature>}
    std::string envelope(std::string_view payload) const {
        return R"({"payload":)" + nlohmann::json(std::string(payload)).dump() + R"(,"sig":")" + sig_hex(payload) + "\"}";
    }
};

// A release text offering `version` with one Windows package.
inline std::string release_text(const std::string& version, const std::string& name, const std::string& sha256) {
    return R"({"version":)" + nlohmann::json(version).dump() + R"(,"files":{"windows":{"name":)" +
           nlohmann::json(name).dump() + R"(,"sha256":")" + sha256 + "\"}}}";
}

}  // namespace testing_support
