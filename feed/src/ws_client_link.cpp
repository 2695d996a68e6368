/*
 * Builds the relay link as a class template over either a bare TCP socket or TLS, and make_link
 * picks the kind once from the parsed address. open runs name resolution, connect, the TLS
 * handshake when there is one, and the WebSocket handshake, in that order. After each step it
 * checks the aborted_ flag, and only after the last step does it spawn read_messages on the same
 * executor. The reader pushes each message, and then one final Closed or Failed item, into the
 * channel that make_link created. The spawned reader and close coroutines hold a shared_ptr to the
 * link, so the link outlives the caller's handle while they run.
 */
#include "feed/src/ws_client_link.hpp"

#include <optional>
#include <type_traits>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/runtime/select.hpp"
#include "platform/runtime/timer.hpp"

namespace orderlens::ws_client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using runtime::Task;
using runtime::use_result;
using tcp = asio::ip::tcp;

// Keeps only the error's message text; the category and numeric code are dropped.
Error error_of(const boost::system::error_code& error) {
    return Error(error.message());
}

// kTls picks the lower layer at compile time: an SSL stream over the socket when true, the bare
// socket otherwise.
template <bool kTls>
class BeastLink final : public Link, public std::enable_shared_from_this<BeastLink<kTls>> {
    using Next = std::conditional_t<kTls, asio::ssl::stream<tcp::socket>, tcp::socket>;
    using Stream = websocket::stream<Next>;

  public:
    // Member order matters here: tls_ is declared before ws_, so the SSL context already exists
    // when make_stream passes a reference to it into the TLS stream.
    BeastLink(const runtime::Executor& executor, RelayAddress address,
              runtime::Sender<Incoming> incoming)
        : executor_(executor),
          address_(std::move(address)),
          tls_(make_tls()),
          resolver_(executor),
          ws_(make_stream(executor, tls_)),
          incoming_(std::move(incoming)) {}

    Task<std::expected<void, Error>> open() override {
        // Keeps the link alive for the whole coroutine, and the same reference is handed to the
        // reader spawned at the end.
        const auto self = this->shared_from_this();
        const auto resolved =
            co_await resolver_.async_resolve(address_.host, address_.port, use_result);
        // check runs after every await, so an abort() that arrived while the step was suspended
        // wins over the step's own result.
        if (auto failed = check(std::get<0>(resolved))) {
            co_return std::unexpected(*failed);
        }
        auto& socket = beast::get_lowest_layer(ws_);
        const auto connected =
            co_await asio::async_connect(socket, std::get<1>(resolved), use_result);
        if (auto failed = check(std::get<0>(connected))) {
            co_return std::unexpected(*failed);
        }
        boost::system::error_code ignored;
        // Turns off Nagle's algorithm so small text frames go out at once; a failure to set the
        // option is ignored.
        socket.set_option(tcp::no_delay(true), ignored);
        if constexpr (kTls) {
            const std::optional<Error> tls_failed = co_await tls_handshake();
            if (tls_failed) {
                co_return std::unexpected(*tls_failed);
            }
        }
        websocket::response_type response;
        const auto handshake = co_await ws_.async_handshake(response, address_.host_header,
                                                            address_.target, use_result);
        const boost::system::error_code handshake_error = std::get<0>(handshake);
        // An HTTP refusal of the upgrade gets the status code added to its text, for example
        // "<message> (HTTP 403)". After an abort it falls through to check, which reports "connect
        // aborted" instead.
        if (!aborted_ && handshake_error == websocket::error::upgrade_declined) {
            co_return std::unexpected(Error(
                fmt::format("{} (HTTP {})", handshake_error.message(), response.result_int())));
        }
        if (auto failed = check(handshake_error)) {
            co_return std::unexpected(*failed);
        }
        ws_.text(true);  // the client writes text frames only
        // The reader starts only after a successful handshake; any exception it throws is dropped
        // by the empty completion handler.
        asio::co_spawn(executor_, read_messages(self), [](std::exception_ptr) {});
        co_return std::expected<void, Error>{};
    }

    Task<std::expected<void, Error>> send_text(std::string text) override {
        // The buffer points into text, which lives in this coroutine's frame until the write
        // completes.
        const auto buffer = asio::buffer(text);
        const auto written = co_await ws_.async_write(buffer, use_result);
        if (std::get<0>(written)) {
            co_return std::unexpected(error_of(std::get<0>(written)));
        }
        co_return std::expected<void, Error>{};
    }

    Task<void> close() override {
        // The close handshake runs beside us, so a relay that never answers costs kCloseWait.
        auto done = runtime::make_channel<bool>(1);
        // The channel has one slot, so try_send in close_handshake does not wait, even after close
        // has already returned.
        asio::co_spawn(executor_, close_handshake(this->shared_from_this(), std::move(done.first)),
                       [](std::exception_ptr) {});
        runtime::Deadline deadline = runtime::Deadline::after(kCloseWait);
        // Resumes on whichever comes first: the answer to the close frame or the kCloseWait
        // deadline.
        co_await runtime::select(done.second, deadline);
        // The socket is closed in both outcomes, so an unanswered close cannot keep it open.
        abort();
    }

    void abort() override {
        // Set before anything is cancelled, so every pending step sees the flag in check when it
        // resumes.
        aborted_ = true;
        resolver_.cancel();
        boost::system::error_code ignored;
        // Closing the lowest layer makes any pending read, write or connect on the link fail.
        beast::get_lowest_layer(ws_).close(ignored);
    }

  private:
    // Plain links get no context. TLS links get a client context that loads the system's default
    // trust anchors and requires the peer certificate to verify.
    static std::optional<asio::ssl::context> make_tls() {
        if constexpr (!kTls) {
            return std::nullopt;
        } else {
            std::optional<asio::ssl::context> context(std::in_place,
                                                      asio::ssl::context::tls_client);
            boost::system::error_code ignored;  // without trust anchors verification fails
            context->set_default_verify_paths(ignored);
            context->set_verify_mode(asio::ssl::verify_peer);
            return context;
        }
    }

    // tls is dereferenced only in the TLS instantiation, where make_tls always fills it.
    static Stream make_stream(const runtime::Executor& executor,
                              std::optional<asio::ssl::context>& tls) {
        if constexpr (kTls) {
            return Stream(executor, *tls);
        } else {
            return Stream(executor);
        }
    }

    // A failure of a connect step, or the abort that came while it ran.
    std::optional<Error> check(const boost::system::error_code& error) const {
        // aborted_ is tested first, so an aborted step is reported as aborted whatever its own
        // outcome was.
        if (aborted_) {
            return Error("connect aborted");
        }
        if (error) {
            return error_of(error);
        }
        return std::nullopt;
    }

    // Standard verification: the chain against the trust store and the certificate against
    // the host name (or IP address); the server name goes out as SNI unless it is an address.
    Task<std::optional<Error>> tls_handshake() {
        // The host checks go on the native SSL object before the handshake, because verification
        // happens during the handshake.
        SSL* ssl = ws_.next_layer().native_handle();
        if (address_.host_is_address) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address_.host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, address_.host.c_str());
            SSL_set1_host(ssl, address_.host.c_str());
        }
        const auto handshake =
            co_await ws_.next_layer().async_handshake(asio::ssl::stream_base::client, use_result);
        if (auto failed = check(std::get<0>(handshake))) {
            // Adds OpenSSL's reason for a failed certificate check to the error text; this is
            // skipped after an abort.
            const long verdict = SSL_get_verify_result(ssl);
            if (!aborted_ && verdict != X509_V_OK) {
                failed->text += fmt::format(": {}", X509_verify_cert_error_string(verdict));
            }
            co_return failed;
        }
        co_return std::nullopt;
    }

    // Without a close reason the close frame carries no payload.
    static Task<void> close_handshake(std::shared_ptr<BeastLink> self, runtime::Sender<bool> done) {
        const websocket::close_reason no_reason;
        // The outcome of the close is not checked; done is signalled either way.
        co_await self->ws_.async_close(no_reason, use_result);
        (void)done.try_send(true);
    }

    // One buffer is reused for every read; each message is copied out and consumed before the next
    // read starts.
    static Task<void> read_messages(std::shared_ptr<BeastLink> self) {
        beast::flat_buffer buffer;
        for (;;) {
            const auto read = co_await self->ws_.async_read(buffer, use_result);
            const boost::system::error_code error = std::get<0>(read);
            const std::size_t size = std::get<1>(read);
            Incoming item;
            if (!error) {
                // got_text reports the opcode of the message that was just read.
                item.kind = self->ws_.got_text() ? Incoming::Kind::Text : Incoming::Kind::Binary;
                item.data = beast::buffers_to_string(buffer.data());
                buffer.consume(size);
            } else if (error == websocket::error::closed) {
                // The relay answered with a close frame, which is the normal end.
                item.kind = Incoming::Kind::Closed;
            } else if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
                // The peer dropped the connection without sending a close frame.
                item.kind = Incoming::Kind::Failed;
                item.data = "connection closed without a closing handshake";
            } else {
                item.kind = Incoming::Kind::Failed;
                item.data = error.message();
            }
            // Any item that is not a message ends the loop once it has been delivered, so Closed
            // or Failed is always the last item the receiver sees.
            const bool last =
                item.kind != Incoming::Kind::Text && item.kind != Incoming::Kind::Binary;
            const auto sent = co_await self->incoming_.send(std::move(item));
            // A failed send means the receiving end is gone, so the reader stops.
            if (!sent || last) {
                co_return;
            }
        }
    }

    runtime::Executor executor_;
    RelayAddress address_;
    // Empty for plain links, and it must stay declared before ws_, which refers to it.
    std::optional<asio::ssl::context> tls_;
    tcp::resolver resolver_;
    Stream ws_;
    runtime::Sender<Incoming> incoming_;
    // Never cleared, so after an abort every later connect step reports "connect aborted".
    bool aborted_ = false;
};

}  // namespace

// Creates the channel first, so the link owns the sending end and the caller gets the receiving
// end; address.tls decides which instantiation is built.
LinkParts make_link(const runtime::Executor& executor, RelayAddress address) {
    auto [sender, receiver] = runtime::make_channel<Incoming>(Link::kReadAhead);
    std::shared_ptr<Link> link;
    if (address.tls) {
        link = std::make_shared<BeastLink<true>>(executor, std::move(address), std::move(sender));
    } else {
        link = std::make_shared<BeastLink<false>>(executor, std::move(address), std::move(sender));
    }
    return {std::move(link), std::move(receiver)};
}

}  // namespace orderlens::ws_client
