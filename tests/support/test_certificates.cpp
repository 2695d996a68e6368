/*
 * Builds throw-away TLS material by running the openssl command-line tool, and any command that
 * fails aborts the test program. The constructor makes a temporary folder and a self-signed CA
 * with a P-256 key. issue writes an extension file, makes a key and a signing request, and has
 * that CA sign the request, while self_signed makes a certificate that no CA signs. All files live
 * in the one folder and are named after the label, and the destructor removes the folder with
 * everything in it.
 */
#include "tests/support/test_certificates.hpp"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace orderlens::testing {
namespace {

void run(const std::string& command) {
    // openssl's output is silenced, and a failure reports only the command.
    const std::string quiet = command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) {
        std::fprintf(stderr, "test certificates: command failed: %s\n", command.c_str());
        std::abort();
    }
}

bool is_ip(const std::string& name) {
    // 16 bytes hold an IPv6 address, the larger of the two forms.
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

std::string alt_names(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) {
        out += out.empty() ? "" : ",";
        out += (is_ip(name) ? "IP:" : "DNS:") + name;
    }
    return out;
}

// Single quotes keep the shell from splitting or expanding the path.
std::string quote(const std::filesystem::path& path) {
    // Built by appending: g++ 12 warns falsely about "'" + text + "'" at -O3.
    std::string quoted(1, '\'');
    quoted += path.string();
    quoted += '\'';
    return quoted;
}

}  // namespace

TestCertificates::TestCertificates() {
    char pattern[] = "/tmp/orderlens-certs-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    folder_ = pattern;
    ca_certificate_ = folder_ / "ca.pem";
    ca_key_ = folder_ / "ca.key";
    // -nodes leaves the CA key unencrypted, and -days 2 keeps the certificate valid for two days.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=Orderlens Test CA' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
        quote(ca_key_) + " -out " + quote(ca_certificate_));
}

TestCertificates::~TestCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

ServerCertificate TestCertificates::issue(const std::string& label,
                                          const std::vector<std::string>& names) const {
    // Calls that reuse a label, through issue or self_signed, overwrite that label's files.
    const ServerCertificate out{folder_ / (label + ".pem"), folder_ / (label + ".key")};
    const auto request = folder_ / (label + ".csr");
    const auto extensions = folder_ / (label + ".ext");
    std::ofstream(extensions) << "subjectAltName=" << alt_names(names) << "\n"
                              << "basicConstraints=critical,CA:FALSE\n"
                              << "keyUsage=critical,digitalSignature\n"
                              << "extendedKeyUsage=serverAuth\n";
    // The first name becomes the subject's CN, so names needs at least one entry.
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" +
        names.front() + "' -keyout " + quote(out.private_key) + " -out " + quote(request));
    // -CAcreateserial writes the CA's serial file next to it in the folder.
    run("openssl x509 -req -days 2 -in " + quote(request) + " -CA " + quote(ca_certificate_) +
        " -CAkey " + quote(ca_key_) + " -CAcreateserial -extfile " + quote(extensions) + " -out " +
        quote(out.certificate));
    return out;
}

ServerCertificate TestCertificates::self_signed(const std::string& label,
                                                const std::vector<std::string>& names) const {
    const ServerCertificate out{folder_ / (label + ".pem"), folder_ / (label + ".key")};
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=" +
        names.front() + "' -addext subjectAltName=" + alt_names(names) + " -keyout " +
        quote(out.private_key) + " -out " + quote(out.certificate));
    return out;
}

void TestCertificates::trust_in_this_process() const {
    // The final 1 replaces any value already set.
    setenv("SSL_CERT_FILE", ca_certificate_.c_str(), 1);
}

}  // namespace orderlens::testing
