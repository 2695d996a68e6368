// Reading the semantic version of the application's identity.
#include "platform/webview/app_context.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

namespace orderlens::webview {
namespace {

// True when the text is one or more dot-separated identifiers, each non-empty and made only of
// ASCII letters, digits and '-': "rc.1" and "x-y" pass, while "rc..1", ".rc" and "rc." fail.
bool is_identifier_text(std::string_view part) {
    if (part.empty()) {
        return false;
    }
    // The bound includes part.size() so that a trailing '.' leaves start at the end, giving an
    // empty last identifier that fails. After the last identifier, start becomes size + 1 and the
    // loop ends.
    for (std::size_t start = 0; start <= part.size();) {
        const std::size_t end = std::min(part.find('.', start), part.size());
        const std::string_view identifier = part.substr(start, end - start);
        if (identifier.empty() ||
            identifier.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"
                                         "ABCDEFGHIJKLMNOPQRSTUVWXYZ-") != std::string_view::npos) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// The value must be an unsigned decimal that fills the whole text. from_chars rejects signs and
// values beyond 64 bits, and the end check rejects trailing text such as "3.4". "0" passes but
// "07" fails.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
        (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::expected<SemanticVersion, Error> parse_semantic_version(std::string_view text) {
    const auto invalid = [&] {
        return std::unexpected(Error(fmt::format("invalid semantic version \"{}\"", text)));
    };
    SemanticVersion version;
    std::string_view core = text;
    // The build part is cut at the first '+' before the pre-release is looked for, because '-' may
    // appear inside build identifiers: "1.2.3-rc+b-2" gives build "b-2" and then pre-release "rc".
    if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        version.build = core.substr(plus + 1);
        core = core.substr(0, plus);
        if (!is_identifier_text(version.build)) {
            return invalid();
        }
    }
    if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = core.substr(dash + 1);
        core = core.substr(0, dash);
        if (!is_identifier_text(version.pre_release)) {
            return invalid();
        }
    }
    std::uint64_t* const parts[] = {&version.major, &version.minor, &version.patch};
    for (std::uint64_t* part : parts) {
        const std::size_t dot = part == &version.patch ? core.size() : core.find('.');
        const auto value =
            dot == std::string_view::npos ? std::nullopt : number(core.substr(0, dot));
        if (!value) {
            return invalid();
        }
        *part = *value;
        core.remove_prefix(std::min(dot + 1, core.size()));
    }
    return version;
}

}  // namespace orderlens::webview
