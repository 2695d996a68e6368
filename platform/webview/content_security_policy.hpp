// Completing a content security policy with the script hashes of the page it is sent with.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orderlens::webview {

// Adds the hashes to the policy's script sources: to its script-src directive, or to a new
// script-src that starts from the sources of default-src, so that what default-src allowed
// stays allowed. A policy that restricts no scripts at all is returned unchanged, as is any
// policy when there are no hashes.
std::string complete_policy(std::string_view policy, std::span<const std::string> script_hashes);

}  // namespace orderlens::webview
