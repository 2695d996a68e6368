/*
 * Tests the frame helpers: the handshake accept key, the headers of server frames, and the client
 * frame reader, both on well-formed frames fed one byte at a time and on frames no client may
 * send. client_frame builds client frames by hand, so the reader is checked against bytes it did
 * not produce itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/relay-sim/tests/hex.hpp"
#include "tools/relay-sim/ws_frames.hpp"

namespace orderlens::relay_sim {
namespace {

// A client frame as a client writes it: masked with the given key.
std::vector<std::uint8_t> client_frame(std::uint8_t first, const std::string& payload,
                                       bool masked = true) {
    // `first` is the whole first byte, FIN bit and opcode together, so tests can build fragments
    // and bad flags. Payloads under 126 bytes put their length in the second byte; longer ones use
    // the 126 marker and a 16-bit big-endian length, which covers every payload these tests build.
    std::vector<std::uint8_t> out{first};
    const std::uint8_t mask_bit = masked ? 0x80 : 0x00;
    if (payload.size() < 126) {
        out.push_back(static_cast<std::uint8_t>(mask_bit | payload.size()));
    } else {
        out.push_back(mask_bit | 126);
        out.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(payload.size()));
    }
    // A fixed key keeps the frames repeatable; each payload byte is XORed with key byte i % 4, and
    // with 0 when unmasked.
    const std::uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    if (masked) {
        out.insert(out.end(), key, key + 4);
    }
    for (std::size_t i = 0; i < payload.size(); ++i) {
        out.push_back(static_cast<std::uint8_t>(payload[i]) ^ (masked ? key[i % 4] : 0));
    }
    return out;
}

// Checks one known key and answer pair that the WebSocket protocol publishes as its example.
TEST(WsFrames, AcceptKeyOfTheProtocolsExample) {
    EXPECT_EQ(websocket_accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsFrames, ServerFramesAreFinalUnmaskedWithTheShortestLength) {
    // Each header is FIN plus the binary opcode, then the length: up to 125 fits the second byte,
    // 126 and 65535 take the 126 marker and two bytes, 65536 needs the 127 marker and eight bytes.
    // No mask bit and no key, so a frame's size is its header plus its payload.
    const std::pair<std::size_t, std::string> cases[] = {
        {0, "8200"},
        {125, "827d"},
        {126, "827e007e"},
        {65535, "827effff"},
        {65536, "827f0000000000010000"},
    };
    for (const auto& [size, header] : cases) {
        std::vector<std::uint8_t> out;
        append_frame(out, Opcode::Binary, std::vector<std::uint8_t>(size, 0xab));
        EXPECT_EQ(hex(out).substr(0, header.size()), header) << size;
        EXPECT_EQ(out.size(), header.size() / 2 + size) << size;
    }
    std::vector<std::uint8_t> out;
    // Frames appended to one buffer follow one another directly; the close payload is a raw
    // two-byte code.
    append_frame(out, Opcode::Close, std::string_view("\x03\xe8", 2));
    append_frame(out, Opcode::Text, "hi");
    EXPECT_EQ(hex(out), "880203e881026869");
}

TEST(WsFrames, ReaderJoinsFragmentsAndPassesControlFramesBetweenThem) {
    std::vector<std::uint8_t> bytes;
    // A text fragment without FIN, a ping between the fragments, then the final continuation: the
    // ping comes out first and the fragments join into "hello". The 300-byte binary uses the
    // 16-bit length.
    for (const auto& frame :
         {client_frame(0x01, "hel"), client_frame(0x89, "p"), client_frame(0x80, "lo"),
          client_frame(0x82, std::string(300, 'x')), client_frame(0x88, "")}) {
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    ClientFrameReader reader;
    std::vector<ClientFrame> got;
    // Single bytes force the reader to keep partial headers, keys and payloads across feeds; an
    // empty optional means it needs more bytes, an error fails the test.
    for (std::uint8_t byte : bytes) {  // one byte at a time, as slow as a link can be
        reader.feed(std::span(&byte, 1));
        for (;;) {
            auto next = reader.next();
            ASSERT_TRUE(next.has_value()) << next.error();
            if (!*next) {
                break;
            }
            got.push_back(std::move(**next));
        }
    }
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].opcode, Opcode::Ping);
    EXPECT_EQ(got[0].payload, "p");
    EXPECT_EQ(got[1].opcode, Opcode::Text);
    EXPECT_EQ(got[1].payload, "hello");
    EXPECT_EQ(got[2].opcode, Opcode::Binary);
    EXPECT_EQ(got[2].payload, std::string(300, 'x'));
    EXPECT_EQ(got[3].opcode, Opcode::Close);
}

TEST(WsFrames, ReaderRefusesWhatNoClientMaySend) {
    // RSV1 set, reserved opcode 3, a ping over the 125-byte control limit, a ping without FIN, a
    // continuation with no message open, and a new text while a fragmented one is still open.
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"unmasked", client_frame(0x81, "x", false)},
        {"reserved bit", client_frame(0xc1, "x")},
        {"unknown opcode", client_frame(0x83, "x")},
        {"long control frame", client_frame(0x89, std::string(126, 'p'))},
        {"fragmented control frame", client_frame(0x09, "p")},
        {"lone continuation", client_frame(0x80, "x")},
        {"message inside a message",
         [] {
             auto a = client_frame(0x01, "a");
             auto b = client_frame(0x81, "b");
             a.insert(a.end(), b.begin(), b.end());
             return a;
         }()},
        {"oversized", {0x82, 0xff, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01}},
    };
    for (const auto& [name, bytes] : cases) {
        ClientFrameReader reader;
        reader.feed(bytes);
        bool refused = false;
        // Several next() calls let the reader first hand out a valid frame, as in the nested case,
        // before it reaches the fault; a refusal is an error result.
        for (int i = 0; i < 4 && !refused; ++i) {
            const auto next = reader.next();
            refused = !next.has_value();
        }
        EXPECT_TRUE(refused) << name;
    }
}

}  // namespace
}  // namespace orderlens::relay_sim
