// One WebSocket link to the relay over Boost.Beast, plain or TLS. Its reader runs beside the
// relay task on the same strand and hands every message over a small channel, so the task can
// wait on the link together with its other sources without taking anything from it.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "feed/src/ws_client_url.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/error.hpp"
#include "platform/runtime/scheduler.hpp"

namespace orderlens::ws_client {

// What the reader took from the link. The link answers protocol pings itself, and a Closed or
// Failed item is the last one.
struct Incoming {
    enum class Kind { Text, Binary, Closed, Failed };
    Kind kind = Kind::Binary;
    std::string data;  // the message, or the error text of Failed
};

class Link {
  public:
    // How long a close frame waits for the relay's answer before the socket is closed.
    static constexpr std::chrono::seconds kCloseWait{2};
    static constexpr std::size_t kReadAhead = 16;

    virtual ~Link() = default;

    // Resolves the host, connects, runs TLS for wss:// and the client handshake, then starts
    // reading. Runs on the executor the link was made with.
    virtual runtime::Task<std::expected<void, Error>> open() = 0;
    // Writes one text message.
    virtual runtime::Task<std::expected<void, Error>> send_text(std::string text) = 0;
    // Sends a close frame without payload and waits at most kCloseWait for the answer.
    virtual runtime::Task<void> close() = 0;
    // Closes the socket at once; every operation on the link, a connect too, then fails.
    virtual void abort() = 0;
};

struct LinkParts {
    std::shared_ptr<Link> link;
    runtime::Receiver<Incoming> incoming;
};

// A link not yet opened, with the receiving end of its messages. Everything of it runs on
// `executor`, which must be the strand of the one task that uses it.
LinkParts make_link(const runtime::Executor& executor, RelayAddress address);

}  // namespace orderlens::ws_client
