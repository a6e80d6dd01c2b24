// quillan-update-maker: the maker's side of the launcher's self-update.
//
//   quillan-update-maker keygen SECRET_KEY_FILE
//       Makes an Ed25519 key pair. Writes the secret key (its 32-byte seed as 64
//       hexadecimal digits) to SECRET_KEY_FILE, which must not exist yet and is readable by
//       its owner only, and prints the public key (64 hexadecimal digits): the value of the
//       build setting QUILLAN_UPDATE_PUBLIC_KEY.
//
//   quillan-update-maker sign SECRET_KEY_FILE PACKAGE VERSION OUTPUT
//       Writes OUTPUT, the signed "latest.json", offering VERSION (dotted numbers such as
//       0.3.25) with the file PACKAGE as the Windows package: its file name, under which the
//       update site serves it below "d/", and its SHA-256 digest. OUTPUT is replaced in one
//       step (written as OUTPUT.new, then renamed), so a site serving it never hands out half.
//
// The manifest is an envelope {"payload": <release as JSON text>, "sig": <hex>} whose
// signature covers the payload's characters, exactly as the launcher verifies them.

#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

int usage() {
    std::cerr << "usage: quillan-update-maker keygen SECRET_KEY_FILE\n"
                 "       quillan-update-maker sign SECRET_KEY_FILE PACKAGE VERSION OUTPUT\n";
    return 2;
}

int fail(const std::string& message) {
    std::cerr << "quillan-update-maker: " << message << "\n";
    return 1;
}

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string to_hex(const unsigned char* bytes, std::size_t size) {
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

// Dotted numbers only, so every launcher reads the version the same way.
bool plain_version(const std::string& v) {
    if (v.empty() || v.front() == '.' || v.back() == '.') return false;
    for (std::size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c == '.' ? v[i + 1] == '.' : (c < '0' || c > '9')) return false;
    }
    return true;
}

// The launcher appends the name to the site's address as it is: letters, digits, ".", "_"
// and "-" only, so the name never changes what the address means.
bool plain_file_name(const std::string& name) {
    if (name.empty() || name.front() == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

int keygen(const fs::path& secret_file) {
    std::error_code ec;
    if (fs::exists(secret_file, ec) || ec) return fail(secret_file.string() + " exists already; not overwritten");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    unsigned char seed[crypto_sign_SEEDBYTES];
    randombytes_buf(seed, sizeof seed);
    crypto_sign_seed_keypair(pk, sk, seed);
    {
        std::ofstream create(secret_file, std::ios::binary);
        if (!create) return fail("cannot create " + secret_file.string());
    }
    fs::permissions(secret_file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (ec) return fail("cannot restrict " + secret_file.string() + ": " + ec.message());
    std::ofstream out(secret_file, std::ios::binary | std::ios::trunc);
    out << to_hex(seed, sizeof seed) << "\n";
    out.close();
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(sk, sizeof sk);
    if (!out) return fail("cannot write " + secret_file.string());
    std::cout << to_hex(pk, sizeof pk) << "\n";
    return 0;
}

int sign(const fs::path& secret_file, const fs::path& package, const std::string& version, const fs::path& output) {
    std::string secret_text, package_bytes;
    if (!read_file(secret_file, secret_text)) return fail("cannot read " + secret_file.string());
    while (!secret_text.empty() && (secret_text.back() == '\n' || secret_text.back() == '\r')) secret_text.pop_back();
    unsigned char seed[crypto_sign_SEEDBYTES];
    std::size_t seed_len = 0;
    if (secret_text.size() != 2 * sizeof seed ||
        sodium_hex2bin(seed, sizeof seed, secret_text.data(), secret_text.size(), nullptr, &seed_len, nullptr) != 0 ||
        seed_len != sizeof seed)
        return fail(secret_file.string() + " holds no secret key made by keygen");
    if (!plain_version(version)) return fail("the version must be dotted numbers such as 0.3.25");
    const std::string name = package.filename().string();
    if (!plain_file_name(name)) return fail("the package's file name may hold only letters, digits, '.', '_' and '-'");
    if (!read_file(package, package_bytes)) return fail("cannot read " + package.string());

    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(package_bytes.data()), package_bytes.size());

    nlohmann::ordered_json release;
    release["version"] = version;
    release["files"]["windows"] = {{"name", name}, {"sha256", to_hex(digest, sizeof digest)}};
    const std::string payload = release.dump();

    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, seed);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), sk);
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(sk, sizeof sk);

    nlohmann::ordered_json envelope;
    envelope["payload"] = payload;
    envelope["sig"] = to_hex(sig, sizeof sig);
    // The site may be serving OUTPUT right now: the new manifest is written beside it and
    // then takes its place in one step, so that no reader ever gets half of it.
    fs::path temp = output;
    temp += ".new";
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << envelope.dump() << "\n";
    out.close();
    std::error_code ec;
    if (!out) {
        fs::remove(temp, ec);
        return fail("cannot write " + temp.string());
    }
    fs::rename(temp, output, ec);
    if (ec) {
        fs::remove(temp, ec);
        return fail("cannot write " + output.string());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return fail("libsodium cannot start");
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "keygen") return keygen(args[1]);
    if (args.size() == 5 && args[0] == "sign") return sign(args[1], args[2], args[3], args[4]);
    return usage();
}
