// Against a real Secret Service (a private one, see run_with_secret_service).
#include <string>

#include <gtest/gtest.h>

#include "platform/secret_store/api_key_store.hpp"
#include "platform/secret_store/secret_store.hpp"

namespace orderlens::secret_store {
namespace {

constexpr EntryName kOther{"orderlens-tests", "someone-else"};

class SecretStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        delete_api_key();
        delete_secret(kOther);
    }
};

TEST_F(SecretStoreTest, ReadsNoneWithoutEntry) {
    EXPECT_EQ(read_api_key(), std::nullopt);
}

TEST_F(SecretStoreTest, StoresReplacesAndDeletesTheKey) {
    ASSERT_TRUE(store_api_key("first-key"));
    EXPECT_EQ(read_api_key(), "first-key");
    ASSERT_TRUE(store_api_key("second-key"));
    EXPECT_EQ(read_api_key(), "second-key");
    delete_api_key();
    EXPECT_EQ(read_api_key(), std::nullopt);
}

TEST_F(SecretStoreTest, EntriesAreAddressedByServiceAndUser) {
    ASSERT_TRUE(store_api_key("program-key"));
    ASSERT_TRUE(store_secret(kOther, "other-secret"));
    EXPECT_EQ(read_api_key(), "program-key");
    EXPECT_EQ(read_secret(kOther), "other-secret");
    delete_api_key();
    EXPECT_EQ(read_secret(kOther), "other-secret");
}

TEST_F(SecretStoreTest, DeletingAMissingEntryChangesNothing) {
    ASSERT_TRUE(store_secret(kOther, "kept"));
    delete_api_key();
    delete_api_key();
    EXPECT_EQ(read_api_key(), std::nullopt);
    EXPECT_EQ(read_secret(kOther), "kept");
}

TEST_F(SecretStoreTest, KeepsTextInOtherScriptsAndSpacesUnchanged) {
    const std::string key = "  clé-ключ-鍵-🔑  ";
    ASSERT_TRUE(store_api_key(key));
    EXPECT_EQ(read_api_key(), key);
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// The limit counts UTF-16 code units: one per character below U+10000, two above.
TEST_F(SecretStoreTest, RefusesKeysOverTheLengthLimitAndKeepsTheStoredOne) {
    struct Case {
        std::string key;
        bool stored;
    };
    const Case cases[] = {
        {repeat("k", 1280), true},  {repeat("é", 1280), true},  // two UTF-8 bytes, one unit each
        {repeat("🔑", 640), true},   {repeat("k", 1281), false}, {repeat("🔑", 640) + "k", false},
        {repeat("é", 1281), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.size());
        ASSERT_TRUE(store_api_key("before"));
        EXPECT_EQ(store_api_key(c.key), c.stored);
        EXPECT_EQ(read_api_key(), c.stored ? c.key : "before");
    }
}

TEST_F(SecretStoreTest, RefusesSecretsThatAreNotText) {
    ASSERT_TRUE(store_api_key("before"));
    EXPECT_FALSE(store_api_key("\xff\xfe"));
    EXPECT_FALSE(store_api_key(std::string_view("a\0b", 3)));
    EXPECT_EQ(read_api_key(), "before");
}

}  // namespace
}  // namespace orderlens::secret_store
