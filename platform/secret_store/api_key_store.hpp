// The program's API key in the credential store: one entry for the service
// "brantelle-orderlens-gui" and the user "api-key".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orderlens {

// None when there is no key or the store cannot be reached.
std::optional<std::string> read_api_key();

// True when the key was stored; false when the store is unavailable or refuses the key (over
// 1280 UTF-16 code units).
bool store_api_key(std::string_view key);

// Failures, a missing entry among them, are ignored.
void delete_api_key();

}  // namespace orderlens
