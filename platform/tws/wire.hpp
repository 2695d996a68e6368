// The TWS socket protocol's framing: every message is a 4-byte big-endian length followed by
// that many bytes of NUL-terminated text fields. The client opens with "API\0" and a framed
// version range. No I/O here: bytes in, messages out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/error.hpp"

namespace orderlens::tws {

// A gateway message larger than this is taken as a broken stream.
inline constexpr std::size_t kMaxMessageSize = 16 * 1024 * 1024;

using Fields = std::vector<std::string>;

// Builds one message from its fields.
class MessageWriter {
  public:
    MessageWriter& text(std::string_view value);
    MessageWriter& integer(std::int64_t value);
    MessageWriter& number(double value);
    MessageWriter& flag(bool value) { return integer(value ? 1 : 0); }

    // The framed message: length prefix and fields.
    std::string frame() const;

  private:
    std::string body_;
};

// The client's greeting: "API\0" and the framed text "v<min>..<max>".
std::string greeting(int min_version, int max_version);

// Splits a byte stream into messages, whatever the chunks it arrives in.
class FrameReader {
  public:
    void feed(std::string_view bytes) { buffer_.append(bytes); }

    // The next complete message's fields, nothing while one is incomplete, or an error when
    // the stream announces a message beyond kMaxMessageSize.
    std::expected<std::optional<Fields>, Error> next();

  private:
    std::string buffer_;
    std::size_t start_ = 0;
};

// The fields of one message body (without its length prefix). A trailing text without its
// NUL counts as a last field.
Fields split_fields(std::string_view body);

}  // namespace orderlens::tws
