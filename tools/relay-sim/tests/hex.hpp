// Byte strings as lower-case hex, so expected encodings read as the MessagePack bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace orderlens::relay_sim {

inline std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        out += fmt::format("{:02x}", b);
    }
    return out;
}

}  // namespace orderlens::relay_sim
