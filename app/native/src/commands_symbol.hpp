// The form a symbol takes before a connection starts for it.
#pragma once

#include <string>
#include <string_view>

namespace orderlens {

// The text without white space (Unicode White_Space) at either end, upper-cased by the full,
// locale-independent Unicode mapping, in which one character may become several ("ß" becomes
// "SS"). Empty when nothing else is left.
std::string normalize_symbol(std::string_view text);

}  // namespace orderlens
