// The constant description the shell builds the application from: identity, windows, content
// security policy, window icon and the page files compiled into the program.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/runtime/error.hpp"

namespace orderlens::webview {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // empty when there is none
    std::string build;        // empty when there is none

    bool operator==(const SemanticVersion&) const = default;
};

// MAJOR.MINOR.PATCH with optional "-pre.release" and "+build" parts, numbers without leading
// zeros.
std::expected<SemanticVersion, Error> parse_semantic_version(std::string_view text);

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::vector<std::string> authors;
    std::string description;
    std::string internal_name;  // the program's package name, also its X11 class
};

// One window the shell creates when its loop starts. Sizes are logical pixels.
struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";  // an entry of the page assets, without the leading "/"
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;  // 0: no minimum
    int min_height = 0;
    bool resizable = true;
    bool centred = false;
    bool always_on_top = false;
    bool zoom_hotkeys = false;  // Ctrl with +, - or 0 and Ctrl with the wheel change the zoom
};

// A square image, 8-bit RGBA, rows top to bottom.
struct WindowIcon {
    int size = 0;
    std::span<const std::uint8_t> rgba;  // size * size * 4 bytes
};

// One page file, compressed with brotli when the program was built.
struct PageAsset {
    std::string path;  // begins with "/"
    std::span<const std::uint8_t> compressed;
};

// The page files with the script hashes ("'sha256-<base64>'") the policy lists for them.
struct PageAssets {
    std::vector<PageAsset> files;
    std::vector<std::string> every_page_script_hashes;
    // For an HTML page (by its path): the hashes of its inline scripts.
    std::vector<std::pair<std::string, std::vector<std::string>>> page_script_hashes;
};

// Of the events of this name that wait for a page still busy with earlier ones, only the
// newest `keep` since the last waiting item of an unlimited kind are delivered. For events the
// page would replace before it shows them again (a whole new state, or rows pushed out).
struct PendingEventLimit {
    std::string event;
    std::size_t keep = 1;
};

struct AppContext {
    std::string product_name;
    std::string version;
    std::string identifier;
    PackageInfo package;
    std::string page_folder;  // where the page files came from, relative to the native program
    bool global_script_api = true;  // define __SHELL__ in every page of the program's windows
    std::vector<WindowConfig> windows;
    // Sent with every HTML page, its script sources completed by the page's hashes.
    std::string content_security_policy;
    std::vector<std::string> bundle_icons;  // packaging only
    WindowIcon default_icon;
    PageAssets assets;
    std::vector<PendingEventLimit> pending_event_limits;
    // The least time between two deliveries to a page, each of which the page draws once:
    // events arriving closer together go in one delivery. Zero: every turn of the main loop.
    std::chrono::milliseconds page_delivery_interval{0};
};

}  // namespace orderlens::webview
