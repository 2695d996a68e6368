/*
 * Builds client and server TLS settings on GnuTLS certificate credentials, each returning an Error
 * in place of a configuration when a step fails. Both start by allocating a shared Credentials
 * object. The client then checks its single ALPN identifier and loads trusted roots, either from
 * the PEM file named by SSL_CERT_FILE when it is set and non-empty, or else from the system store.
 * The server loads its certificate and key from PEM files and keeps its list of protocols.
 */
#include "platform/quic/tls_config.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/quic/detail/tls_session.hpp"

namespace orderlens::quic {
namespace {

std::expected<std::shared_ptr<detail::Credentials>, Error> allocate_credentials() {
    auto credentials = std::make_shared<detail::Credentials>();
    if (const int rv = gnutls_certificate_allocate_credentials(&credentials->handle); rv < 0) {
        // Reset to null when allocation fails, before the Credentials object is discarded with the
        // error.
        credentials->handle = nullptr;
        return std::unexpected(
            Error(fmt::format("failed to make TLS credentials: {}", gnutls_strerror(rv))));
    }
    return credentials;
}

}  // namespace

std::expected<ClientTlsConfig, Error> ClientTlsConfig::make(std::string alpn) {
    // ALPN identifiers are 1 to 255 bytes, because their length is carried in a single byte.
    if (alpn.empty() || alpn.size() > 255) {
        return std::unexpected(Error("invalid application protocol identifier"));
    }
    auto credentials = allocate_credentials();
    if (!credentials) {
        return std::unexpected(credentials.error());
    }
    const auto handle = (*credentials)->handle;
    // SSL_CERT_FILE names the trusted roots instead of the system store, as OpenSSL reads it.
    const char* trust_file = std::getenv("SSL_CERT_FILE");
    // An empty value counts as unset and falls back to the system store.
    if (trust_file != nullptr && *trust_file != '\0') {
        const int loaded =
            gnutls_certificate_set_x509_trust_file(handle, trust_file, GNUTLS_X509_FMT_PEM);
        if (loaded < 0) {
            return std::unexpected(
                Error(fmt::format("failed to load trusted certificates from {}: {}", trust_file,
                                  gnutls_strerror(loaded))));
        }
        // A readable file with no certificates in it is also an error, since no server could then
        // be verified.
        if (loaded == 0) {
            return std::unexpected(
                Error(fmt::format("no trusted certificates found in {}", trust_file)));
        }
    } else if (const int loaded = gnutls_certificate_set_x509_system_trust(handle); loaded < 0) {
        return std::unexpected(Error(fmt::format(
            "failed to load the system's root certificates: {}", gnutls_strerror(loaded))));
    }
    return ClientTlsConfig(std::move(*credentials), std::move(alpn));
}

std::expected<ServerTlsConfig, Error> ServerTlsConfig::make(
    const std::filesystem::path& certificate, const std::filesystem::path& private_key,
    std::vector<std::string> alpns) {
    // The server needs at least one protocol to choose from; the list is not checked further here.
    if (alpns.empty()) {
        return std::unexpected(Error("no application protocol to select"));
    }
    auto credentials = allocate_credentials();
    if (!credentials) {
        return std::unexpected(credentials.error());
    }
    // Both files must be PEM, and any GnuTLS error names the two paths in the message.
    if (const int rv = gnutls_certificate_set_x509_key_file(
            (*credentials)->handle, certificate.c_str(), private_key.c_str(), GNUTLS_X509_FMT_PEM);
        rv < 0) {
        return std::unexpected(
            Error(fmt::format("failed to load certificate {} and key {}: {}", certificate.string(),
                              private_key.string(), gnutls_strerror(rv))));
    }
    return ServerTlsConfig(std::move(*credentials), std::move(alpns));
}

}  // namespace orderlens::quic
