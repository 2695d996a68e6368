/*
 * Binds the three generic secret store calls to one fixed entry, so the rest of the program reads,
 * stores and deletes the API key without naming the entry.
 */
#include "platform/secret_store/api_key_store.hpp"

#include "platform/secret_store/secret_store.hpp"

namespace orderlens {
namespace {

constexpr secret_store::EntryName kApiKeyEntry{"brantelle-orderlens-gui", "api-key"};

}  // namespace

std::optional<std::string> read_api_key() {
    return secret_store::read_secret(kApiKeyEntry);
}

bool store_api_key(std::string_view key) {
    return secret_store::store_secret(kApiKeyEntry, key);
}

void delete_api_key() {
    secret_store::delete_secret(kApiKeyEntry);
}

}  // namespace orderlens
