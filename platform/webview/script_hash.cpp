// SHA-256 through GLib; a small scanner for the script elements of our own pages.
#include "platform/webview/script_hash.hpp"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace orderlens::webview {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view prefix) {
    // Subtracting min(at, size) keeps the remaining length from underflowing when at is past the
    // end.
    if (text.size() - std::min(at, text.size()) < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Only the text side is lowered, so a prefix must be passed in lowercase to match.
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
    // The bound stops before the needle could run past the end; each position is tried in turn.
    for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
        if (starts_with_ignoring_case(text, at, needle)) {
            return at;
        }
    }
    return std::string_view::npos;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

struct OpeningTag {
    std::size_t end;  // just past the ">"
    bool has_src;
};

// Reads the attributes of a tag whose name ends at `at`, honouring quoted values.
std::expected<OpeningTag, Error> read_opening_tag(std::string_view html, std::size_t at) {
    bool has_src = false;
    while (at < html.size()) {
        const char c = html[at];
        // A '>' ends the tag only here, outside a value: quoted values are skipped whole below, so
        // in data-x="a>b" the inner '>' is passed over.
        if (c == '>') {
            return OpeningTag{at + 1, has_src};
        }
        // Spaces and slashes between attributes are skipped, so a "/>" ending does not end the
        // element here.
        if (is_space(c) || c == '/') {
            ++at;
            continue;
        }
        const std::size_t name_start = at;
        // An attribute name runs until a space, '=', '>' or '/'.
        while (at < html.size() && !is_space(html[at]) && html[at] != '=' && html[at] != '>' &&
               html[at] != '/') {
            ++at;
        }
        std::string name(html.substr(name_start, at - name_start));
        std::ranges::transform(name, name.begin(), [](unsigned char ch) {
            return static_cast<char>(std::tolower(ch));
        });
        // Names are compared in lowercase, so SRC counts; the value is not looked at, so src=""
        // still marks the script as external.
        has_src = has_src || name == "src";
        while (at < html.size() && is_space(html[at])) {
            ++at;
        }
        if (at < html.size() && html[at] == '=') {
            ++at;
            while (at < html.size() && is_space(html[at])) {
                ++at;
            }
            if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
                // A quoted value runs to the next quote of the same kind; with none, the loop
                // breaks into the error below.
                const std::size_t close = html.find(html[at], at + 1);
                if (close == std::string_view::npos) {
                    break;
                }
                at = close + 1;
            } else {
                // An unquoted value ends at a space or '>'.
                while (at < html.size() && !is_space(html[at]) && html[at] != '>') {
                    ++at;
                }
            }
        }
    }
    // Reached when the text ends inside the tag or inside an open quote.
    return std::unexpected(Error("a script tag is not closed"));
}

}  // namespace

std::string with_lf_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a CR directly before an LF is dropped, in one pass: "a\r\r\nb" keeps its first CR
        // and gives "a\r\nb".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string script_hash(std::string_view script) {
    const std::unique_ptr<GChecksum, decltype(&g_checksum_free)> checksum(
        g_checksum_new(G_CHECKSUM_SHA256), &g_checksum_free);
    g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(script.data()),
                      static_cast<gssize>(script.size()));
    // A SHA-256 digest is 32 bytes; digest_size goes in as the buffer size and comes back as the
    // length written.
    guint8 digest[32];
    gsize digest_size = sizeof digest;
    g_checksum_get_digest(checksum.get(), digest, &digest_size);
    const std::unique_ptr<gchar, decltype(&g_free)> base64(g_base64_encode(digest, digest_size),
                                                           &g_free);
    // Quoted as a content security policy source expression expects.
    return "'sha256-" + std::string(base64.get()) + "'";
}

std::expected<std::vector<std::string_view>, Error> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    std::size_t at = 0;
    while ((at = html.find('<', at)) != std::string_view::npos) {
        // A comment is skipped whole, so script tags inside it don't count; an unclosed comment
        // ends the scan with the scripts found so far.
        if (html.substr(at, 4) == "<!--") {
            const std::size_t end = html.find("-->", at + 4);
            if (end == std::string_view::npos) {
                break;
            }
            at = end + 3;
            continue;
        }
        // 7 is the length of "<script".
        const std::size_t name_end = at + 7;
        // The name must end right after "<script", so "<scripts>" is passed over. At the very end
        // of the text the check lets it through, and read_opening_tag then fails.
        if (!starts_with_ignoring_case(html, at, "<script") ||
            (name_end < html.size() && !is_space(html[name_end]) && html[name_end] != '>' &&
             html[name_end] != '/')) {
            ++at;
            continue;
        }
        const auto tag = read_opening_tag(html, name_end);
        if (!tag) {
            return std::unexpected(tag.error());
        }
        // The content is raw text up to the first "</script" in any case, even one inside a string
        // of the script.
        const std::size_t close = find_ignoring_case(html, "</script", tag->end);
        if (close == std::string_view::npos) {
            return std::unexpected(Error("a script element is not closed"));
        }
        if (!tag->has_src) {
            // The views point into html and stay valid only while the caller's text does.
            scripts.push_back(html.substr(tag->end, close - tag->end));
        }
        // 8 is the length of "</script"; the rest of the closing tag is scanned as ordinary text.
        at = close + 8;
    }
    return scripts;
}

}  // namespace orderlens::webview
