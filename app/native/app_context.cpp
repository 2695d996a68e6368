// Vorel's window configuration: identity, the one window "main", the page policy and icons.
#include "app/native/app_context.hpp"

#include <chrono>
#include <utility>

#include "app/native/icons/icon_design.hpp"
#include "app/native/src/page_events.hpp"

namespace orderlens {
namespace {

constexpr std::string_view kConfigVersion = "0.9.0";

constexpr std::chrono::milliseconds kPageDeliveryInterval{100};

webview::WindowConfig main_window() {
    webview::WindowConfig window;
    window.label = "main";
    window.page = "index.html";
    window.title = "Vorel";
    window.width = 760;
    window.height = 450;
    window.min_width = 500;
    window.min_height = 300;
    return window;
}

}  // namespace

std::expected<webview::AppContext, Error> build_app_context(webview::PageAssets assets) {
    auto version = webview::parse_semantic_version(kConfigVersion);
    if (!version) {
        return std::unexpected(version.error());
    }
    webview::AppContext context;
    context.product_name = "Vorel";
    context.version = std::string(kConfigVersion);
    context.identifier = "com.brantelle.orderlens";
    context.package = {"Vorel", std::move(*version), {}, "", "orderlens-gui"};
    context.page_folder = "../src";
    context.global_script_api = true;
    context.windows = {main_window()};
    context.content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline';";
    context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/256x256.png",
                            "icons/icon.ico"};
    context.default_icon = {16, icons::kWindowIcon16};
    context.assets = std::move(assets);
    // Each of these replaces what the page shows of the one before, except trades: the page
    // keeps the newest rows of the time and sales, and the trade before them sets the first
    // one's direction.
    // The ladder changes ten times a second at most; trades in between go along with the next
    // delivery, so the page draws a few times a second whatever the feed's rate.
    context.page_delivery_interval = kPageDeliveryInterval;
    context.pending_event_limits = {
        {std::string(kDepthUpdateEvent), 1},
        {std::string(kDepthStatusEvent), 1},
        {std::string(kLuldUpdateEvent), 1},
        {std::string(kTradeUpdateEvent), kTimeAndSalesRows + 1},
    };
    return context;
}

}  // namespace orderlens
