/*
 * Builds this run's configuration from the command line, the settings file and the credential
 * store, then turns it into the shared application state. When a symbol is configured, it also
 * starts the first connection. prepare_startup must come first: it yields the StartupConfig that
 * setup_app takes by value. The state that setup_app registers is the same shared pointer the
 * automatic connection receives, so the commands see that connection's values.
 */
#include "app/native/src/startup.hpp"

#include <utility>

#include "app/native/src/commands_symbol.hpp"
#include "app/native/src/settings.hpp"
#include "app/native/src/start_connection.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/task.hpp"
#include "platform/secret_store/api_key_store.hpp"

namespace orderlens {

StartupConfig merge_startup_config(const Args& options, const SavedSettings& saved,
                                   std::optional<std::string> stored_key) {
    StartupConfig config;
    config.settings.remote = saved.remote.value_or(options.remote);
    config.settings.protocol = saved.protocol.value_or(options.protocol);
    config.settings.quic_url = saved.quic_url.value_or(options.quic_url);
    config.settings.tunnel_quic_url = saved.tunnel_quic_url.value_or(options.tunnel_quic_url);
    config.settings.tunnel_ibkr_host = saved.tunnel_ibkr_host.value_or("");
    // Any stored key, an empty text too, replaces the option; without one, options.api_key is used
    // as it stands.
    config.settings.api_key = stored_key ? std::move(stored_key) : options.api_key;
    config.symbol = options.symbol;
    config.depth = saved.depth.value_or(options.depth);
    config.ibkr_rows = options.ibkr_rows;
    config.luld_enabled = options.luld_enabled;
    return config;
}

std::variant<StartupConfig, StartupExit> prepare_startup(std::span<const std::string> arguments) {
    auto parsed = parse_args(arguments);
    // An Invalid stop falls through to the defaults below; any other stop's text becomes the
    // output printed on exit.
    if (!parsed && parsed.error().kind != ArgsStop::Kind::Invalid) {
        return StartupExit{std::move(parsed.error().text)};
    }
    const Args options = parsed ? std::move(*parsed) : args_default();
    const SavedSettings saved = load_settings();
    // Read after load_settings, which moves a key found in the file into the credential store, so
    // a key moved just now is the one read here.
    StartupConfig config = merge_startup_config(options, saved, read_api_key());
    log::info(log::kGui, "Starting Orderlens (WebKitGTK)");
    return config;
}

std::optional<std::string> auto_connect_symbol(const StartupConfig& config) {
    if (!config.symbol) {
        return std::nullopt;
    }
    std::string symbol = normalize_symbol(*config.symbol);
    // A symbol of spaces only, such as "  ", normalises to "" and starts no connection.
    if (symbol.empty()) {
        return std::nullopt;
    }
    return symbol;
}

void setup_app(webview::AppHandlePtr app, ManagedState& managed, StartupConfig config) {
    auto state = std::make_shared<AppState>(std::move(config.settings), config.depth,
                                            config.ibkr_rows, config.luld_enabled);
    managed.manage(state);
    if (auto symbol = auto_connect_symbol(config)) {
        // The task gets the same state that managed now holds.
        runtime::spawn(auto_connect_task(std::move(app), std::move(state), std::move(*symbol)));
    }
}

}  // namespace orderlens
