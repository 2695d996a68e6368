// Where the shell serves the program's own pages: its URI scheme on one host.
#pragma once

#include <string>
#include <string_view>

namespace orderlens::webview {

inline constexpr std::string_view kPageScheme = "orderlens";
inline constexpr std::string_view kPageHost = "localhost";

// "orderlens://localhost/" + path (without its leading "/").
std::string page_uri(std::string_view path);

// True for a URI at the program's own origin.
bool is_own_page(std::string_view uri);

}  // namespace orderlens::webview
