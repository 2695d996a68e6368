/*
 * Frames TWS messages: each message is a run of NUL-terminated fields behind a 4-byte big-endian
 * body length. MessageWriter builds the body field by field, and frame() adds the prefix. greeting
 * sends "API\0" followed by a length-prefixed version range. FrameReader keeps the fed bytes plus
 * an offset to the first unread byte, and each next() call takes at most one complete message off
 * the front, splitting it with split_fields.
 */
#include "platform/tws/wire.hpp"

#include <charconv>

#include <fmt/format.h>

namespace orderlens::tws {

namespace {

// Writes the most significant byte first; for example, 11 becomes 00 00 00 0b.
void append_length(std::string& out, std::size_t length) {
    const auto n = static_cast<std::uint32_t>(length);
    out.push_back(static_cast<char>((n >> 24) & 0xff));
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    out.push_back(static_cast<char>((n >> 8) & 0xff));
    out.push_back(static_cast<char>(n & 0xff));
}

std::uint32_t read_length(std::string_view bytes) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
        // The cast to unsigned char keeps a byte of 0x80 or more from sign-extending into the
        // upper bits.
        n = (n << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return n;
}

}  // namespace

MessageWriter& MessageWriter::text(std::string_view value) {
    body_.append(value);
    body_.push_back('\0');
    return *this;
}

MessageWriter& MessageWriter::integer(std::int64_t value) {
    return text(fmt::format("{}", value));
}

MessageWriter& MessageWriter::number(double value) {
    // Shortest text that reads back as the same double; the gateway parses it as Java does.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return text(std::string_view(buffer, result.ptr));
}

// For example, a 9-byte body gives a 13-byte frame whose first four bytes are 00 00 00 09.
std::string MessageWriter::frame() const {
    std::string out;
    out.reserve(4 + body_.size());
    append_length(out, body_.size());
    out.append(body_);
    return out;
}

std::string greeting(int min_version, int max_version) {
    const std::string range = fmt::format("v{}..{}", min_version, max_version);
    std::string out("API", 3);
    out.push_back('\0');
    append_length(out, range.size());
    out.append(range);
    return out;
}

// Returns an empty optional while the prefix or the body is incomplete, and consumes nothing in
// that case, so the next feed can complete the message. An oversized length is an error that also
// consumes nothing.
std::expected<std::optional<Fields>, Error> FrameReader::next() {
    const std::string_view pending = std::string_view(buffer_).substr(start_);
    if (pending.size() < 4) {
        return std::optional<Fields>{};
    }
    const std::uint32_t length = read_length(pending);
    if (length > kMaxMessageSize) {
        return std::unexpected(
            Error(fmt::format("TWS message of {} bytes exceeds the limit", length)));
    }
    if (pending.size() < 4 + static_cast<std::size_t>(length)) {
        return std::optional<Fields>{};
    }
    Fields fields = split_fields(pending.substr(4, length));
    start_ += 4 + length;
    // Drop consumed bytes once they are the larger part, so the buffer never grows unbounded.
    if (start_ > buffer_.size() / 2) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    return std::optional<Fields>(std::move(fields));
}

// A NUL ends a field, so "a\0\0b\0" yields "a", "" and "b" with no empty field after the final
// NUL. Trailing bytes without a NUL still form a last field, and an empty body gives no fields.
Fields split_fields(std::string_view body) {
    Fields fields;
    std::size_t begin = 0;
    while (begin < body.size()) {
        const std::size_t end = body.find('\0', begin);
        if (end == std::string_view::npos) {
            fields.emplace_back(body.substr(begin));
            break;
        }
        fields.emplace_back(body.substr(begin, end - begin));
        begin = end + 1;
    }
    return fields;
}

}  // namespace orderlens::tws
