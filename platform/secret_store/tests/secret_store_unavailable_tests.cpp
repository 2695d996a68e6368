// With no session bus, so no Secret Service can be reached.
#include <gtest/gtest.h>

#include "platform/secret_store/api_key_store.hpp"

namespace orderlens {
namespace {

TEST(SecretStoreUnavailable, ReadsNoneStoresNothingAndDeletesQuietly) {
    EXPECT_EQ(read_api_key(), std::nullopt);
    EXPECT_FALSE(store_api_key("some-key"));
    delete_api_key();
    EXPECT_EQ(read_api_key(), std::nullopt);
}

}  // namespace
}  // namespace orderlens
