// What the tunnel route needs of the settings before it starts anything.
#pragma once

#include <expected>
#include <string>

#include "app/native/src/app_state.hpp"
#include "platform/runtime/error.hpp"

namespace orderlens {

// The API key text (an absent key counts as empty), once both it and the broker host are
// non-empty. Only emptiness is tested: a key of spaces passes, and the host is never parsed.
std::expected<std::string, Error> tunnel_api_key(const ConnectionSettings& settings);

}  // namespace orderlens
