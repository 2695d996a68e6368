// The open session with the gateway once the handshake is done: one reader and one writer
// coroutine on the connection's own strand own the socket; requests from any task reach them
// through the outgoing queue and the table of open requests.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/mailbox.hpp"
#include "platform/tws/subscription.hpp"
#include "platform/tws/wire.hpp"

namespace orderlens::tws::detail {

// Items waiting in one request's stream before the connection's reader waits for its consumer.
inline constexpr std::size_t kRequestStreamCapacity = 1024;
// How long a close may take to write the frames queued before it (cancels of released
// subscriptions) and to see the gateway's end of the session; then the socket closes anyway.
inline constexpr std::chrono::seconds kCloseWait{2};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // `socket` must run on a strand of its own; `pending` holds bytes read past the handshake.
    Connection(boost::asio::ip::tcp::socket socket, int server_version, std::string address,
               FrameReader pending);

    // Starts the reader and the writer.
    void start();
    // Ends the session: the streams of all open requests end and later frames are refused at
    // once; the frames queued before are written, unless the socket has failed, then the
    // socket closes, after kCloseWait at the latest. Callable from any thread.
    void close();

    bool is_open() const { return open_.load(); }
    int server_version() const { return server_version_; }
    const std::string& address() const { return address_; }

    std::int32_t next_request_id() { return next_request_id_.fetch_add(1); }

    // Registers a request's stream; its items arrive on the returned receiver.
    template <typename Item>
    runtime::Receiver<Item> open_stream(std::int32_t request_id) {
        auto [sender, receiver] = runtime::make_channel<Item>(kRequestStreamCapacity);
        std::lock_guard lock(mutex_);
        if (open_.load()) {
            streams_.insert_or_assign(request_id, StreamSender(std::move(sender)));
        }
        return std::move(receiver);
    }

    void forget(std::int32_t request_id);
    // Queues a frame for the gateway; false when the connection is closed.
    bool send(std::string frame) { return outgoing_.push(std::move(frame)); }

  private:
    using StreamSender =
        std::variant<runtime::Sender<DepthItem>, runtime::Sender<TickByTickItem>,
                     runtime::Sender<MarketDataItem>, runtime::Sender<ContractDetailsItem>>;

    runtime::Task<void> read_loop();
    runtime::Task<void> write_loop();
    runtime::Task<void> deliver(Reply reply);
    // Ends the stream of every open request; the connection stays open when `closing` is false,
    // else it is marked closed and what waits in the outgoing queue is dropped.
    void end_all_streams(bool closing = true);
    // Closes the socket at once; on the strand.
    void shut_socket();

    boost::asio::ip::tcp::socket socket_;
    const int server_version_;
    const std::string address_;
    FrameReader reader_;
    runtime::Mailbox<std::string> outgoing_;
    boost::asio::steady_timer close_timer_;  // on the strand
    std::atomic<bool> open_{true};
    std::atomic<bool> closing_{false};  // close() was called
    std::atomic<std::int32_t> next_request_id_{1};
    std::mutex mutex_;
    std::map<std::int32_t, StreamSender> streams_;
};

}  // namespace orderlens::tws::detail
