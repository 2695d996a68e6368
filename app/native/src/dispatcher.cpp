/*
 * Turns a page command name into a Command through a fixed table, answers "get_version" on the
 * spot, and hands every other known command to a task of its own. invoke_handler checks the name
 * first and the shared state second. Only then does command_task take the invocation. It decodes
 * the arguments, runs the matching case of run_command and either resolves with JSON text or
 * rejects with the error text. Commands whose body reports only success or failure resolve with
 * the JSON literal null.
 */
#include "app/native/src/dispatcher.hpp"

#include <array>
#include <exception>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/native/src/commands.hpp"
#include "app/native/src/dispatcher_arguments.hpp"
#include "app/native/src/json_writer.hpp"
#include "app/native/src/settings_commands.hpp"
#include "app/native/src/version.hpp"
#include "platform/runtime/task.hpp"

namespace orderlens {
namespace {

// One value per name in kCommands; run_command's switch has a case for each.
enum class Command {
    Connect,
    Disconnect,
    SetDepth,
    SetStatsVisible,
    SetAlwaysOnTop,
    SetLuldEnabled,
    GetState,
    GetSettings,
    SaveSettings,
    CloseWindow,
    GetVersion,
};

// Looked up by a linear scan with byte-for-byte comparison, so "Connect" or "connect " is an
// unknown command.
constexpr std::array<std::pair<std::string_view, Command>, 11> kCommands{{
    {"connect", Command::Connect},
    {"disconnect", Command::Disconnect},
    {"set_depth", Command::SetDepth},
    {"set_stats_visible", Command::SetStatsVisible},
    {"set_always_on_top", Command::SetAlwaysOnTop},
    {"set_luld_enabled", Command::SetLuldEnabled},
    {"get_state", Command::GetState},
    {"get_settings", Command::GetSettings},
    {"save_settings", Command::SaveSettings},
    {"close_window", Command::CloseWindow},
    {"get_version", Command::GetVersion},
}};

// An empty result makes invoke_handler return false, leaving the invocation unanswered.
std::optional<Command> find_command(std::string_view name) {
    for (const auto& [known, command] : kCommands) {
        if (known == name) {
            return command;
        }
    }
    return std::nullopt;
}

// The answer to the page: the result as JSON text, or the rejection text.
using Answer = std::expected<std::string, std::string>;

// A successful Outcome carries no value, so it becomes the JSON text null; a failed one passes its
// text on unchanged as the rejection.
Answer answer(const commands::Outcome& outcome) {
    if (!outcome) {
        return std::unexpected(outcome.error());
    }
    return "null";
}

// Each case decodes its keys in order, and the first failure is the answer, so the body never
// runs. For connect without "symbol", the page gets "command connect missing required key symbol"
// before "depth" is looked at. Bodies that keep the state get the shared_ptr; the others get the
// AppState by reference.
runtime::Task<Answer> run_command(Command command, const webview::Invocation& invocation,
                                  std::shared_ptr<AppState> state,
                                  const CommandArguments& arguments) {
    switch (command) {
        case Command::Connect: {
            auto symbol = arguments.text("symbol");
            if (!symbol) {
                co_return std::unexpected(symbol.error());
            }
            const auto depth = arguments.unsigned_integer("depth");
            if (!depth) {
                co_return std::unexpected(depth.error());
            }
            co_return answer(
                co_await commands::connect(invocation.app, state, std::move(*symbol), *depth));
        }
        // The result of disconnect is not inspected; this command always resolves with null.
        case Command::Disconnect:
            co_await commands::disconnect(invocation.app, state);
            co_return "null";
        case Command::SetDepth: {
            const auto depth = arguments.unsigned_integer("depth");
            if (!depth) {
                co_return std::unexpected(depth.error());
            }
            co_await commands::set_depth(*state, *depth);
            co_return "null";
        }
        case Command::SetStatsVisible: {
            const auto visible = arguments.boolean("visible");
            if (!visible) {
                co_return std::unexpected(visible.error());
            }
            co_await commands::set_stats_visible(*state, *visible);
            co_return "null";
        }
        case Command::SetAlwaysOnTop: {
            const auto enabled = arguments.boolean("enabled");
            if (!enabled) {
                co_return std::unexpected(enabled.error());
            }
            co_return answer(co_await commands::set_always_on_top(
                *invocation.app, invocation.window_label, *state, *enabled));
        }
        case Command::SetLuldEnabled: {
            const auto enabled = arguments.boolean("enabled");
            if (!enabled) {
                co_return std::unexpected(enabled.error());
            }
            co_return answer(co_await commands::set_luld_enabled(invocation.app, state, *enabled));
        }
        case Command::GetState:
            // These two bodies return values, which to_json serializes as the resolved text.
            co_return to_json(co_await commands::get_state(*state));
        case Command::GetSettings:
            co_return to_json(co_await commands::get_settings(*state));
        case Command::SaveSettings: {
            commands::SettingsArguments settings;
            // Each key is paired with the member it fills, and the keys are spelled as the page
            // sends them. The order decides which missing key is named: with both "remote" and
            // "apiKey" absent, the rejection names remote.
            for (auto [key, field] :
                 {std::pair{"remote", &commands::SettingsArguments::remote},
                  {"apiKey", &commands::SettingsArguments::api_key},
                  {"protocol", &commands::SettingsArguments::protocol},
                  {"quicUrl", &commands::SettingsArguments::quic_url},
                  {"tunnelQuicUrl", &commands::SettingsArguments::tunnel_quic_url},
                  {"tunnelIbkrHost", &commands::SettingsArguments::tunnel_ibkr_host}}) {
                auto text = arguments.text(key);
                if (!text) {
                    co_return std::unexpected(text.error());
                }
                // The member pointer selects the field of `settings` that this key fills.
                settings.*field = std::move(*text);
            }
            co_return answer(
                co_await commands::save_settings(invocation.app, state, std::move(settings)));
        }
        case Command::CloseWindow:
            // close_window is called without co_await, so its Outcome is ready at once.
            co_return answer(commands::close_window(*invocation.app, invocation.window_label));
        case Command::GetVersion:
            // Reaching here falls through to the final co_return, which would resolve with null.
            break;  // answered by the dispatcher itself
    }
    co_return "null";
}

// Takes the invocation by value, so it stays alive after invoke_handler returns. run_command only
// borrows it and the arguments for the whole co_await.
runtime::Task<void> command_task(Command command, webview::Invocation invocation,
                                 std::shared_ptr<AppState> state) {
    Answer outcome;
    try {
        // Built inside the try so that an exception while decoding is also turned into a
        // rejection.
        const CommandArguments arguments(invocation.command, invocation.arguments);
        outcome = co_await run_command(command, invocation, std::move(state), arguments);
    } catch (const std::exception& error) {
        // A fault in a body still answers the page rather than leaving its promise pending.
        outcome =
            std::unexpected(fmt::format("command {} failed: {}", invocation.command, error.what()));
    }
    // Exactly one of resolve and reject is called for each invocation that reaches a task.
    if (outcome) {
        invocation.resolve(std::move(*outcome));
    } else {
        invocation.reject(std::move(outcome.error()));
    }
}

}  // namespace

// The version check comes before the state check, so "get_version" is answered even before the
// state is registered. Every known name returns true: answered at once, rejected, or handed to a
// task.
bool invoke_handler(webview::Invocation& invocation, const ManagedState& managed) {
    const std::optional<Command> command = find_command(invocation.command);
    if (!command) {
        return false;
    }
    if (*command == Command::GetVersion) {
        std::string version;
        // The resolved value is JSON text, so the version is written as a quoted and escaped JSON
        // string.
        append_json_string(version, kVersionText);
        invocation.resolve(std::move(version));
        return true;
    }
    // Null until ManagedState::manage has run.
    std::shared_ptr<AppState> state = managed.get();
    if (!state) {
        invocation.reject("the application is still starting");
        return true;
    }
    // No join handle is kept. The invocation is moved into the task, so the caller's object is
    // moved-from after this returns true.
    runtime::spawn(command_task(*command, std::move(invocation), std::move(state)));
    return true;
}

}  // namespace orderlens
