// relay-sim: the simulated relay service on loopback, for the demo and for trying the client by
// hand. Each endpoint adds its options to the command line and is started from it; the process
// runs until SIGINT or SIGTERM. Lines on standard input make it misbehave ("help" lists them).
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tools/relay-sim/feed_settings.hpp"
#include "tools/relay-sim/quic_endpoint.hpp"
#include "tools/relay-sim/tunnel_endpoint.hpp"
#include "tools/relay-sim/ws_endpoint.hpp"

namespace {

using namespace orderlens::relay_sim;

// What every endpoint shares: where it listens, the key it wants and the feed it plays.
struct CommonOptions {
    // Every endpoint binds here; the default keeps the service on loopback.
    std::string bind = "127.0.0.1";
    // Empty demands no key: endpoints are given a key only when this is non-empty.
    std::string api_key;
    double rate = 200.0;
    // Empty serves every symbol, since feed() then leaves FeedSettings::symbol unset.
    std::string symbol;
    std::uint64_t seed = 1;
    bool depth_only = false;
    // Existence is checked at parse time. The QUIC-based endpoints and --wss need both files,
    // which set_quic_server and main's callback check.
    std::string certificate;
    std::string private_key;

    // Always synthetic here; the encoding options keep their defaults.
    FeedSettings feed() const {
        FeedSettings out;
        out.synthetic = true;
        out.rate = rate;
        out.seed = seed;
        out.depth_only = depth_only;
        if (!symbol.empty()) {
            out.symbol = symbol;
        }
        return out;
    }
    // Only the certificate decides the result. The key is not checked here, which is why main's
    // callback rejects --wss unless both are given.
    std::optional<TlsFiles> tls() const {
        if (certificate.empty()) {
            return std::nullopt;
        }
        return TlsFiles{certificate, private_key};
    }
};

// CLI11 writes into options while parsing, so options must outlive the parse.
void add_common_options(CLI::App& app, CommonOptions& options) {
    app.add_option("--bind", options.bind, "Address every endpoint listens on")
        ->capture_default_str();
    // Without --api-key, CLI11 reads RELAY_SIM_API_KEY; a key on the command line takes
    // precedence.
    app.add_option("--api-key", options.api_key,
                   "API key clients must present (default: any key; the environment variable "
                   "RELAY_SIM_API_KEY keeps it out of the process list)")
        ->envname("RELAY_SIM_API_KEY");
    app.add_option("--rate", options.rate, "Synthetic messages a second per client, 0 = no limit")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--symbol", options.symbol,
                   "Serve only this symbol; other subscriptions get a status text");
    app.add_option("--seed", options.seed, "Seed of the synthetic market")->capture_default_str();
    app.add_flag("--depth-only", options.depth_only, "Play depth changes only (throughput runs)");
    app.add_option("--cert", options.certificate, "Server certificate chain (PEM) for TLS")
        ->check(CLI::ExistingFile);
    app.add_option("--key", options.private_key, "Private key (PEM) of --cert")
        ->check(CLI::ExistingFile);
}

// Ends the process when an endpoint cannot start.
[[noreturn]] void fail_endpoint(const char* endpoint, const std::string& text) {
    // Being noreturn lets callers treat values as valid past a failed check; std::exit ends the
    // process with status 1.
    std::fprintf(stderr, "relay-sim: %s: %s\n", endpoint, text.c_str());
    std::exit(1);
}

// Where a QUIC endpoint listens, with the certificate it needs and the key it wants.
void set_quic_server(QuicServerSettings& settings, const CommonOptions& common, int port,
                     const char* endpoint) {
    // Tunnel and QUIC endpoints both come through here, and QUIC always runs over TLS, so a
    // missing file stops the process before either starts.
    if (common.certificate.empty() || common.private_key.empty()) {
        fail_endpoint(endpoint, "needs --cert and --key");
    }
    settings.bind_address = common.bind;
    // Callers return on -1 and the range check caps the value at 65535, so the port fits in 16
    // bits; 0 asks for any free port.
    settings.port = static_cast<std::uint16_t>(port);
    settings.certificate = common.certificate;
    settings.private_key = common.private_key;
    if (!common.api_key.empty()) {
        settings.api_key = common.api_key;
    }
}

// ---- WebSocket endpoint ----

struct WsOptions {
    // On by default, unlike the tunnel and QUIC endpoints, whose ports default to -1.
    int port = 8765;
    bool tls = false;
    double keepalive = 15.0;
};

void add_ws_options(CLI::App& app, WsOptions& options) {
    app.add_option("--ws-port", options.port, "WebSocket port, 0 = any free port, -1 = off")
        ->check(CLI::Range(-1, 65535))
        ->capture_default_str();
    app.add_flag("--wss", options.tls, "Serve wss:// with --cert and --key instead of ws://");
    app.add_option("--keepalive", options.keepalive,
                   "Seconds between \"Ping\" texts and protocol pings, 0 = none")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
}

std::unique_ptr<WsEndpoint> start_ws(const CommonOptions& common, const WsOptions& options) {
    // -1 leaves this endpoint off; main then skips it everywhere through the null pointer.
    if (options.port < 0) {
        return nullptr;
    }
    WsEndpointConfig config;
    config.bind_address = common.bind;
    config.port = static_cast<std::uint16_t>(options.port);
    if (options.tls) {
        // main's callback has already made sure both files were given for --wss.
        config.tls = common.tls();
    }
    if (!common.api_key.empty()) {
        config.api_key = common.api_key;
    }
    config.feed = common.feed();
    // Converts seconds to milliseconds, truncating: 2.5 becomes 2500 ms and 0.0004 becomes 0. The
    // help text gives 0 as meaning none.
    config.keepalive = std::chrono::milliseconds(static_cast<long>(options.keepalive * 1000));
    auto endpoint = WsEndpoint::start(std::move(config));
    if (!endpoint) {
        fail_endpoint("WebSocket endpoint", endpoint.error().text);
    }
    std::printf("relay-sim: WebSocket endpoint on %s\n", (*endpoint)->url().c_str());
    return std::move(*endpoint);
}

// ---- Tunnel endpoint ----

struct TunnelOptions {
    int port = -1;
    std::string target = "127.0.0.1:4001";
    std::string service = "ibkr";
    bool reject_key = false;
    bool refuse_service = false;
};

void add_tunnel_options(CLI::App& app, TunnelOptions& options) {
    app.add_option("--tunnel-port", options.port,
                   "Tunnel endpoint's UDP port (needs --cert and --key), 0 = any free port, "
                   "-1 = off; SIGUSR1 drops its links")
        ->check(CLI::Range(-1, 65535))
        ->capture_default_str();
    app.add_option("--tunnel-target", options.target,
                   "IP:PORT the tunnel's service streams are joined to (gateway-sim listens on "
                   "4001)")
        ->capture_default_str();
    app.add_option("--tunnel-service", options.service, "Service the tunnel endpoint serves")
        ->capture_default_str();
    app.add_flag("--tunnel-reject-key", options.reject_key,
                 "Refuse every tunnel auth line, whatever its key");
    app.add_flag("--tunnel-refuse-service", options.refuse_service,
                 "Refuse every tunnel service line");
}

std::unique_ptr<TunnelEndpoint> start_tunnel(const CommonOptions& common,
                                             const TunnelOptions& options) {
    if (options.port < 0) {
        return nullptr;
    }
    constexpr const char* kEndpoint = "tunnel endpoint";
    TunnelEndpointConfig config;
    set_quic_server(config, common, options.port, kEndpoint);
    config.service = options.service;
    const auto colon = options.target.rfind(':');
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(options.target.substr(0, colon), error);
    std::uint16_t port = 0;
    const char* port_end = options.target.data() + options.target.size();
    // With no colon, the port parse is forced to fail.
    const auto parsed = colon == std::string::npos
                            ? std::from_chars_result{nullptr, std::errc::invalid_argument}
                            : std::from_chars(options.target.data() + colon + 1, port_end, port);
    // Rejects an unreadable address, trailing text after the port ("4001x"), a port above 65535
    // (which from_chars reports as out of range), and port 0.
    if (error || parsed.ec != std::errc() || parsed.ptr != port_end || port == 0) {
        fail_endpoint(kEndpoint, "--tunnel-target must be IP:PORT, not " + options.target);
    }
    config.target = {address, port};
    auto endpoint = TunnelEndpoint::start(std::move(config));
    if (!endpoint) {
        fail_endpoint(kEndpoint, endpoint.error().text);
    }
    (*endpoint)->reject_keys(options.reject_key);
    (*endpoint)->refuse_services(options.refuse_service);
    // Shows where the tunnel's service streams will be joined.
    std::printf("relay-sim: tunnel endpoint on %s -> %s\n", (*endpoint)->url().c_str(),
                options.target.c_str());
    return std::move(*endpoint);
}

// ---- QUIC endpoint ----

struct QuicOptions {
    int port = -1;
    std::string carrier = "auto";
};

void add_quic_options(CLI::App& app, QuicOptions& options) {
    app.add_option("--quic-port", options.port,
                   "QUIC relay endpoint's UDP port (needs --cert and --key), 0 = any free port, "
                   "-1 = off")
        ->check(CLI::Range(-1, 65535))
        ->capture_default_str();
    app.add_option("--quic-carrier", options.carrier,
                   "How QUIC messages travel: datagram, stream, or auto (streams for the large)")
        ->check(CLI::IsMember({"auto", "datagram", "stream"}))
        ->capture_default_str();
}

std::unique_ptr<QuicEndpoint> start_quic(const CommonOptions& common, const QuicOptions& options) {
    if (options.port < 0) {
        return nullptr;
    }
    constexpr const char* kEndpoint = "QUIC endpoint";
    QuicEndpointConfig config;
    set_quic_server(config, common, options.port, kEndpoint);
    config.feed = common.feed();
    // IsMember limits the text to three values, so anything else here is "auto".
    config.carrier = options.carrier == "datagram" ? QuicCarrier::Datagram
                     : options.carrier == "stream" ? QuicCarrier::Stream
                                                   : QuicCarrier::Auto;
    auto endpoint = QuicEndpoint::start(std::move(config));
    if (!endpoint) {
        fail_endpoint(kEndpoint, endpoint.error().text);
    }
    std::printf("relay-sim: QUIC endpoint on %s\n", (*endpoint)->url().c_str());
    return std::move(*endpoint);
}

// The same command lines, for every open QUIC link: "stall" stops the whole endpoint
// answering, "oversized" sends a stream whose length is over the client's limit.
void apply_quic_command(const std::string& line, QuicEndpoint& endpoint) {
    // Unknown words are ignored here, which leaves ping, status and help to the WebSocket handler.
    // close and drop both close with code 0; only close gives the reason "closing".
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "close" || command == "drop") {
        endpoint.perform(quic_action::Close{0, command == "close" ? "closing" : ""});
    } else if (command == "stall") {
        endpoint.perform(quic_action::Silence{});
    } else if (command == "skip") {
        // When no number follows, the extraction finds the stream at its end and leaves count at
        // 1.
        std::uint64_t count = 1;
        words >> count;
        endpoint.perform(quic_action::SkipSequence{count});
    } else if (command == "garbage") {
        endpoint.perform(quic_action::Datagram{{0xc1, 0xff, 0x00, 0x42}});
    } else if (command == "oversized") {
        endpoint.perform(quic_action::Stream{{0x00, 0x0f, 0x42, 0x41}});  // 1,000,001
    }
}

// Printed both as the footer of --help and for an unknown command.
constexpr const char* kCommandHelp =
    "commands: close | drop | stall | skip N | garbage | ping [payload] | status TEXT | "
    "oversized (QUIC) | help\n";

// One line from standard input, applied to every open WebSocket link.
void apply_command(const std::string& line, WsEndpoint& endpoint) {
    // main passes each line to both handlers when both endpoints run, so close acts on QUIC and
    // WebSocket links alike.
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "close") {
        endpoint.perform(ws_action::Close{});
    } else if (command == "drop") {
        endpoint.perform(ws_action::Drop{});
    } else if (command == "stall") {
        endpoint.perform(ws_action::Stall{});
    } else if (command == "skip") {
        std::uint64_t count = 1;
        words >> count;
        endpoint.perform(ws_action::SkipSequence{count});
    } else if (command == "garbage") {
        endpoint.perform(ws_action::Binary{{0xc1, 0xff, 0x00, 0x42}});
    } else if (command == "ping") {
        std::string payload;
        // std::ws drops the blank after the command, and getline takes the rest of the line,
        // spaces included: "ping a b" sends "a b".
        std::getline(words >> std::ws, payload);
        endpoint.perform(ws_action::Ping{payload});
    } else if (command == "status") {
        std::string text;
        std::getline(words >> std::ws, text);
        // The text is wrapped as JSON {"type":"Status","message":...}, so "status market closed"
        // sends the message "market closed".
        endpoint.perform(
            ws_action::Text{nlohmann::json{{"type", "Status"}, {"message", text}}.dump()});
    } else if (!command.empty()) {
        std::fputs(kCommandHelp, stdout);
    }
    // Flushed so that help text reaches a piped stdout right away.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Simulated relay service: plays a synthetic market-depth feed to relay clients"};
    CommonOptions common;
    WsOptions ws;
    TunnelOptions tunnel;
    QuicOptions quic;
    add_common_options(app, common);
    add_ws_options(app, ws);
    add_tunnel_options(app, tunnel);
    add_quic_options(app, quic);
    // Runs after every option is parsed, so option order does not matter. The thrown
    // ValidationError makes CLI11_PARSE report it and return from main with a failure status.
    app.callback([&] {
        if (ws.tls && (common.certificate.empty() || common.private_key.empty())) {
            throw CLI::ValidationError("--wss", "needs --cert and --key");
        }
    });
    app.footer(std::string("Standard input takes one command a line; ") + kCommandHelp);
    CLI11_PARSE(app, argc, argv);

    // The signals are taken by sigwait below, so every thread started from here on blocks them.
    sigset_t signals;
    // The signals are blocked before any endpoint starts because new threads inherit the mask. A
    // thread left unblocked could take SIGINT or SIGUSR1 under its default action and end the
    // process before sigwait sees it.
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Held as shared_ptr so the detached stdin thread co-owns the endpoints while it reads.
    std::shared_ptr<WsEndpoint> ws_endpoint = start_ws(common, ws);
    auto tunnel_endpoint = start_tunnel(common, tunnel);
    std::shared_ptr<QuicEndpoint> quic_endpoint = start_quic(common, quic);
    // Flushed so the startup lines reach a piped reader before the process blocks.
    std::fflush(stdout);
    // The tunnel endpoint takes no commands, so stdin is read only when one of these two runs.
    if (ws_endpoint || quic_endpoint) {
        std::thread([endpoint = ws_endpoint, quic_endpoint] {
            std::string line;
            while (std::getline(std::cin, line)) {
                if (quic_endpoint) {
                    apply_quic_command(line, *quic_endpoint);
                }
                if (endpoint) {
                    apply_command(line, *endpoint);
                }
            }
        }).detach();
    }

    int received = 0;
    // SIGUSR1 drops the tunnel links and waits again. SIGINT, SIGTERM or a failing sigwait leaves
    // the loop for shutdown.
    while (sigwait(&signals, &received) == 0 && received == SIGUSR1) {
        if (tunnel_endpoint) {
            tunnel_endpoint->drop_links();
        }
    }
    // The tunnel endpoint is not stopped here; its unique_ptr releases it at return.
    if (ws_endpoint) {
        ws_endpoint->stop();
    }
    if (quic_endpoint) {
        quic_endpoint->stop();
    }
    return 0;
}
