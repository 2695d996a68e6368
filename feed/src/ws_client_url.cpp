/*
 * Turns the relay URL into the pieces the link needs and produces a loggable form without the API
 * key. parse_relay_url uses Boost.URL, keeps the path and query still encoded, and takes the
 * default port from the scheme. without_api_key edits the parameters of the parsed URL, and falls
 * back to the plain text scan in strip_key_text when the text is not a URI reference.
 */
#include "feed/src/ws_client_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace orderlens::ws_client {
namespace {

constexpr std::string_view kKeyParameter = "api_key";

// For text that is no URL: drops every "api_key=..." that starts a query parameter.
std::string strip_key_text(std::string_view url) {
    // Scans from at and copies each span that is kept into out.
    std::string out;
    std::size_t at = 0;
    while (at < url.size()) {
        const std::size_t found = url.find("api_key=", at);
        if (found == std::string_view::npos) {
            break;
        }
        // A match not preceded by "?" or "&" sits inside some other name or value, as in
        // "x_api_key=". It is copied up to and including its first character, and the scan resumes
        // one character past it.
        if (found == 0 || (url[found - 1] != '?' && url[found - 1] != '&')) {
            out.append(url.substr(at, found + 1 - at));
            at = found + 1;
            continue;
        }
        std::size_t end = url.find_first_of("&#", found);
        end = end == std::string_view::npos ? url.size() : end;
        out.append(url.substr(at, found - at));
        if (end < url.size() && url[end] == '&') {
            at = end + 1;
        } else {
            // Example: for "h?a=1&api_key=k" this copies "h?a=1&", then drops the "&", leaving
            // "h?a=1".
            out.pop_back();  // the query's last parameter: its "?" or "&" goes too
            at = end;
        }
    }
    out.append(url.substr(std::min(at, url.size())));
    // Trims separators left dangling, e.g. "h?api_key=k&" leaves "h?", which becomes "h".
    while (!out.empty() && (out.back() == '&' || out.back() == '?')) {
        out.pop_back();
    }
    return out;
}

}  // namespace

std::expected<RelayAddress, Error> parse_relay_url(std::string_view text) {
    const auto parsed = boost::urls::parse_uri(text);
    if (!parsed) {
        return std::unexpected(Error("Invalid relay URL: " + parsed.error().message()));
    }
    const auto& url = *parsed;
    RelayAddress out;
    if (url.scheme_id() == boost::urls::scheme::wss) {
        out.tls = true;
    } else if (url.scheme_id() != boost::urls::scheme::ws) {
        return std::unexpected(Error("Invalid relay URL: the scheme must be ws or wss"));
    }
    out.host = url.host_address();
    if (out.host.empty()) {
        return std::unexpected(Error("Invalid relay URL: no host"));
    }
    out.host_is_address = url.host_type() == boost::urls::host_type::ipv4 ||
                          url.host_type() == boost::urls::host_type::ipv6;
    // has_port is also true for "host:", so an empty port falls back to the scheme's default.
    if (url.has_port() && !url.port().empty()) {
        if (url.port_number() == 0) {
            return std::unexpected(Error("Invalid relay URL: bad port"));
        }
        out.port = std::to_string(url.port_number());
    } else {
        out.port = out.tls ? "443" : "80";
    }
    out.host_header = url.encoded_host_and_port();
    if (out.host_header.back() == ':') {
        out.host_header.pop_back();  // "host:" with an empty port
    }
    out.target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
    if (url.has_query()) {
        out.target += "?";
        out.target += url.encoded_query();
    }
    return out;
}

std::string without_api_key(std::string_view text) {
    const auto parsed = boost::urls::parse_uri_reference(text);
    if (!parsed) {
        return strip_key_text(text);
    }
    boost::urls::url url(*parsed);
    if (url.params().erase(kKeyParameter) > 0 && url.params().empty()) {
        url.remove_query();
    }
    return std::string(url.buffer());
}

}  // namespace orderlens::ws_client
