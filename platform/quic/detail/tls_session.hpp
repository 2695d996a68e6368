// GnuTLS sessions for QUIC connections, configured for ngtcp2's crypto helpers.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "platform/quic/tls_config.hpp"
#include "platform/runtime/error.hpp"

namespace orderlens::quic::detail {

struct Credentials {
    gnutls_certificate_credentials_t handle = nullptr;
    Credentials() = default;
    Credentials(const Credentials&) = delete;
    Credentials& operator=(const Credentials&) = delete;
    ~Credentials();
};

// Owns one session.
class TlsSession {
  public:
    TlsSession() = default;
    explicit TlsSession(gnutls_session_t session) : session_(session) {}
    TlsSession(TlsSession&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}
    TlsSession& operator=(TlsSession&& other) noexcept {
        std::swap(session_, other.session_);
        return *this;
    }
    ~TlsSession();

    gnutls_session_t get() const { return session_; }

  private:
    gnutls_session_t session_ = nullptr;
};

// A client session that verifies the server's chain and name. An IP address as the server
// name is checked against the certificate's IP addresses and is not sent as SNI. The session
// keeps a pointer to `server_name`, which must live as long as the session.
std::expected<TlsSession, Error> make_client_session(const ClientTlsConfig& config,
                                                     const std::string& server_name,
                                                     ngtcp2_crypto_conn_ref* conn_ref);

std::expected<TlsSession, Error> make_server_session(const ServerTlsConfig& config,
                                                     ngtcp2_crypto_conn_ref* conn_ref);

// The protocol the handshake selected, if any.
std::optional<std::string> selected_alpn(gnutls_session_t session);

// Why a handshake failed on our side, for the connection's error text.
std::string describe_handshake_failure(gnutls_session_t session);

// A readable name of a TLS alert.
std::string alert_name(std::uint8_t alert);

}  // namespace orderlens::quic::detail
