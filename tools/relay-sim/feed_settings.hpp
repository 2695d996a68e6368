// How an endpoint feeds its subscribers, the same for every transport.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/relay-sim/relay_encoding.hpp"

namespace orderlens::relay_sim {

struct FeedSettings {
    bool synthetic = false;  // play the synthetic feed once a client subscribes
    double rate = 0.0;       // synthetic messages a second; 0 plays as fast as the link takes
    std::uint64_t seed = 1;
    bool depth_only = false;              // synthetic depth changes only, for throughput runs
    std::optional<std::string> symbol{};  // when set, only this symbol is served
    EncodingOptions encoding{};
};

}  // namespace orderlens::relay_sim
