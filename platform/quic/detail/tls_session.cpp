/*
 * Builds GnuTLS sessions for ngtcp2's QUIC crypto helpers and turns session state back into
 * strings. Both make_ functions first run start_session, which does init, sets the TLS 1.3
 * priority string and attaches the certificate credentials. They then apply ngtcp2's GnuTLS
 * configuration, attach the connection's conn_ref and set ALPN, and the client also sets SNI and
 * peer verification. After a handshake, selected_alpn, describe_handshake_failure and alert_name
 * read results out for the connection's state and error text.
 */
#include "platform/quic/detail/tls_session.hpp"

#include <arpa/inet.h>

#include <vector>

#include <fmt/format.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

namespace orderlens::quic::detail {
namespace {

// QUIC needs TLS 1.3 without the middlebox compatibility mode; the rest is GnuTLS's default.
constexpr const char* kPriority = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

// A name counts as an address when it parses as IPv4 or IPv6 text; the 16-byte buffer fits either
// form and its contents are thrown away.
bool is_ip_address(const std::string& name) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

Error tls_error(std::string_view step, int rv) {
    return Error(fmt::format("TLS set-up failed ({}): {}", step, gnutls_strerror(rv)));
}

// The datum borrows the string's bytes without copying, so the string must still exist whenever
// GnuTLS reads through it.
gnutls_datum_t datum_of(const std::string& text) {
    return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())),
                          static_cast<unsigned>(text.size())};
}

std::expected<TlsSession, Error> start_session(unsigned flags, const Credentials& credentials) {
    gnutls_session_t raw = nullptr;
    if (const int rv = gnutls_init(&raw, flags); rv < 0) {
        return std::unexpected(tls_error("init", rv));
    }
    // Wrapped straight after init so that each early return below deinitializes the raw session
    // through the TlsSession destructor.
    TlsSession session(raw);
    if (const int rv = gnutls_priority_set_direct(raw, kPriority, nullptr); rv < 0) {
        return std::unexpected(tls_error("priority", rv));
    }
    if (const int rv = gnutls_credentials_set(raw, GNUTLS_CRD_CERTIFICATE, credentials.handle);
        rv < 0) {
        return std::unexpected(tls_error("credentials", rv));
    }
    return session;
}

}  // namespace

Credentials::~Credentials() {
    if (handle != nullptr) {
        gnutls_certificate_free_credentials(handle);
    }
}

TlsSession::~TlsSession() {
    if (session_ != nullptr) {
        gnutls_deinit(session_);
    }
}

std::expected<TlsSession, Error> make_client_session(const ClientTlsConfig& config,
                                                     const std::string& server_name,
                                                     ngtcp2_crypto_conn_ref* conn_ref) {
    auto session = start_session(GNUTLS_CLIENT, *config.credentials());
    if (!session) {
        return session;
    }
    const auto raw = session->get();
    if (ngtcp2_crypto_gnutls_configure_client_session(raw) != 0) {
        return std::unexpected(Error("TLS set-up failed (QUIC configuration)"));
    }
    // ngtcp2's GnuTLS helpers find the connection through this pointer, so conn_ref must outlive
    // the session.
    gnutls_session_set_ptr(raw, conn_ref);
    const auto alpn = datum_of(config.alpn());
    // Exactly one protocol is offered, and MANDATORY makes the handshake fail when the server
    // selects none of them.
    if (const int rv = gnutls_alpn_set_protocols(raw, &alpn, 1, GNUTLS_ALPN_MANDATORY); rv < 0) {
        return std::unexpected(tls_error("application protocol", rv));
    }
    // SNI carries only DNS names, so a literal address skips it but is still checked by the verify
    // call below.
    if (!is_ip_address(server_name)) {
        if (const int rv = gnutls_server_name_set(raw, GNUTLS_NAME_DNS, server_name.data(),
                                                  server_name.size());
            rv < 0) {
            return std::unexpected(tls_error("server name", rv));
        }
    }
    // The chain must lead to a trusted root and the certificate must name the server; for an
    // address the check is against the certificate's IP addresses.
    gnutls_session_set_verify_cert(raw, server_name.c_str(), 0);
    return session;
}

std::expected<TlsSession, Error> make_server_session(const ServerTlsConfig& config,
                                                     ngtcp2_crypto_conn_ref* conn_ref) {
    auto session = start_session(GNUTLS_SERVER, *config.credentials());
    if (!session) {
        return session;
    }
    const auto raw = session->get();
    if (ngtcp2_crypto_gnutls_configure_server_session(raw) != 0) {
        return std::unexpected(Error("TLS set-up failed (QUIC configuration)"));
    }
    gnutls_session_set_ptr(raw, conn_ref);
    std::vector<gnutls_datum_t> protocols;
    for (const auto& alpn : config.alpns()) {
        protocols.push_back(datum_of(alpn));
    }
    // SERVER_PRECEDENCE makes the first entry of config.alpns() that the client also offered win,
    // instead of the client's preferred order.
    if (const int rv = gnutls_alpn_set_protocols(
            raw, protocols.data(), static_cast<unsigned>(protocols.size()),
            GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE);
        rv < 0) {
        return std::unexpected(tls_error("application protocols", rv));
    }
    return session;
}

std::optional<std::string> selected_alpn(gnutls_session_t session) {
    gnutls_datum_t selected{};
    // A failed lookup and an empty selection both give nullopt.
    if (gnutls_alpn_get_selected_protocol(session, &selected) != 0 || selected.size == 0) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(selected.data), selected.size);
}

std::string describe_handshake_failure(gnutls_session_t session) {
    const unsigned status = gnutls_session_get_verify_cert_status(session);
    // A nonzero status means certificate verification flagged a problem; zero falls through to the
    // generic handshake text.
    if (status != 0) {
        gnutls_datum_t text{};
        if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) == 0) {
            std::string printed(reinterpret_cast<const char*>(text.data), text.size);
            // GnuTLS allocated the printed text, so it is freed once copied; trailing spaces are
            // then trimmed so the message ends cleanly.
            gnutls_free(text.data);
            while (!printed.empty() && printed.back() == ' ') {
                printed.pop_back();
            }
            return "invalid peer certificate: " + printed;
        }
        return "invalid peer certificate";
    }
    return "TLS handshake failed";
}

std::string alert_name(std::uint8_t alert) {
    const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
    // A code GnuTLS has no name for, say N, reads as "alert N".
    return name != nullptr ? name : fmt::format("alert {}", alert);
}

}  // namespace orderlens::quic::detail
