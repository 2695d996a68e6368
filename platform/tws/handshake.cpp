/*
 * Drives the session opening one received message at a time. on_message dispatches on stage_,
 * which only moves forward: from awaiting the server version, to awaiting the next valid id, to
 * ready. The server-version step records the negotiated version and connection time and returns
 * the start-API frame. Later messages are decoded with that version until the next valid id
 * arrives. Non-notice broker errors are kept so that on_closed can say why the gateway hung up.
 */
#include "platform/tws/handshake.hpp"

#include <charconv>

#include <fmt/format.h>

#include "platform/tws/requests.hpp"
#include "platform/tws/versions.hpp"

namespace orderlens::tws {

std::string Handshake::greeting() {
    return tws::greeting(kMinClientVersion, kMaxClientVersion);
}

std::expected<Handshake::Step, Error> Handshake::on_message(const Fields& fields) {
    switch (stage_) {
        case Stage::AwaitServerVersion:
            return on_server_version(fields);
        case Stage::AwaitNextValidId:
            return on_session_message(fields);
        // Once the session is ready, further messages produce an empty step and are left to the
        // caller.
        case Stage::Ready:
            break;
    }
    return Step{};
}

std::expected<Handshake::Step, Error> Handshake::on_server_version(const Fields& fields) {
    // The answer to the greeting has exactly two fields; gateways may send other messages
    // (news bulletins) before it, which are skipped.
    if (fields.size() != 2) {
        return Step{};
    }
    int version = 0;
    const std::string& text = fields[0];
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), version);
    if (parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size()) {
        return std::unexpected(
            Error(fmt::format("TWS handshake failed: server version '{}'", text)));
    }
    // The server must pick a version inside the range sent in the greeting.
    if (version < kMinClientVersion || version > kMaxClientVersion) {
        return std::unexpected(Error(fmt::format(
            "TWS handshake failed: server version {} is outside the offered range v{}..{}", version,
            kMinClientVersion, kMaxClientVersion)));
    }
    server_version_ = version;
    connection_time_ = fields[1];
    stage_ = Stage::AwaitNextValidId;
    return Step{encode_start_api(server_version_, client_id_), false};
}

std::expected<Handshake::Step, Error> Handshake::on_session_message(const Fields& fields) {
    auto reply = decode_reply(fields, server_version_);
    // Decode errors and kinds that decode_reply does not read both land here and are ignored, so a
    // garbled message does not end the handshake.
    if (!reply || !*reply) {
        return Step{};  // a message we do not read, or a malformed one: not the session's answer
    }
    if (std::holds_alternative<NextValidId>(**reply)) {
        stage_ = Stage::Ready;
        return Step{"", true};
    }
    if (const auto* message = std::get_if<BrokerMessage>(&**reply)) {
        if (message->code == kClientIdInUse) {
            return std::unexpected(Error(message->display_text()));
        }
        // Only the latest non-notice message is kept.
        if (!message->is_notice()) {
            last_error_ = *message;
        }
    }
    return Step{};
}

Error Handshake::on_closed() const {
    if (last_error_) {
        return Error(
            fmt::format("TWS handshake failed: {}; then early eof", last_error_->display_text()));
    }
    return Error("TWS handshake failed: early eof");
}

}  // namespace orderlens::tws
