// Settings and key when no Secret Service can be reached: a key stays where it was found, and
// one the dialog saves is in force for this run only.
#include <gtest/gtest.h>

#include "app/native/src/settings.hpp"
#include "app/native/tests/commands_fixture.hpp"
#include "app/native/tests/settings_test_env.hpp"

namespace orderlens {
namespace {

using SettingsWithoutStore = testing::SettingsEnvironment;

// Without a store, the file's key is returned and the file is not rewritten. A depth save then
// keeps the key in the file, as the reload shows.
TEST_F(SettingsWithoutStore, KeyInTheSettingsFileStaysInTheFileAndTheRecord) {
    const std::string text = R"({"api_key": "file-key", "depth": 20})";
    write_file(settings_file(), text);
    EXPECT_EQ(load_settings(), (SavedSettings{.api_key = "file-key", .depth = 20}));
    EXPECT_EQ(read_file(settings_file()), text);

    ASSERT_TRUE(save_depth_setting(21).has_value());
    EXPECT_EQ(load_settings(), (SavedSettings{.api_key = "file-key", .depth = 21}));
}

// The older file's key is neither returned nor moved, no new settings file is written, and the
// older file stays byte for byte.
TEST_F(SettingsWithoutStore, KeyInTheOlderFileStaysThereAndIsNotReturned) {
    const std::string text = R"({"api_key": "old-key", "remote": "wss://old"})";
    write_file(older_file(), text);
    EXPECT_EQ(load_settings(), SavedSettings{.remote = "wss://old"});
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    EXPECT_EQ(read_file(older_file()), text);
}

using SettingsCommandsWithoutStore = testing::CommandsTest;

// With no store, the key saved by the dialog is in force for get_settings, yet neither the file
// nor the store holds it.
TEST_F(SettingsCommandsWithoutStore, SavedKeyIsInForceButNotWrittenAnywhere) {
    ASSERT_EQ(answer("save_settings",
                     R"({"remote": "r", "apiKey": "k", "protocol": "ws", "quicUrl": "q",
                         "tunnelQuicUrl": "t", "tunnelIbkrHost": "h"})"),
              testing::resolved("null"));
    EXPECT_NE(invoke("get_settings").text.find(R"("api_key":"k")"), std::string::npos);
    EXPECT_EQ(load_settings().api_key, std::nullopt);
    EXPECT_EQ(read_api_key(), std::nullopt);
}

// The program name comes first, as in argv. The --api-key value becomes the settings' key when
// nothing else supplies one.
TEST_F(SettingsWithoutStore, StartUpFallsBackToTheKeyOption) {
    std::vector<std::string> arguments{"orderlens-gui", "--api-key", "option-key"};
    auto prepared = prepare_startup(arguments);
    ASSERT_TRUE(std::holds_alternative<StartupConfig>(prepared));
    EXPECT_EQ(std::get<StartupConfig>(prepared).settings.api_key, "option-key");
}

}  // namespace
}  // namespace orderlens
