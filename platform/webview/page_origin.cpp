// The origin is compared as a prefix up to the path's "/", so "orderlens://localhost.evil/"
// and "orderlens://localhost:81/" are other origins.
#include "platform/webview/page_origin.hpp"

#include <fmt/format.h>

namespace orderlens::webview {
namespace {

std::string origin_prefix() {
    return fmt::format("{}://{}/", kPageScheme, kPageHost);
}

}  // namespace

std::string page_uri(std::string_view path) {
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    return origin_prefix() + std::string(path);
}

bool is_own_page(std::string_view uri) {
    return uri.starts_with(origin_prefix());
}

}  // namespace orderlens::webview
