// gateway-sim: runs the simulated TWS gateway on a TCP port until interrupted.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "tools/gateway-sim/gateway.hpp"

namespace {

// Set by on_signal and polled by main; volatile sig_atomic_t is the object type the C and C++
// standards allow a signal handler to write.
volatile std::sig_atomic_t stop_requested = 0;

void on_signal(int) {
    stop_requested = 1;
}

}  // namespace

int main(int argc, char** argv) {
    using orderlens::gateway_sim::ContractEntry;
    using orderlens::gateway_sim::Gateway;
    using orderlens::gateway_sim::GatewayConfig;

    GatewayConfig config;
    // The program listens on 4001 and plays by default, unlike GatewayConfig's port 0 and play
    // false; config.play is set again from --no-play after parsing.
    config.port = 4001;
    config.play = true;
    std::vector<std::int32_t> ids_in_use;
    std::string details = "one";
    int interval_ms = 200;
    bool no_play = false;
    // Zero stands for no tick-by-tick error; only a non-zero value sets config.tick_by_tick_error.
    std::int32_t tick_by_tick_error = 0;

    CLI::App app(
        "Simulated TWS / IB Gateway speaking the TWS socket protocol, for tests and "
        "the demo. It plays a synthetic market to every subscription.",
        "gateway-sim");
    app.add_option("--host", config.host, "Address to listen on")->capture_default_str();
    app.add_option("--port", config.port, "TCP port to listen on (0: any free port)")
        ->capture_default_str();
    app.add_option("--server-version", config.server_version,
                   "Highest server version to speak (157 and up)")
        ->capture_default_str()
        ->check(CLI::Range(157, 187));
    // Takes a comma-separated list such as 1,2; the ids are merged into the config's set after
    // parsing, so repeats collapse.
    app.add_option("--client-ids-in-use", ids_in_use,
                   "Client ids refused with error 326, as if other sessions held them")
        ->delimiter(',');
    app.add_option("--tick-by-tick-error", tick_by_tick_error,
                   "Answer every tick-by-tick request with this error code (e.g. 10189)");
    app.add_option("--contract-details", details,
                   "Answer to contract-details requests: none, one, two or error")
        ->capture_default_str()
        ->check(CLI::IsMember({"none", "one", "two", "error"}));
    app.add_option("--interval-ms", interval_ms, "Milliseconds between market steps")
        ->capture_default_str()
        ->check(CLI::Range(1, 60000));
    app.add_flag("--no-play", no_play, "Send nothing unless asked (sessions and answers only)");
    app.add_flag("--silent", config.silent, "Accept connections and never answer");
    app.add_flag("--close-during-handshake", config.close_during_handshake,
                 "Close every connection right after its greeting");
    CLI11_PARSE(app, argc, argv);

    config.client_ids_in_use.insert(ids_in_use.begin(), ids_in_use.end());
    config.play = !no_play;
    config.play_interval = std::chrono::milliseconds(interval_ms);
    if (tick_by_tick_error != 0) {
        config.tick_by_tick_error = tick_by_tick_error;
    }
    // "one" keeps the single default entry, "two" adds a second, "none" empties the list so
    // requests get only the final message, and "error" answers with code 200 instead.
    if (details == "none") {
        config.contract_details.clear();
    } else if (details == "two") {
        config.contract_details.push_back(ContractEntry{
            "Vorel Simulated Holdings Inc (second listing)", "Technology", "Software"});
    } else if (details == "error") {
        config.contract_details_error = 200;
    }

    // config is passed by value, so the copy printed below is unaffected; on success the gateway
    // already runs on its own thread.
    auto gateway = Gateway::start(config);
    if (!gateway) {
        std::fprintf(stderr, "gateway-sim: %s\n", gateway.error().c_str());
        return 1;
    }
    // The handlers are installed only after a successful start, so a failed start leaves through
    // the error return.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::printf("gateway-sim listening on %s:%u (server version %d)\n", config.host.c_str(),
                static_cast<unsigned>((*gateway)->port()), config.server_version);
    std::fflush(stdout);
    // Polls the flag every 100 ms; returning destroys the Gateway, whose destructor stops its
    // io_context and joins its thread.
    while (stop_requested == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
}
