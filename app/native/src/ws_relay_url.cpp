/*
 * Builds the relay URL by splicing an api_key query parameter in ahead of any fragment, encoding
 * the key byte by byte with only the unreserved set kept literal.
 */
#include "app/native/src/ws_relay_url.hpp"

#include <algorithm>

namespace orderlens {
namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode_query_value(std::string_view value) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            // The high four bits pick the first digit and the low four the second: a space, byte
            // 0x20, becomes "%20".
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string ws_relay_url(std::string_view remote, const std::optional<std::string>& api_key) {
    if (!api_key) {
        return std::string(remote);
    }
    // The query ends where a fragment begins: text after the first "#" is never sent, and a
    // "?" in it opens no query.
    const std::size_t fragment = std::min(remote.find('#'), remote.size());
    const std::string_view before = remote.substr(0, fragment);
    std::string url(before);
    url += before.find('?') == std::string_view::npos ? '?' : '&';
    url += "api_key=";
    url += percent_encode_query_value(*api_key);
    url += remote.substr(fragment);
    return url;
}

}  // namespace orderlens
