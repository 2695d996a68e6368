// The window program's application context: Vorel's identity, its one window "main", the
// content security policy and the 16 x 16 window icon, around the page assets.
#pragma once

#include <expected>

#include "platform/runtime/error.hpp"
#include "platform/webview/app_context.hpp"

namespace orderlens {

// Uses only constant values besides the assets; a failure is a programming error, which the
// start-up turns into status 101 (see webview::generate_context).
std::expected<webview::AppContext, Error> build_app_context(webview::PageAssets assets);

}  // namespace orderlens
