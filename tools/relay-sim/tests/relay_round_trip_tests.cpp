// What the simulator writes, read back by the client's own decoder, in every encoding it offers.
#include <gtest/gtest.h>

#include <vector>

#include "feed/src/relay_message.hpp"
#include "tools/relay-sim/relay_encoding.hpp"
#include "tools/relay-sim/synthetic_feed.hpp"

namespace orderlens::relay_sim {
namespace {

// Each kind at least once, plus edge values: empty exchange strings, an empty snapshot, an absent
// indicator, the lowest int32 and int64, a negative operation, negative zero and a non-ASCII
// exchange.
std::vector<L2Payload> one_of_each_kind() {
    return {
        DepthPayload{"VRL", 7, 2, "ask", 187.43, 1200, "EDGX"},
        TradePayload{"VRL", "15:59:59", 187.42, 300, ""},
        RtVolumePayload{"VRL", 1.5e7, 187.4012},
        ContractInfoPayload{"VRL", "Vorel Holdings Inc.", "Technology", "Software"},
        SnapshotPayload{"VRL",
                        {{0, "bid", 187.42, 500, "NSDQ"}, {1, "bid", 187.41, 100, ""}},
                        {{0, "ask", 187.44, 200, "ARCA"}}},
        SnapshotPayload{"VRL", {}, {}},
        DepthStatusPayload{"VRL", "Depth feed active"},
        LuldPayload{"VRL", 196.8, 178.05, "A"},
        LuldPayload{"VRL", 196.8, 178.05, std::nullopt},
        DepthPayload{"VRL", -2147483647 - 1, -1, "bid", -0.0, -9223372036854775807 - 1, "é"},
    };
}

TEST(RelayRoundTrip, EveryKindInEveryEncodingDecodesToWhatWasWritten) {
    const auto payloads = one_of_each_kind();
    // The five bits of `switches` set the five options, so the 32 values cover every combination.
    for (int switches = 0; switches < 32; ++switches) {
        const EncodingOptions options{
            .positional_keys = (switches & 1) != 0,
            .kind_as_number = (switches & 2) != 0,
            .type_last = (switches & 4) != 0,
            .text_as_bin = (switches & 8) != 0,
            .entries_as_arrays = (switches & 16) != 0,
        };
        for (std::size_t i = 0; i < payloads.size(); ++i) {
            // The first payload uses the largest uint64, so the eight-byte unsigned form gets read
            // back; the others use their index.
            const std::uint64_t seq = i == 0 ? 18446744073709551615u : i;
            const auto bytes = encode_message(seq, payloads[i], options);
            const auto decoded = decode_relay_message(bytes);
            // ASSERT stops the test at the first message the decoder rejects and prints its error
            // text.
            ASSERT_TRUE(decoded.has_value())
                << "switches " << switches << " payload " << i << ": " << decoded.error().text;
            EXPECT_EQ(decoded->seq, seq);
            EXPECT_EQ(decoded->payload, payloads[i]) << "switches " << switches << " payload " << i;
        }
    }
}

TEST(RelayRoundTrip, SyntheticFeedDecodes) {
    // The opening payloads plus 5000 events from a fixed seed, all in the default encoding. LULD
    // is enabled so bands appear too.
    SyntheticFeed feed({.symbol = "VRL", .seed = 5});
    feed.enable_luld(true);
    std::vector<L2Payload> events = feed.opening();
    for (int i = 0; i < 5000; ++i) {
        events.push_back(feed.next());
    }
    MsgpackWriter batch;
    for (std::size_t i = 0; i < events.size(); ++i) {
        // Clearing before each message leaves exactly one message in the buffer for the decoder.
        batch.clear();
        encode_message(batch, i + 1, events[i]);
        const auto decoded = decode_relay_message(batch.bytes());
        ASSERT_TRUE(decoded.has_value()) << i << ": " << decoded.error().text;
        ASSERT_EQ(decoded->payload, events[i]) << i;
    }
}

}  // namespace
}  // namespace orderlens::relay_sim
