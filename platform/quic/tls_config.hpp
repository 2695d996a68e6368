// TLS 1.3 settings of QUIC connections: the client's trust store and its one application
// protocol, the server's certificate, key and the protocols it selects from.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/error.hpp"

namespace orderlens::quic {

namespace detail {
struct Credentials;
}

class ClientTlsConfig {
  public:
    // Trusts the certificates of the file SSL_CERT_FILE names when it is set, otherwise the
    // system's root store, and offers exactly one application protocol.
    static std::expected<ClientTlsConfig, Error> make(std::string alpn);

    const std::string& alpn() const { return alpn_; }
    // Shared with every session made from the config, which needs it for its whole life.
    const std::shared_ptr<detail::Credentials>& credentials() const { return credentials_; }

  private:
    ClientTlsConfig(std::shared_ptr<detail::Credentials> credentials, std::string alpn)
        : credentials_(std::move(credentials)), alpn_(std::move(alpn)) {}

    std::shared_ptr<detail::Credentials> credentials_;
    std::string alpn_;
};

class ServerTlsConfig {
  public:
    // The certificate chain and key in PEM; a client must offer one of the protocols.
    static std::expected<ServerTlsConfig, Error> make(const std::filesystem::path& certificate,
                                                      const std::filesystem::path& private_key,
                                                      std::vector<std::string> alpns);

    const std::vector<std::string>& alpns() const { return alpns_; }
    // Shared with every session made from the config, which needs it for its whole life.
    const std::shared_ptr<detail::Credentials>& credentials() const { return credentials_; }

  private:
    ServerTlsConfig(std::shared_ptr<detail::Credentials> credentials,
                    std::vector<std::string> alpns)
        : credentials_(std::move(credentials)), alpns_(std::move(alpns)) {}

    std::shared_ptr<detail::Credentials> credentials_;
    std::vector<std::string> alpns_;
};

}  // namespace orderlens::quic
