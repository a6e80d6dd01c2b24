// Throwaway certificate authorities and server certificates for the update site stand-in,
// made with OpenSSL's library so that an expired certificate needs no faked clock.
#include "certs.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace update_site {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

constexpr long kDay = 24 * 3600;

Key new_key() { return Key(EVP_EC_gen("P-256"), EVP_PKEY_free); }

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A certificate for `key` named `common_name`, valid from `from` to `until` seconds
// relative to now, signed by `issuer_key` (itself when `issuer` is null).
Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, long from, long until, X509* issuer,
               EVP_PKEY* issuer_key) {
    Cert cert(X509_new(), X509_free);
    if (!cert) return cert;
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), from);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), until);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quillan test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    bool ok = true;
    if (!issuer) {
        ok = add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
             add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
             add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        ok = add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
             add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
             add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
             add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
             add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    if (!ok || X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) cert.reset();
    return cert;
}

bool write_cert(const fs::path& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = PEM_write_X509(f, cert) == 1;
    return std::fclose(f) == 0 && ok;
}

bool write_key(const fs::path& path, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

bool make_certificates(const fs::path& dir, std::string& error) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    Key ca_key = new_key(), other_ca_key = new_key(), server_key = new_key(), other_key = new_key();
    if (!ca_key || !other_ca_key || !server_key || !other_key) {
        error = "cannot make keys";
        return false;
    }
    Cert ca = make_cert(ca_key.get(), "Quillan test authority", 1, -kDay, 30 * kDay, nullptr, ca_key.get());
    Cert other_ca = make_cert(other_ca_key.get(), "Another authority", 1, -kDay, 30 * kDay, nullptr, other_ca_key.get());
    if (!ca || !other_ca) {
        error = "cannot make the authorities";
        return false;
    }
    Cert server = make_cert(server_key.get(), "127.0.0.1", 2, -kDay, 30 * kDay, ca.get(), ca_key.get());
    Cert expired = make_cert(server_key.get(), "127.0.0.1", 3, -3 * kDay, -kDay, ca.get(), ca_key.get());
    Cert other = make_cert(other_key.get(), "127.0.0.1", 2, -kDay, 30 * kDay, other_ca.get(), other_ca_key.get());
    if (!server || !expired || !other) {
        error = "cannot make the server certificates";
        return false;
    }
    const bool ok = write_cert(dir / "ca.pem", ca.get()) && write_cert(dir / "other-ca.pem", other_ca.get()) &&
                    write_cert(dir / "server.pem", server.get()) && write_key(dir / "server.key", server_key.get()) &&
                    write_cert(dir / "expired.pem", expired.get()) && write_key(dir / "expired.key", server_key.get()) &&
                    write_cert(dir / "other.pem", other.get()) && write_key(dir / "other.key", other_key.get());
    if (!ok) error = "cannot write into " + dir.string();
    return ok;
}

}  // namespace update_site
