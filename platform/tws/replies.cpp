/*
 * Turns the fields of one gateway message into a Reply. decode_reply reads the message id from the
 * first field, then hands one shared FieldReader to a per-kind decoder that reads the fields in
 * wire order. Layouts that differ by server version branch on the negotiated version's thresholds.
 * Decoders never stop at a bad field; the reader's sticky failure is checked once after the
 * switch, so any missing or malformed field turns the whole message into an error. Fields after
 * those read are left unread and do not fail decoding.
 */
#include "platform/tws/replies.hpp"

#include <charconv>

#include <fmt/format.h>

#include "platform/tws/field_reader.hpp"
#include "platform/tws/versions.hpp"

namespace orderlens::tws {

namespace {

namespace sv = server_version;

std::string decode_text(FieldReader& reader, int server_version) {
    std::string text = reader.text();
    // Only servers from kEncodeMsgAscii7 on get their text unescaped. Older text passes through
    // untouched, so a literal backslash in it is not rewritten.
    return server_version >= sv::kEncodeMsgAscii7 ? unescape_ascii7(text) : text;
}

BrokerMessage decode_broker_message(FieldReader& reader, int server_version) {
    reader.skip();  // version
    BrokerMessage message;
    message.id = reader.int32();
    message.code = reader.int32();
    message.message = decode_text(reader, server_version);
    // The advanced order-reject text (server version 166 on) is not read.
    return message;
}

ForRequest<MarketDepthRow> decode_market_depth(FieldReader& reader) {
    reader.skip();  // version
    ForRequest<MarketDepthRow> row;
    row.request_id = reader.int32();
    row.body.position = reader.int32();
    row.body.operation = reader.int32();
    row.body.side = reader.int32();
    row.body.price = reader.number();
    row.body.size = reader.decimal();
    return row;
}

ForRequest<MarketMakerDepthRow> decode_market_depth_l2(FieldReader& reader, int server_version) {
    reader.skip();  // version
    ForRequest<MarketMakerDepthRow> row;
    row.request_id = reader.int32();
    row.body.position = reader.int32();
    row.body.market_maker = reader.text();
    row.body.operation = reader.int32();
    row.body.side = reader.int32();
    row.body.price = reader.number();
    row.body.size = reader.decimal();
    // The flag is read only from kSmartDepth on; messages from older servers leave smart_depth
    // false.
    if (server_version >= sv::kSmartDepth) {
        row.body.smart_depth = reader.flag();
    }
    return row;
}

std::optional<Reply> decode_tick_by_tick(FieldReader& reader) {
    // No field is skipped before the request id here, unlike the versioned kinds.
    ForRequest<TickByTickTrade> trade;
    trade.request_id = reader.int32();
    trade.body.tick_type = reader.int32();
    trade.body.time = reader.integer();
    // Tick types other than 1 and 2 return nothing before their remaining fields are read.
    // decode_reply still checks the reader, so a bad time field still fails the message.
    if (trade.body.tick_type != 1 && trade.body.tick_type != 2) {
        return std::nullopt;  // bid/ask and midpoint ticks are never requested here
    }
    trade.body.price = reader.number();
    trade.body.size = reader.decimal();
    // The attribute mask packs two flags: bit 0 is past-limit and bit 1 is unreported, so 3 sets
    // both.
    const std::int64_t mask = reader.integer();
    trade.body.past_limit = (mask & 1) != 0;
    trade.body.unreported = (mask & 2) != 0;
    trade.body.exchange = reader.text();
    trade.body.special_conditions = reader.text();
    return Reply(std::move(trade));
}

ForRequest<ContractDetails> decode_contract_data(FieldReader& reader, int server_version) {
    // From kSizeRules on no version field is read and the layout is treated as version 8; older
    // servers send their version first.
    int version = 8;
    if (server_version < sv::kSizeRules) {
        version = reader.int32();
    }
    ForRequest<ContractDetails> data;
    // Versions below 3 carry no request id field; the result then has request_id -1.
    data.request_id = version >= 3 ? reader.int32() : -1;
    ContractDetails& details = data.body;
    details.symbol = reader.text();
    details.sec_type = reader.text();
    // Skipped fields must still be consumed in order; dropping any skip shifts every later field
    // onto the wrong member.
    reader.skip();  // last trade date or contract month
    if (server_version >= sv::kLastTradeDate) {
        reader.skip();  // last trade date
    }
    reader.skip(2);  // strike, right
    details.exchange = reader.text();
    details.currency = reader.text();
    details.local_symbol = reader.text();
    details.market_name = reader.text();
    details.trading_class = reader.text();
    details.con_id = reader.integer();
    details.min_tick = reader.number();
    if (server_version >= sv::kMdSizeMultiplier && server_version < sv::kSizeRules) {
        reader.skip();  // market-data size multiplier
    }
    reader.skip(4);  // multiplier, order types, valid exchanges, price magnifier
    // Example: a server below kSizeRules sending version 5 has its underlying id skipped and its
    // long name and primary exchange read, but not the industry fields.
    if (version >= 4) {
        reader.skip();  // underlying contract id
    }
    if (version >= 5) {
        details.long_name = decode_text(reader, server_version);
        details.primary_exchange = reader.text();
    }
    if (version >= 6) {
        reader.skip();  // contract month
        details.industry = reader.text();
        details.category = reader.text();
        details.subcategory = reader.text();
    }
    // The fields after these (hours, rules, identifiers ...) are not read.
    return data;
}

template <typename T>
ForRequest<T> decode_versioned_id(FieldReader& reader) {
    reader.skip();  // version
    // The caller reads the rest of the body from the same reader.
    return ForRequest<T>{reader.int32(), T{}};
}

}  // namespace

bool BrokerMessage::is_notice() const {
    return is_notice_code(code);
}

std::string BrokerMessage::display_text() const {
    return fmt::format("TWS error {}: {}", code, message);
}

std::expected<std::optional<Reply>, Error> decode_reply(const Fields& fields, int server_version) {
    // An empty list, or an id that is not a whole integer, is an error before any decoding.
    if (fields.empty()) {
        return std::unexpected(Error("empty TWS message"));
    }
    int id = 0;
    const std::string& id_text = fields.front();
    const auto parsed = std::from_chars(id_text.data(), id_text.data() + id_text.size(), id);
    if (parsed.ec != std::errc{} || parsed.ptr != id_text.data() + id_text.size()) {
        return std::unexpected(Error(fmt::format("TWS message with the id '{}'", id_text)));
    }
    FieldReader reader(fields);
    reader.skip();  // the id
    std::optional<Reply> reply;
    switch (id) {
        case incoming::kErrorMessage:
            reply = decode_broker_message(reader, server_version);
            break;
        case incoming::kNextValidId:
            // Both these kinds have a leading field that is skipped before their value.
            reader.skip();
            reply = NextValidId{reader.integer()};
            break;
        case incoming::kManagedAccounts:
            reader.skip();
            reply = ManagedAccounts{reader.text()};
            break;
        case incoming::kMarketDepth:
            reply = decode_market_depth(reader);
            break;
        case incoming::kMarketDepthL2:
            reply = decode_market_depth_l2(reader, server_version);
            break;
        case incoming::kTickByTick:
            reply = decode_tick_by_tick(reader);
            break;
        case incoming::kTickSize: {
            auto tick = decode_versioned_id<TickSize>(reader);
            tick.body.tick_type = reader.int32();
            tick.body.size = reader.decimal();
            reply = std::move(tick);
            break;
        }
        case incoming::kTickString: {
            auto tick = decode_versioned_id<TickString>(reader);
            tick.body.tick_type = reader.int32();
            tick.body.value = reader.text();
            reply = std::move(tick);
            break;
        }
        case incoming::kContractData:
            reply = decode_contract_data(reader, server_version);
            break;
        case incoming::kContractDataEnd:
            reply = decode_versioned_id<ContractDetailsEnd>(reader);
            break;
        default:
            // Unknown ids return an empty result without reading further, so their fields are
            // never checked.
            return std::optional<Reply>{};
    }
    // One check covers every read above, because the reader's failure is sticky.
    if (!reader.ok()) {
        return std::unexpected(Error(fmt::format("malformed TWS message {}", id)));
    }
    return reply;
}

}  // namespace orderlens::tws
