// The version text of this build, "0.9.277 (<eight hex digits of the source revision>)", and
// the two titles of the main window built from it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "source_revision.hpp"

namespace orderlens {

inline constexpr std::string_view kBuildVersion = "0.9.277";
inline constexpr std::string_view kMainWindowLabel = "main";

namespace detail {
inline constexpr std::size_t kVersionTextLength = kBuildVersion.size() + 11;  // " (" 8 ")"

inline constexpr auto kVersionTextChars = [] {
    std::array<char, kVersionTextLength> text{};
    std::size_t at = 0;
    for (char c : kBuildVersion) {
        text[at++] = c;
    }
    text[at++] = ' ';
    text[at++] = '(';
    for (std::size_t i = 0; i < 8; ++i) {
        text[at++] = kSourceRevision[i];
    }
    text[at++] = ')';
    return text;
}();
}  // namespace detail

inline constexpr std::string_view kVersionText{detail::kVersionTextChars.data(),
                                               detail::kVersionTextChars.size()};

// The title while a connection runs: "<symbol> — Vorel v<version>".
inline std::string running_window_title(std::string_view symbol) {
    std::string title(symbol);
    title += " \u2014 Vorel v";
    title += kVersionText;
    return title;
}

// The title while no connection runs: "Vorel v<version>".
inline std::string idle_window_title() {
    return "Vorel v" + std::string(kVersionText);
}

}  // namespace orderlens
