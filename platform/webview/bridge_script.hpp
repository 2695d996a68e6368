// The script the shell injects at the start of each of its pages: it defines __SHELL__
// (core.invoke, event.listen) and the hooks through which the shell settles invocations and
// delivers events.
#pragma once

#include <string>
#include <string_view>

namespace orderlens::webview {

// The script message handler the page posts invocations to.
inline constexpr std::string_view kBridgeHandlerName = "orderlens_shell";

// Bodies for calling into the page; their arguments are passed as values, never as code.
inline constexpr std::string_view kSettleCall =
    "window.__SHELL_BRIDGE__.settle(page, id, ok, text);";
inline constexpr std::string_view kDispatchCall =
    "window.__SHELL_BRIDGE__.dispatch(event, payload);";

// 32 random hexadecimal digits. Only the injected script knows it, so a message without it
// did not come from one of the shell's own pages.
std::string new_bridge_token();

std::string bridge_script(std::string_view token);

}  // namespace orderlens::webview
