// Directive-level editing of a policy: split on ";", find the directive by name, rejoin.
#include "platform/webview/content_security_policy.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace orderlens::webview {
namespace {

// Empty or all-whitespace text gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\r\f");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\n\r\f") - first + 1);
}

std::string directive_name(std::string_view directive) {
    // The name runs to the first whitespace and is lowercased, so "Script-Src 'self'" is found as
    // "script-src".
    std::string name(directive.substr(0, directive.find_first_of(" \t\n\r\f")));
    std::ranges::transform(name, name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

// The directive's sources with the hashes after them; 'none' goes, since it cannot stand
// beside other sources.
std::string with_hashes(std::string_view name, std::string_view directive,
                        std::span<const std::string> hashes) {
    std::string out(name);
    // The first name.size() characters are skipped as the name, so callers pass directive text
    // that starts with a name of that length. The min covers a text shorter than the name.
    std::string_view rest = trim(directive.substr(std::min(directive.size(), name.size())));
    while (!rest.empty()) {
        const std::string_view source = rest.substr(0, rest.find_first_of(" \t\n\r\f"));
        if (source != "'none'") {
            out += ' ';
            out += source;
        }
        rest = trim(rest.substr(source.size()));
    }
    for (const std::string& hash : hashes) {
        out += ' ';
        out += hash;
    }
    return out;
}

}  // namespace

std::string complete_policy(std::string_view policy, std::span<const std::string> script_hashes) {
    std::vector<std::string> directives;
    std::size_t script_src = std::string::npos;
    std::size_t default_src = std::string::npos;
    // A trailing ";" or a ";;" gives empty pieces, which are skipped. Only the first script-src
    // and the first default-src are recorded; later duplicates are kept unchanged.
    for (std::size_t start = 0; start <= policy.size();) {
        const std::size_t end = std::min(policy.find(';', start), policy.size());
        const std::string_view directive = trim(policy.substr(start, end - start));
        start = end + 1;
        if (directive.empty()) {
            continue;
        }
        const std::string name = directive_name(directive);
        if (name == "script-src" && script_src == std::string::npos) {
            script_src = directives.size();
        } else if (name == "default-src" && default_src == std::string::npos) {
            default_src = directives.size();
        }
        directives.emplace_back(directive);
    }
    if (script_hashes.empty() ||
        (script_src == std::string::npos && default_src == std::string::npos)) {
        // Returns the original text, not a re-joined one.
        return std::string(policy);
    }
    if (script_src != std::string::npos) {
        directives[script_src] = with_hashes("script-src", directives[script_src], script_hashes);
    } else {
        // The default-src sources, after its name, are prefixed with "script-src" and appended as
        // the new last directive: "default-src 'self'; img-src *" with hash H becomes "default-src
        // 'self'; img-src *; script-src 'self' H;".
        std::string_view sources = directives[default_src];
        sources.remove_prefix(std::string_view("default-src").size());
        directives.push_back(
            with_hashes("script-src", "script-src" + std::string(sources), script_hashes));
    }
    std::string out;
    for (const std::string& directive : directives) {
        out += directive;
        out += "; ";
    }
    // Drops the final space and leaves a trailing ";": "script-src 'none'" with hash H gives
    // "script-src H;".
    out.pop_back();
    return out;
}

}  // namespace orderlens::webview
