// The error value of fallible operations: one top-level text, shown to users and in log
// lines, and optionally the text of the cause it wraps, kept for diagnostics only.
#pragma once

#include <string>
#include <utility>

namespace orderlens {

struct Error {
    std::string text;
    std::string cause;  // empty when the error wraps nothing

    Error() = default;
    explicit Error(std::string text) : text(std::move(text)) {}
    Error(std::string text, std::string cause) : text(std::move(text)), cause(std::move(cause)) {}

    // An error shown by its context alone, keeping what it wraps.
    static Error wrap(std::string context, const Error& inner) {
        return Error(std::move(context), inner.text);
    }

    bool operator==(const Error&) const = default;
};

}  // namespace orderlens
