// Plain blocking loopback sockets with time-outs for the tunnel's tests: the local client that
// talks to the tunnel's port and the TCP server behind the tunnel endpoint, both driven from
// the test's own thread.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/ip/tcp.hpp>

namespace orderlens::tunnel_client::testing {

using boost::asio::ip::tcp;
using namespace std::chrono_literals;

inline constexpr auto kWait = 10s;

// Polls the condition until it holds or the time is up.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline sockaddr_in to_sockaddr(const tcp::endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port());
    address.sin_addr.s_addr = htonl(endpoint.address().to_v4().to_uint());
    return address;
}

inline tcp::endpoint to_endpoint(const sockaddr_in& address) {
    return {boost::asio::ip::address_v4(ntohl(address.sin_addr.s_addr)), ntohs(address.sin_port)};
}

// One connected TCP socket.
class TestSocket {
  public:
    explicit TestSocket(int fd) : fd_(fd) {}
    TestSocket(TestSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TestSocket& operator=(TestSocket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~TestSocket() { close(); }

    // Connects to the address; nothing when the connection is refused.
    static std::optional<TestSocket> connect(const tcp::endpoint& to) {
        TestSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const auto address = to_sockaddr(to);
        if (::connect(socket.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
            0) {
            return std::nullopt;
        }
        return socket;
    }

    int fd() const { return fd_; }
    // Gives the descriptor away, for a socket of the run time.
    int release() { return std::exchange(fd_, -1); }

    tcp::endpoint local_address() const {
        sockaddr_in address{};
        socklen_t size = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        return to_endpoint(address);
    }

    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Reads exactly `count` bytes; what came when the stream ended or the time ran out first.
    std::string read(std::size_t count, std::chrono::milliseconds timeout = kWait) {
        std::string out;
        while (out.size() < count && wait_readable(timeout)) {
            char buffer[4096];
            const auto got = ::recv(fd_, buffer, std::min(sizeof(buffer), count - out.size()), 0);
            if (got <= 0) {
                break;
            }
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }

    // Reads until the peer ends its direction; nothing when the time runs out first. A reset
    // connection counts as ended.
    std::optional<std::string> read_to_end(std::chrono::milliseconds timeout = kWait) {
        std::string out;
        for (;;) {
            if (!wait_readable(timeout)) {
                return std::nullopt;
            }
            char buffer[4096];
            const auto got = ::recv(fd_, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                return out;
            }
            out.append(buffer, static_cast<std::size_t>(got));
        }
    }

    void shutdown_send() { ::shutdown(fd_, SHUT_WR); }

    void close() {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }

  private:
    bool wait_readable(std::chrono::milliseconds timeout) {
        pollfd entry{fd_, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(timeout.count())) > 0;
    }

    int fd_;
};

// A listener on 127.0.0.1 with a port of the system's choosing.
class TestListener {
  public:
    TestListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        auto address = to_sockaddr(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        ::listen(fd_, 16);
    }
    ~TestListener() { ::close(fd_); }
    TestListener(const TestListener&) = delete;
    TestListener& operator=(const TestListener&) = delete;

    tcp::endpoint address() const { return TestSocket(::dup(fd_)).local_address(); }

    // The next connection, or nothing when none comes in time.
    std::optional<TestSocket> accept(std::chrono::milliseconds timeout = kWait) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
            return std::nullopt;
        }
        return TestSocket(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }

  private:
    int fd_;
};

}  // namespace orderlens::tunnel_client::testing
