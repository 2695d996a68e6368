/*
 * Turns field lists into the gateway's framing and back. pack writes a four-byte big-endian body
 * length, then every field followed by a NUL. ClientStream buffers the client's bytes in data_.
 * greeting must succeed first: it strips "API\0" and one frame, and after that each message call
 * removes one complete frame and splits it at NULs. negotiate picks a version from the greeting's
 * range, and that version decides which optional fields the message builders emit.
 */
#include "tools/gateway-sim/sim_protocol.hpp"

#include <charconv>

#include <fmt/format.h>

namespace orderlens::gateway_sim {

namespace {

// Server versions at which the builders below add, drop or re-encode a field; each version test
// compares the negotiated version with one of these.
constexpr int kVersionWithoutContractDataVersion = 164;
constexpr int kVersionAdvancedReject = 166;
constexpr int kVersionAscii7 = 153;
constexpr int kVersionLastTradeDate = 182;
constexpr int kVersionIneligibility = 186;
constexpr int kVersionSmartDepth = 146;

// The caller must supply at least four bytes; "\0\0\1\0" gives 256. Going through unsigned char
// keeps bytes above 0x7f from sign-extending into the high bits.
std::uint32_t big_endian(std::string_view four) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(four[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(four[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(four[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(four[3]));
}

// Decodes one UTF-8 sequence at `at`; returns its length, or 1 with U+FFFD when broken.
std::size_t next_code_point(std::string_view text, std::size_t at, char32_t& out) {
    // The lead byte sets the length: 0xc3 gives 2 and 0xe2 gives 3. A stray continuation byte, or
    // a sequence cut off by the end of text, yields U+FFFD and consumes one byte, so the caller
    // always advances.
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    if (at + length > text.size() || length == 1) {
        out = U'\ufffd';
        return 1;
    }
    // Tracing "\xc3\xa9": the mask 0x3f >> 1 is 0x1f, which leaves 3. Then (3 << 6) | 0x29 is
    // 0xe9, which is U+00E9.
    char32_t cp = lead & (0x3f >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3f);
    }
    out = cp;
    return length;
}

}  // namespace

// {"4", "2"} gives the body "4\0" "2\0", so the prefix is 00 00 00 04; the prefix counts the body
// only.
std::string pack(const FieldList& fields) {
    std::string body;
    for (const auto& field : fields) {
        body += field;
        body += '\0';
    }
    const auto size = static_cast<std::uint32_t>(body.size());
    std::string out;
    out += static_cast<char>(size >> 24);
    out += static_cast<char>((size >> 16) & 0xff);
    out += static_cast<char>((size >> 8) & 0xff);
    out += static_cast<char>(size & 0xff);
    return out + body;
}

// Nothing is removed until the prefix and the whole body have arrived, so a frame may span several
// append calls.
std::optional<std::string> ClientStream::take_frame() {
    if (data_.size() < 4) {
        return std::nullopt;
    }
    const std::uint32_t size = big_endian(data_);
    if (data_.size() < 4 + static_cast<std::size_t>(size)) {
        return std::nullopt;
    }
    std::string frame = data_.substr(4, size);
    data_.erase(0, 4 + size);
    return frame;
}

std::optional<std::string> ClientStream::greeting() {
    if (data_.size() < 4) {
        return std::nullopt;
    }
    if (data_.compare(0, 4, std::string_view("API\0", 4)) != 0) {
        return std::string();
    }
    const std::string rest = data_.substr(4);
    // take_frame reads from data_, so the prefix is cut off first. If the frame is still
    // incomplete, the saved bytes come back, prefix included, and the next call checks the prefix
    // again.
    std::string saved = std::move(data_);
    data_ = rest;
    auto frame = take_frame();
    if (!frame) {
        data_ = std::move(saved);
    }
    return frame;
}

std::optional<FieldList> ClientStream::message() {
    auto frame = take_frame();
    if (!frame) {
        return std::nullopt;
    }
    FieldList fields;
    std::string current;
    // Empty fields between NULs are kept: "a\0\0b\0" gives {"a", "", "b"}. Trailing bytes without
    // a NUL count as a field only when non-empty.
    for (char c : *frame) {
        if (c == '\0') {
            fields.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        fields.push_back(std::move(current));
    }
    return fields;
}

std::optional<int> negotiate(std::string_view range, int server_max) {
    if (const auto space = range.find(' '); space != std::string_view::npos) {
        range = range.substr(0, space);
    }
    const auto dots = range.find("..");
    if (range.size() < 2 || range[0] != 'v' || dots == std::string_view::npos) {
        return std::nullopt;
    }
    int low = 0;
    int high = 0;
    const auto low_text = range.substr(1, dots - 1);
    const auto high_text = range.substr(dots + 2);
    if (std::from_chars(low_text.data(), low_text.data() + low_text.size(), low).ec !=
            std::errc{} ||
        std::from_chars(high_text.data(), high_text.data() + high_text.size(), high).ec !=
            std::errc{} ||
        low > server_max || low > high) {
        return std::nullopt;
    }
    // Example: "v100..187 opt" with server_max 180 is cut at the space, reads 100 and 187, and
    // yields 180. "v190..200", an empty bound as in "v..5", or a low bound above the high one
    // yields nothing.
    return std::min(high, server_max);
}

// fmt's default format gives the shortest text that reads back as the same double, e.g. "0.1".
std::string number_text(double value) {
    return fmt::format("{}", value);
}

std::string escape_ascii7(std::string_view utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            out += utf8[i++];
            continue;
        }
        char32_t cp = 0;
        i += next_code_point(utf8, i, cp);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            out += fmt::format("\\u{:04x}\\u{:04x}", 0xd800 + (v >> 10), 0xdc00 + (v & 0x3ff));
        } else {
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(cp));
        }
    }
    return out;
}

FieldList error_message(int version, std::int32_t id, std::int32_t code, std::string_view text) {
    FieldList fields{"4", "2", std::to_string(id), std::to_string(code),
                     version >= kVersionAscii7 ? escape_ascii7(text) : std::string(text)};
    if (version >= kVersionAdvancedReject) {
        fields.emplace_back();
    }
    return fields;
}

FieldList contract_data(int version, std::int32_t request_id, std::string_view symbol,
                        const ContractEntry& entry) {
    // Fields carry no names, so only their order tells the reader what each one is; every version
    // test inserts at a fixed point in that order.
    FieldList f{"10"};
    if (version < kVersionWithoutContractDataVersion) {
        f.emplace_back("8");
    }
    const std::string sym(symbol);
    f.insert(f.end(), {std::to_string(request_id), sym, "STK", ""});
    if (version >= kVersionLastTradeDate) {
        f.emplace_back("");  // last trade date
    }
    f.insert(f.end(), {"0", "", "SMART", "USD", sym, "NMS", sym, "265598", "0.01"});
    // Only versions from 110 up to, but not including, kVersionWithoutContractDataVersion carry
    // this field.
    if (version >= 110 && version < kVersionWithoutContractDataVersion) {
        f.emplace_back("1");  // market-data size multiplier
    }
    f.insert(f.end(), {"",
                       "ACTIVETIM,AD,ALERT,LMT,MKT,STP",
                       "SMART,NASDAQ,ARCA,BATS,IEX",
                       "1",
                       "0",
                       version >= kVersionAscii7 ? escape_ascii7(entry.long_name) : entry.long_name,
                       "NASDAQ",
                       "",
                       entry.industry,
                       entry.category,
                       "Simulated",
                       "US/Eastern",
                       "20260101:0400-20260101:2000",
                       "20260101:0930-20260101:1600",
                       "",
                       "0",
                       "1",
                       "ISIN",
                       "US0000000000",
                       "1",
                       "",
                       "",
                       "26,26",
                       "",
                       "COMMON"});
    if (version == 163) {
        f.emplace_back("0.0001");  // size minimum tick
    }
    // Version 163 gets the one trailing tick field above, later versions get these three, and
    // earlier ones get none.
    if (version >= kVersionWithoutContractDataVersion) {
        f.insert(f.end(), {"0.0001", "0.0001", "100"});
    }
    if (version >= kVersionIneligibility) {
        f.emplace_back("0");
    }
    return f;
}

FieldList market_depth_l2(int version, std::int32_t request_id, int position,
                          std::string_view market_maker, int operation, int side, double price,
                          std::string_view size, bool smart_depth) {
    FieldList f{"13",
                "1",
                std::to_string(request_id),
                std::to_string(position),
                std::string(market_maker),
                std::to_string(operation),
                std::to_string(side),
                number_text(price),
                std::string(size)};
    // Below kVersionSmartDepth the smart_depth argument is not sent.
    if (version >= kVersionSmartDepth) {
        f.emplace_back(smart_depth ? "1" : "0");
    }
    return f;
}

}  // namespace orderlens::gateway_sim
