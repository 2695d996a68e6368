// Start-up up to the window: the options, the saved settings and the stored API key merged
// into the configuration that the set-up step receives, and the set-up step itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "app/native/src/app_state.hpp"
#include "app/native/src/dispatcher.hpp"
#include "app/native/src/settings_format.hpp"
#include "feed/src/args.hpp"
#include "platform/webview/app_context.hpp"
#include "platform/webview/shell.hpp"

namespace orderlens {

struct StartupConfig {
    ConnectionSettings settings;
    std::optional<std::string> symbol;  // as typed; the set-up step trims and upper-cases it
    std::uint64_t depth = 10;
    std::int32_t ibkr_rows = 10;
    bool luld_enabled = false;

    bool operator==(const StartupConfig&) const = default;
};

// Saved values win wherever the record holds them, an empty text too; the tunnel's broker
// host comes from the record alone. A key read from the credential store wins over the
// --api-key option.
StartupConfig merge_startup_config(const Args& options, const SavedSettings& saved,
                                   std::optional<std::string> stored_key);

// Help or version was asked for: print this on standard output and end with status 0.
struct StartupExit {
    std::string output;
};

// The steps between installing the log writer and configuring the shell: reads the command
// line (any error but help and version gives every default, silently), then the settings file,
// then the credential store, and logs the start line. Help and version stop before any file or
// the store is touched.
std::variant<StartupConfig, StartupExit> prepare_startup(std::span<const std::string> arguments);

// The symbol the program connects to at start, if any: the configured one, trimmed and
// upper-cased, when something is left.
std::optional<std::string> auto_connect_symbol(const StartupConfig& config);

// The shell's set-up step: builds the shared state from the configuration, registers it where
// the commands find it, and starts the automatic connection.
void setup_app(webview::AppHandlePtr app, ManagedState& managed, StartupConfig config);

// The program: installs the log writer, prepares the configuration and hands the main thread
// to the window shell, whose event loop ends the process.
[[noreturn]] void run(int argc, char** argv);

// The same program with other page files, and with commands that go to commands_first before
// the viewer's own dispatcher, which takes those it leaves (for a benchmark that watches the
// page).
[[noreturn]] void run(int argc, char** argv, std::function<webview::PageAssets()> page_assets,
                      webview::InvokeHandler commands_first);

}  // namespace orderlens
