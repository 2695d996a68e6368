// Opening a TWS API session, as a state machine without I/O: the greeting with the version
// range, the server's version and connection time, the start-API message with the client id,
// and then waiting for the next valid order id, which says the gateway is ready for requests.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/runtime/error.hpp"
#include "platform/tws/replies.hpp"
#include "platform/tws/wire.hpp"

namespace orderlens::tws {

class Handshake {
  public:
    explicit Handshake(std::int32_t client_id) : client_id_(client_id) {}

    // What the client sends first.
    static std::string greeting();

    struct Step {
        std::string to_send;  // bytes to write now, possibly none
        bool ready = false;   // the session is open
    };

    // Takes one received message. Fails when the gateway refuses the session, the refusal of
    // a client id in use (code 326) included, or picks a version outside the offered range.
    std::expected<Step, Error> on_message(const Fields& fields);

    // Why the session failed when the gateway closed the connection before it was ready; the
    // text holds "early eof".
    Error on_closed() const;

    int server_version() const { return server_version_; }
    const std::string& connection_time() const { return connection_time_; }

  private:
    enum class Stage { AwaitServerVersion, AwaitNextValidId, Ready };

    std::expected<Step, Error> on_server_version(const Fields& fields);
    std::expected<Step, Error> on_session_message(const Fields& fields);

    std::int32_t client_id_;
    Stage stage_ = Stage::AwaitServerVersion;
    int server_version_ = 0;
    std::string connection_time_;
    std::optional<BrokerMessage> last_error_;
};

}  // namespace orderlens::tws
