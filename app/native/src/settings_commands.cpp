#include "app/native/src/settings_commands.hpp"

#include "app/native/src/settings.hpp"
#include "app/native/src/start_connection.hpp"
#include "platform/secret_store/api_key_store.hpp"

namespace orderlens::commands {

runtime::Task<SettingsPayload> get_settings(AppState& state) {
    const ConnectionSettings settings = co_await load(state.settings);
    co_return SettingsPayload{settings.remote,          settings.api_key.value_or(""),
                              settings.protocol,        settings.quic_url,
                              settings.tunnel_quic_url, settings.tunnel_ibkr_host};
}

runtime::Task<Outcome> save_settings(webview::AppHandlePtr app, std::shared_ptr<AppState> state,
                                     SettingsArguments arguments) {
    std::optional<std::string> key;
    if (!arguments.api_key.empty()) {
        key = arguments.api_key;
    }
    // Built before the co_await: g++ 12 destroys a braced temporary inside a co_await
    // expression twice.
    ConnectionSettings in_force{arguments.remote,           arguments.protocol,
                                arguments.quic_url,         arguments.tunnel_quic_url,
                                arguments.tunnel_ibkr_host, key};
    co_await store(state->settings, std::move(in_force));

    // One settings-file update: load (moving a key still in the file), keep the key in the
    // store, then write the file with the new values and without a key.
    const auto written = update_settings_file([&](SavedSettings& saved) {
        if (key) {
            (void)store_api_key(*key);
        } else {
            delete_api_key();
        }
        saved.remote = arguments.remote;
        saved.protocol = arguments.protocol;
        saved.quic_url = arguments.quic_url;
        saved.tunnel_quic_url = arguments.tunnel_quic_url;
        saved.tunnel_ibkr_host = arguments.tunnel_ibkr_host;
        saved.api_key.reset();
    });
    if (!written) {
        co_return std::unexpected(written.error().text);
    }

    auto symbol = co_await load(state->symbol);
    if (!symbol) {
        co_return Outcome{};
    }
    const bool connected = co_await load(state->connected);
    if (!connected) {
        co_return Outcome{};
    }
    co_return from_start(co_await start_connection(std::move(app), state, std::move(*symbol)));
}

}  // namespace orderlens::commands
