/*
 * Turns the close information sent by a peer into readable text. Application closes show the
 * reason and the code, idle and version-negotiation closes get fixed phrases, and everything else
 * gets an error name. A transport code is named from a table, from a TLS alert name if it falls in
 * the crypto range, or by its hex value. printable escapes the peer's reason bytes before they go
 * into any message.
 */
#include "platform/quic/detail/close_text.hpp"

#include <array>

#include <fmt/format.h>

#include "platform/quic/detail/tls_session.hpp"

namespace orderlens::quic::detail {
namespace {

// Indexed by transport error code, starting at 0; codes past the end go on to the checks below.
constexpr std::array<std::string_view, 17> kTransportErrors = {
    "NO_ERROR",
    "INTERNAL_ERROR",
    "CONNECTION_REFUSED",
    "FLOW_CONTROL_ERROR",
    "STREAM_LIMIT_ERROR",
    "STREAM_STATE_ERROR",
    "FINAL_SIZE_ERROR",
    "FRAME_ENCODING_ERROR",
    "TRANSPORT_PARAMETER_ERROR",
    "CONNECTION_ID_LIMIT_ERROR",
    "PROTOCOL_VIOLATION",
    "INVALID_TOKEN",
    "APPLICATION_ERROR",
    "CRYPTO_BUFFER_EXCEEDED",
    "KEY_UPDATE_ERROR",
    "AEAD_LIMIT_REACHED",
    "NO_VIABLE_PATH",
};

std::string transport_error_name(std::uint64_t code) {
    if (code < kTransportErrors.size()) {
        return std::string(kTransportErrors[code]);
    }
    // The crypto range covers 256 codes, its base plus one byte; for example NGTCP2_CRYPTO_ERROR +
    // 10 gives alert_name(10).
    if (code >= NGTCP2_CRYPTO_ERROR && code <= NGTCP2_CRYPTO_ERROR + 0xff) {
        return "the cryptographic handshake failed: " +
               alert_name(static_cast<std::uint8_t>(code - NGTCP2_CRYPTO_ERROR));
    }
    // For example, code 0x1234 gives "transport error 0x1234", since {:#x} adds the 0x prefix.
    return fmt::format("transport error {:#x}", code);
}

}  // namespace

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so a \x in the output always comes from an escape: a
        // reason "a\nb" becomes a\x0ab, and a literal backslash becomes \x5c.
        if (byte >= 0x20 && byte < 0x7f && c != '\\') {
            out += c;
        } else {
            out += fmt::format("\\x{:02x}", byte);
        }
    }
    return out;
}

std::string peer_close_text(const ngtcp2_connection_close_error& ccerr) {
    const std::string reason =
        printable(std::string_view(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen));
    switch (ccerr.type) {
        case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION:
            // For example, code 7 with an empty reason gives "closed by peer (code 7)".
            return reason.empty()
                       ? fmt::format("closed by peer (code {})", ccerr.error_code)
                       : fmt::format("closed by peer: {} (code {})", reason, ccerr.error_code);
        case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_VERSION_NEGOTIATION:
            return "the peer does not speak QUIC version 1";
        case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE:
            return "timed out";
        case NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT:
        // Transport closes and any unknown close type fall through to naming the error code.
        default:
            break;
    }
    const std::string name = transport_error_name(ccerr.error_code);
    // For example, FLOW_CONTROL_ERROR with a reason "x" gives "aborted by peer:
    // FLOW_CONTROL_ERROR: x".
    return reason.empty() ? "aborted by peer: " + name
                          : fmt::format("aborted by peer: {}: {}", name, reason);
}

}  // namespace orderlens::quic::detail
