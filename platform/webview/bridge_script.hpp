// The script the shell injects at the start of each of its pages: it defines __SHELL__
// (core.invoke, event.listen) and the hook through which the shell delivers events and settles
// invocations.
#pragma once

#include <string>
#include <string_view>

namespace orderlens::webview {

// The script message handler the page posts invocations to.
inline constexpr std::string_view kBridgeHandlerName = "orderlens_shell";

// The body that hands the page what waited for it: `items`, a JSON array in order, each an
// event ({event, payload}) or an answer ({page, id, ok, text}); passed as a value, never as
// code.
inline constexpr std::string_view kDeliverCall = "window.__SHELL_BRIDGE__.deliver(items);";

// 32 random hexadecimal digits. Only the injected script knows it, so a message without it
// did not come from one of the shell's own pages.
std::string new_bridge_token();

std::string bridge_script(std::string_view token);

}  // namespace orderlens::webview
