/*
 * Tests for ws_relay_url, which adds api_key=<percent-encoded key> to a relay URL's query, ahead
 * of any fragment. With no key, the URL is left unchanged.
 */
#include <gtest/gtest.h>

#include "app/native/src/ws_relay_url.hpp"

namespace orderlens {
namespace {

// Letters, digits and -_.~ pass through. Every other byte, including & = + # space / ? % and each
// UTF-8 byte, becomes upper-case %XX. An empty key still adds "api_key=".
TEST(WsRelayUrl, AppendsThePercentEncodedKey) {
    struct Case {
        const char* remote;
        std::optional<std::string> key;
        const char* url;
    };
    const std::vector<Case> cases = {
        {"wss://relay/api/ws/l2", std::nullopt, "wss://relay/api/ws/l2"},
        {"wss://relay/api/ws/l2", "abc-XYZ_0.9~", "wss://relay/api/ws/l2?api_key=abc-XYZ_0.9~"},
        {"wss://relay/api/ws/l2?region=us", "k", "wss://relay/api/ws/l2?region=us&api_key=k"},
        {"wss://relay/a?b/c", "k", "wss://relay/a?b/c&api_key=k"},
        {"wss://relay/l2", "", "wss://relay/l2?api_key="},
        {"wss://relay/l2", "a&b=c+d#e f", "wss://relay/l2?api_key=a%26b%3Dc%2Bd%23e%20f"},
        {"wss://relay/l2", "/?%\xc3\xa9", "wss://relay/l2?api_key=%2F%3F%25%C3%A9"},
        {"", "k", "?api_key=k"},
        // The parameter goes into the query, before any fragment; a "?" in the fragment is no
        // query.
        {"ws://127.0.0.1:1/api/ws/l2#frag", "K", "ws://127.0.0.1:1/api/ws/l2?api_key=K#frag"},
        {"ws://h/p?a=1#f?x", "K", "ws://h/p?a=1&api_key=K#f?x"},
        {"ws://h/p#f?x", "K", "ws://h/p?api_key=K#f?x"},
        {"ws://h/p?#f", "K", "ws://h/p?&api_key=K#f"},
        {"ws://h/p#", "K", "ws://h/p?api_key=K#"},
        {"ws://h/p#a#b", "K", "ws://h/p?api_key=K#a#b"},
        {"#f", "k", "?api_key=k#f"},
        {"wss://relay/l2#frag", std::nullopt, "wss://relay/l2#frag"},
    };
    for (const auto& c : cases) {
        // Streams the input URL so a failure names the case.
        EXPECT_EQ(ws_relay_url(c.remote, c.key), c.url) << c.remote;
    }
}

}  // namespace
}  // namespace orderlens
