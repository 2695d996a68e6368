// A MessagePack writer for the simulated relay. The plain calls pick the shortest form, as a
// usual encoder does; the sized calls force one form, for tests of how the client reads
// unusual but valid encodings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orderlens::relay_sim {

class MsgpackWriter {
  public:
    void nil();
    void boolean(bool value);

    // Non-negative values as positive fixint or the shortest uint; negative ones as negative
    // fixint or the shortest int.
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void uint8(std::uint8_t value);
    void uint16(std::uint16_t value);
    void uint32(std::uint32_t value);
    void uint64(std::uint64_t value);
    void int8(std::int8_t value);
    void int16(std::int16_t value);
    void int32(std::int32_t value);
    void int64(std::int64_t value);

    void float32(float value);
    void float64(double value);

    // fixstr, str 8, str 16 or str 32 by length.
    void str(std::string_view text);
    void str8(std::string_view text);
    void str16(std::string_view text);
    void str32(std::string_view text);
    // bin 8, bin 16 or bin 32 by length.
    void bin(std::span<const std::uint8_t> bytes);
    void bin(std::string_view bytes);

    // Container headers; the caller writes the entries that follow.
    void array(std::uint32_t count);
    void array16(std::uint16_t count);
    void array32(std::uint32_t count);
    void map(std::uint32_t count);
    void map16(std::uint16_t count);
    void map32(std::uint32_t count);

    // Bytes copied as they are, for markers no encoder writes.
    void raw(std::span<const std::uint8_t> bytes);

    const std::vector<std::uint8_t>& bytes() const { return out_; }
    std::vector<std::uint8_t> take() { return std::move(out_); }
    void clear() { out_.clear(); }

  private:
    void byte(std::uint8_t value) { out_.push_back(value); }
    void big_endian(std::uint64_t value, std::size_t width);
    void text_bytes(std::string_view text);

    std::vector<std::uint8_t> out_;
};

}  // namespace orderlens::relay_sim
