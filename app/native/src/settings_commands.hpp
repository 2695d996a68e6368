// The bodies of the two commands behind the connection-settings dialog.
#pragma once

#include <memory>
#include <string>

#include "app/native/src/app_state.hpp"
#include "app/native/src/commands.hpp"
#include "app/native/src/page_payloads.hpp"
#include "platform/runtime/task.hpp"
#include "platform/webview/shell.hpp"

namespace orderlens::commands {

// The settings in force in this run, the API key in full ("" when there is none), so that the
// dialog can show it.
runtime::Task<SettingsPayload> get_settings(AppState& state);

// The dialog's six texts, taken as they are.
struct SettingsArguments {
    std::string remote;
    std::string api_key;  // empty: remove the stored key
    std::string protocol;
    std::string quic_url;
    std::string tunnel_quic_url;
    std::string tunnel_ibkr_host;
};

// Puts the values in force, keeps the key in the credential store (or removes it), writes the
// settings file without the key and restarts a running connection. Fails with the settings
// file's error (then nothing restarts) or the restart's.
runtime::Task<Outcome> save_settings(webview::AppHandlePtr app, std::shared_ptr<AppState> state,
                                     SettingsArguments arguments);

}  // namespace orderlens::commands
