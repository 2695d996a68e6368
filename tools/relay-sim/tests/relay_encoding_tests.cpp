/*
 * Fixes the relay encoder's exact bytes. It covers the default named form of a depth message, each
 * encoding switch applied to a status message, snapshot entries as maps and as arrays, and two
 * LULD messages appended to one writer. Expected hex is built from pieces, so each key and value
 * can be matched against its field.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/relay-sim/relay_encoding.hpp"
#include "tools/relay-sim/tests/hex.hpp"

namespace orderlens::relay_sim {
namespace {

TEST(RelayEncoding, DepthMessageIsAMapOfSeqTypeAndNamedFields) {
    const DepthPayload depth{"VRL", 3, 1, "bid", 187.42, 500, "ARCA"};
    // Nine entries: `seq` and `type` plus the seven depth fields. 500 is above 255, so it takes
    // the two-byte unsigned form.
    const std::string expected = std::string("89")                        // map of 9
                                 + "a3736571" + "07"                      // "seq": 7
                                 + "a474797065" + "a56465707468"          // "type": "depth"
                                 + "a673796d626f6c" + "a356524c"          // "symbol": "VRL"
                                 + "a8706f736974696f6e" + "03"            // "position": 3
                                 + "a96f7065726174696f6e" + "01"          // "operation": 1
                                 + "a473696465" + "a3626964"              // "side": "bid"
                                 + "a57072696365" + "cb40676d70a3d70a3d"  // "price": 187.42
                                 + "a473697a65" + "cd01f4"                // "size": 500
                                 + "a865786368616e6765" + "a441524341";   // "exchange": "ARCA"
    EXPECT_EQ(hex(encode_message(7, depth)), expected);
}

struct SwitchCase {
    const char* name;
    EncodingOptions options;
    std::string expected;
};

TEST(RelayEncoding, SwitchesGiveTheOtherAcceptedEncodings) {
    const DepthStatusPayload status{"VRL", "ok"};
    // The status payload has two fields, so every case is a map of four, and kind number 5 is the
    // depth_status index. With positional keys only `symbol` and `message` become 0 and 1, while
    // `seq` and `type` keep their names. With text_as_bin even those two keys become bin, while
    // the positional keys stay integers.
    const SwitchCase cases[] = {
        {"names",
         {},
         "84a373657101a474797065ac64657074685f737461747573a673796d626f6ca356524ca76d657373616765a2"
         "6f6b"},
        {"positions",
         {.positional_keys = true},
         "84a373657101a474797065ac64657074685f73746174757300a356524c01a26f6b"},
        {"kind number",
         {.kind_as_number = true},
         "84a373657101a47479706505a673796d626f6ca356524ca76d657373616765a26f6b"},
        {"type last",
         {.positional_keys = true, .type_last = true},
         "84a37365710100a356524c01a26f6ba474797065ac64657074685f737461747573"},
        {"bin texts",
         {.positional_keys = true, .text_as_bin = true},
         "84c40373657101c40474797065c40c64657074685f73746174757300c40356524c01c4026f6b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(encode_message(1, status, c.options)), c.expected) << c.name;
    }
}

TEST(RelayEncoding, SnapshotEntriesAsMapsOrArrays) {
    // One bid entry and no asks, so the bids array holds one element and the asks array is empty.
    const SnapshotPayload book{"V", {{4, "bid", 1.5, 200, "IEX"}}, {}};
    const std::string as_arrays = hex(encode_message(
        1, book, {.positional_keys = true, .kind_as_number = true, .entries_as_arrays = true}));
    // A map of five (seq, type and three snapshot fields), kind 4, then the entry as a
    // five-element array of bare values.
    EXPECT_EQ(as_arrays, std::string("85a373657101a47479706504") + "00a156" + "01" + "91" +
                             "9504a3626964cb3ff8000000000000ccc8a3494558" + "02" + "90");
    const std::string as_maps =
        hex(encode_message(1, book, {.positional_keys = true, .kind_as_number = true}));
    // The map form keys the entry's five values with 0 to 4 instead.
    EXPECT_EQ(as_maps, std::string("85a373657101a47479706504") + "00a156" + "01" + "91" + "85" +
                           "0004" + "01a3626964" + "02cb3ff8000000000000" + "03ccc8" +
                           "04a3494558" + "02" + "90");
}

TEST(RelayEncoding, AbsentIndicatorIsNilAndMessagesAppendToOneBuffer) {
    MsgpackWriter batch;
    encode_message(batch, 1, LuldPayload{"V", 1.0, 0.5, std::nullopt},
                   {.positional_keys = true, .kind_as_number = true});
    // Remembers where the first message ends. Every byte is two hex characters, hence the doubled
    // offsets below.
    const auto first = batch.bytes().size();
    encode_message(batch, 2, LuldPayload{"V", 1.0, 0.5, "A"},
                   {.positional_keys = true, .kind_as_number = true});
    const std::string all = hex(batch.bytes());
    // The absent indicator still has its key 3, followed by nil, so the map count of six holds.
    EXPECT_EQ(all.substr(0, 2 * first), "86a373657101a47479706506" + std::string("00a156") +
                                            "01cb3ff0000000000000" + "02cb3fe0000000000000" +
                                            "03c0");
    // The second message starts right after the first, with its own map header and `seq` key.
    EXPECT_EQ(all.substr(2 * first).substr(0, 10), "86a3736571");
    EXPECT_EQ(all.substr(all.size() - 6), "03a141");
}

}  // namespace
}  // namespace orderlens::relay_sim
