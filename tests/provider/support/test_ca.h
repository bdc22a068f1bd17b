#pragma once
// A certificate authority made at test time with OpenSSL, and server certificates it
// signs, written as PEM files, for TLS tests on loopback.

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct ServerCert {
    std::filesystem::path cert_file;  // PEM certificate
    std::filesystem::path key_file;   // PEM private key
};

class TestCa {
public:
    // Writes ca.pem (and the CA's key, kept in memory) under `dir`.
    explicit TestCa(const std::filesystem::path& dir, const std::string& name = "Ternik Test CA");
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::filesystem::path& ca_file() const { return ca_file_; }
    // A server certificate for the given DNS names and IP addresses ("127.0.0.1").
    ServerCert issue(const std::string& file_stem, const std::vector<std::string>& dns,
                     const std::vector<std::string>& ips) const;

private:
    std::filesystem::path dir_;
    std::filesystem::path ca_file_;
    void* key_ = nullptr;   // EVP_PKEY
    void* cert_ = nullptr;  // X509
};

}  // namespace test_support
