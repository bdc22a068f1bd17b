/*
 * Builds a throwaway certificate authority and server certificates with OpenSSL and writes them as
 * PEM files. Both kinds follow one path: generate a key, fill in an unsigned certificate, add
 * extensions, sign, write. Signing comes after the extensions because the signature covers them.
 * The authority's key and certificate stay in memory for the object's lifetime, and each issued
 * certificate is signed with them.
 */
#include "provider/support/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace test_support {

namespace {

struct KeyDel {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDel {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDel>;
using Cert = std::unique_ptr<X509, CertDel>;

Key new_key() {
    Key k(EVP_EC_gen("P-256"));
    if (!k) throw std::runtime_error("key generation failed");
    return k;
}

// The context names the subject and issuer certificates, from which values such as "hash" and
// "keyid" are computed, so the subject's public key must be set beforehand. X509_add_ext stores a
// copy, hence the free afterwards.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("bad extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate; a null issuer makes it self-issued, with its own subject as
// issuer name.
Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, long serial) {
    Cert c(X509_new());
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(c.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
    // Valid from an hour ago, which tolerates small clock differences, until seven days from now.
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), 7 * 24 * 3600);
    X509_set_pubkey(c.get(), key);
    X509_NAME* name = X509_get_subject_name(c.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
    return c;
}

// Either pointer may be null and is then skipped. The key is written unencrypted, as no cipher is
// passed.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    if (cert) PEM_write_X509(f, cert);
    if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
}

}  // namespace

TestCa::TestCa(const std::filesystem::path& dir, const std::string& name) : dir_(dir) {
    Key key = new_key();
    Cert cert = make_cert(key.get(), name, nullptr, 1);
    add_ext(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // Issued certificates refer to this identifier through their "keyid" extension.
    add_ext(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    X509_sign(cert.get(), key.get(), EVP_sha256());
    // The name up to its first space forms the file name: "Demo CA" gives "Demo-ca.pem".
    ca_file_ = dir / (name.substr(0, name.find(' ')) + "-ca.pem");
    write_pem(ca_file_, cert.get(), nullptr);
    // Ownership passes to the raw members last, so an exception earlier in the constructor still
    // frees both objects; the destructor frees them from here on.
    key_ = key.release();
    cert_ = cert.release();
}

TestCa::~TestCa() {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
    X509_free(static_cast<X509*>(cert_));
}

// Needs at least one DNS name or IP address, since the first becomes the common name. Reusing a
// file_stem overwrites the earlier files.
ServerCert TestCa::issue(const std::string& file_stem, const std::vector<std::string>& dns,
                         const std::vector<std::string>& ips) const {
    // Shared by all TestCa objects in the process and incremented before use, so the first
    // certificate gets 101.
    static long serial = 100;
    auto* ca_cert = static_cast<X509*>(cert_);
    auto* ca_key = static_cast<EVP_PKEY*>(key_);
    Key key = new_key();
    Cert cert = make_cert(key.get(), dns.empty() ? ips.front() : dns.front(), ca_cert, ++serial);
    std::string san;
    for (const auto& d : dns) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
    for (const auto& ip : ips) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
    add_ext(cert.get(), ca_cert, NID_subject_alt_name, san);
    add_ext(cert.get(), ca_cert, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), ca_cert, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), ca_cert, NID_authority_key_identifier, "keyid");
    X509_sign(cert.get(), ca_key, EVP_sha256());
    ServerCert out{dir_ / (file_stem + "-cert.pem"), dir_ / (file_stem + "-key.pem")};
    write_pem(out.cert_file, cert.get(), nullptr);
    write_pem(out.key_file, nullptr, key.get());
    return out;
}

}  // namespace test_support
