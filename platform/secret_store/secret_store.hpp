// One generic entry of the user's credential store, addressed by a service and a user name,
// kept on the freedesktop Secret Service. Every call blocks the calling thread until the
// service has answered; none of them logs, so a secret never reaches the log.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orderlens::secret_store {

// The longest secret an entry holds, in UTF-16 code units: the limit of the credential store
// the program was first written for, kept on every platform so that a key stored on one is
// accepted on the other.
inline constexpr std::size_t kMaxSecretUtf16Units = 1280;

struct EntryName {
    std::string_view service;
    std::string_view user;
};

// The entry's secret; none when there is no entry, the store is unavailable or the secret is
// not text: any byte of it outside well-formed UTF-8, or a NUL byte (entries that another
// program wrote may hold any bytes).
std::optional<std::string> read_secret(EntryName entry);

// Creates the entry or replaces its secret. False when the store is unavailable or refuses,
// and for a secret that is not text (as above) or is longer than kMaxSecretUtf16Units.
bool store_secret(EntryName entry, std::string_view secret);

// Removes the entry; a missing entry or an unavailable store is not an error.
void delete_secret(EntryName entry);

}  // namespace orderlens::secret_store
