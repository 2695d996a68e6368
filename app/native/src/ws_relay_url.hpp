// The WebSocket relay URL of a connection: the `remote` setting with the API key appended as
// the percent-encoded `api_key` query value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orderlens {

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%" and two upper-case hex
// digits.
std::string percent_encode_query_value(std::string_view value);

// `remote` unchanged without a key; otherwise `remote` with "api_key=" and the encoded key
// ending its query: after "&" when the part before any "#" holds a "?", else after "?", and
// before the fragment, which stays last (a key in the fragment would never be sent). An empty
// key still adds the parameter.
std::string ws_relay_url(std::string_view remote, const std::optional<std::string>& api_key);

}  // namespace orderlens
