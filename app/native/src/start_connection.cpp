#include "app/native/src/start_connection.hpp"

#include "app/native/src/connection_routes.hpp"
#include "app/native/src/stop_streams.hpp"
#include "platform/log/log.hpp"

namespace orderlens {
namespace {

// Clears what belonged to the previous connection and stores the new symbol, one value lock
// at a time. Values are made before each co_await: g++ 12 mishandles temporaries made inside
// a co_await expression.
runtime::Task<void> reset_connection_values(AppState& state, std::string symbol) {
    state.dirty.store(false);
    OrderBook empty_book = order_book_new();
    co_await store(state.order_book, std::move(empty_book));
    DepthMetrics new_metrics = metrics_state_new();
    co_await store(state.metrics, std::move(new_metrics));
    std::optional<std::string> new_symbol(std::move(symbol));
    co_await store(state.symbol, std::move(new_symbol));
    std::optional<CompanyInfo> no_company;
    co_await store(state.company_info, std::move(no_company));
}

// Stores the sender of the connection's new stop signal and returns a receiver of it.
runtime::Task<runtime::StopReceiver> new_stop_signal(AppState& state) {
    runtime::StopSender shutdown;
    runtime::StopReceiver stop = shutdown.subscribe();
    std::optional<runtime::StopSender> sender(std::move(shutdown));
    co_await store(state.shutdown_tx, std::move(sender));
    co_return stop;
}

// Exact, case-sensitive comparison: anything else is the WebSocket relay.
runtime::Task<std::expected<void, Error>> start_route(RouteStart start) {
    const std::string& protocol = start.settings.protocol;
    if (protocol == "quic-tunnel") {
        return start_tunnel_route(std::move(start));
    }
    if (protocol == "quic") {
        return start_quic_relay_route(std::move(start));
    }
    return start_ws_relay_route(std::move(start));
}

}  // namespace

runtime::Task<std::expected<void, Error>> start_connection(webview::AppHandlePtr app,
                                                           std::shared_ptr<AppState> state,
                                                           std::string symbol) {
    auto serialised = co_await state->connect_lock.lock();
    co_await stop_streams(*state);
    co_await reset_connection_values(*state, symbol);
    ConnectionSettings settings = co_await load(state->settings);
    runtime::StopReceiver stop = co_await new_stop_signal(*state);
    const bool luld_enabled = co_await load(state->luld_enabled);
    RouteStart start{std::move(app),      std::move(state), std::move(symbol),
                     std::move(settings), std::move(stop),  luld_enabled};
    co_return co_await start_route(std::move(start));
}

runtime::Task<void> auto_connect_task(webview::AppHandlePtr app, std::shared_ptr<AppState> state,
                                      std::string symbol) {
    const auto started =
        co_await start_connection(std::move(app), std::move(state), std::move(symbol));
    if (!started) {
        log::error(log::kGui, "Auto-connect failed: {}", started.error().text);
    }
}

}  // namespace orderlens
