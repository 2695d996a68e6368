// A throw-away certificate authority and server certificates, made with the openssl tool in a
// temporary folder for tests of TLS peers. Clients trust the CA through SSL_CERT_FILE.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace orderlens::testing {

struct ServerCertificate {
    std::filesystem::path certificate;  // PEM, the server certificate followed by nothing else
    std::filesystem::path private_key;  // PEM, unencrypted
};

class TestCertificates {
  public:
    // Makes a new CA in a new temporary folder; aborts the test program if openssl fails.
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // The CA certificate in PEM, for SSL_CERT_FILE.
    const std::filesystem::path& ca_file() const { return ca_certificate_; }

    // A server certificate signed by the CA for the given names; an entry that parses as an IP
    // address becomes an IP subject alternative name, any other a DNS name.
    ServerCertificate issue(const std::string& label, const std::vector<std::string>& names) const;

    // A self-signed certificate that no trust store knows, for refusal tests.
    ServerCertificate self_signed(const std::string& label,
                                  const std::vector<std::string>& names) const;

    // Points SSL_CERT_FILE at the CA for this process.
    void trust_in_this_process() const;

  private:
    std::filesystem::path folder_;
    std::filesystem::path ca_certificate_;
    std::filesystem::path ca_key_;
};

}  // namespace orderlens::testing
