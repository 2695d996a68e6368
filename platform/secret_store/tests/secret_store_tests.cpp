// Against a real Secret Service (a private one, see run_with_secret_service).
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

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

// Gives the API key entry this secret as raw bytes, the way another program can: secret-tool
// takes a secret on a standard input that is no terminal byte for byte, unchecked, as
// "text/plain". The attributes are those of the program's own schema.
bool store_raw_api_key_with_secret_tool(std::string_view bytes) {
    FILE* tool = ::popen(
        "secret-tool store --label=raw xdg:schema net.brantelle.orderlens.Credential "
        "service brantelle-orderlens-gui username api-key",
        "w");
    if (tool == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), tool) == bytes.size();
    return ::pclose(tool) == 0 && written;
}

TEST_F(SecretStoreTest, ReadsNoneForAStoredSecretThatIsNotText) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"written-elsewhere", "written-elsewhere"},
        {"cl\xc3\xa9-\xf0\x9f\x94\x91", "cl\xc3\xa9-\xf0\x9f\x94\x91"},
        {"\xff\xfe\xfd", std::nullopt},
        {"key\xff", std::nullopt},
        {"key\xc3", std::nullopt},          // cut off
        {"\xc0\xafkey", std::nullopt},      // overlong
        {"\xed\xa0\x80key", std::nullopt},  // a surrogate
        {"a\0b"s, std::nullopt},            // no text: the store refuses it too
        {"key\0"s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        ASSERT_TRUE(store_raw_api_key_with_secret_tool(c.bytes));
        EXPECT_EQ(read_api_key(), c.key);
    }
}

}  // namespace
}  // namespace orderlens::secret_store
