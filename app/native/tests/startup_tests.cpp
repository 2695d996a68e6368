// Start-up before the window: options, settings, key and the set-up step.
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/native/src/settings.hpp"
#include "app/native/src/startup.hpp"
#include "app/native/tests/commands_fixture.hpp"
#include "app/native/tests/settings_test_env.hpp"
#include "platform/log/log_capture.hpp"
#include "platform/secret_store/api_key_store.hpp"

namespace orderlens {
namespace {

// With empty saved settings, the options supply protocol, depth, rows, LULD flag and key. The
// symbol is kept untrimmed, and the option's tunnel host is dropped. With saved settings, each
// saved field wins, even an empty remote. The key comes only from the third argument and never
// from saved.api_key.
TEST(MergeStartupConfig, SavedValuesWinWhereTheRecordHoldsThem) {
    Args options = args_default();
    options.symbol = " abat ";
    options.depth = 3;
    options.ibkr_rows = 7;
    options.luld_enabled = true;
    options.protocol = "quic";
    options.api_key = "option-key";
    options.tunnel_ibkr_host = "ignored:4001";

    // The option's tunnel host "ignored:4001" comes out empty here, with nothing saved.
    StartupConfig from_options = merge_startup_config(options, SavedSettings{}, std::nullopt);
    EXPECT_EQ(from_options.settings, (ConnectionSettings{kDefaultRemote, "quic", kDefaultQuicUrl,
                                                         kDefaultQuicUrl, "", "option-key"}));
    EXPECT_EQ(from_options.symbol, " abat ");
    EXPECT_EQ(from_options.depth, 3u);
    EXPECT_EQ(from_options.ibkr_rows, 7);
    EXPECT_TRUE(from_options.luld_enabled);

    const SavedSettings saved{.remote = "",
                              .api_key = "file-key-is-never-used-here",
                              .protocol = "ws",
                              .quic_url = "quic://s:1",
                              .depth = 25,
                              .tunnel_quic_url = "quic://t:2",
                              .tunnel_ibkr_host = "gw:4001"};
    // Saved depth 25 replaces the option's 3, and "stored-key" replaces "option-key".
    StartupConfig from_saved = merge_startup_config(options, saved, "stored-key");
    EXPECT_EQ(from_saved.settings,
              (ConnectionSettings{"", "ws", "quic://s:1", "quic://t:2", "gw:4001", "stored-key"}));
    EXPECT_EQ(from_saved.depth, 25u);

    // An empty stored key is still a stored key and beats the option's key.
    EXPECT_EQ(merge_startup_config(options, saved, "").settings.api_key, "");
    // With default args and no stored key, the result is nullopt even though saved.api_key holds a
    // value.
    EXPECT_EQ(merge_startup_config(args_default(), saved, std::nullopt).settings.api_key,
              std::nullopt);
}

// The symbol is trimmed of whitespace, including a tab and U+2028, then upper-cased. If nothing is
// left, the result is nullopt. The ligature case shows upper-casing can turn one character into
// two letters.
TEST(AutoConnectSymbol, IsTheTrimmedUpperCasedSymbolWhenAnyIsLeft) {
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {" \t\u2028 ", std::nullopt},
        {" abat ", "ABAT"},           {"ﬁt", "FIT"},  // a ligature that upper-cases to two letters
    };
    for (const auto& [typed, symbol] : cases) {
        StartupConfig config;
        config.symbol = typed;
        EXPECT_EQ(auto_connect_symbol(config), symbol);
    }
}

// Fixture over a settings environment. SetUp deletes any stored API key so every test starts with
// an empty store.
class PrepareStartup : public testing::SettingsEnvironment {
  protected:
    void SetUp() override {
        SettingsEnvironment::SetUp();
        delete_api_key();
    }

    // Prepends the program name as the first argument, as a real command line has.
    std::variant<StartupConfig, StartupExit> prepare(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "orderlens-gui");
        return prepare_startup(arguments);
    }
    StartupConfig config(std::vector<std::string> arguments) {
        auto prepared = prepare(std::move(arguments));
        EXPECT_TRUE(std::holds_alternative<StartupConfig>(prepared));
        return std::get<StartupConfig>(std::move(prepared));
    }
    // What any rejected command line should yield: default args, empty saved settings and no
    // stored key.
    static StartupConfig defaults() {
        return merge_startup_config(args_default(), SavedSettings{}, std::nullopt);
    }
};

// Help and version flags return an exit with text even after a symbol. The settings file stays
// byte-for-byte the same and the store stays empty. A normal start would move the file's key into
// the store, so this shows the settings were never read.
TEST_F(PrepareStartup, HelpAndVersionStopBeforeTheSettingsAndTheStore) {
    const std::string text = R"({"api_key": "file-key"})";
    write_file(settings_file(), text);
    for (const char* flag : {"--help", "-h", "--version", "-V"}) {
        SCOPED_TRACE(flag);
        const auto prepared = prepare({"AAPL", flag});
        ASSERT_TRUE(std::holds_alternative<StartupExit>(prepared));
        EXPECT_FALSE(std::get<StartupExit>(prepared).output.empty());
    }
    EXPECT_TRUE(std::get<StartupExit>(prepare({"-V"})).output.starts_with("orderlens 0.9.271 ("));
    EXPECT_EQ(read_file(settings_file()), text);
    EXPECT_EQ(read_api_key(), std::nullopt);
}

// An unknown flag, a repeated --depth, and a value attached with "=" each reject the whole command
// line, giving every default rather than a partial parse.
TEST_F(PrepareStartup, AnyOtherCommandLineErrorGivesEveryDefault) {
    EXPECT_EQ(config({"--foo", "AAPL"}), defaults());
    EXPECT_EQ(config({"AAPL", "--depth", "20", "--depth", "30"}), defaults());
    EXPECT_EQ(config({"AAPL", "--luld-enabled=true"}), defaults());
}

// With no settings file, --depth applies, while --tunnel-ibkr-host never reaches the settings. A
// file that names protocol and remote overrides both options, even with an empty remote.
TEST_F(PrepareStartup, OptionsApplyBehindTheSettingsFile) {
    EXPECT_EQ(config({"--depth", "3"}).depth, 3u);
    EXPECT_EQ(config({"--tunnel-ibkr-host", "gw:4001"}).settings.tunnel_ibkr_host, "");

    write_file(settings_file(), R"({"protocol": "ws", "remote": ""})");
    const StartupConfig merged = config({"--protocol", "quic", "--remote", "wss://option"});
    EXPECT_EQ(merged.settings.protocol, "ws");
    EXPECT_EQ(merged.settings.remote, "");
}

// Only depth differs from the defaults. The other options are parsed, since otherwise the line
// would be rejected and depth would be the default too, but they change nothing.
TEST_F(PrepareStartup, OptionsTheWindowDoesNotUseAreAcceptedAndChangeNothing) {
    StartupConfig expected = defaults();
    expected.depth = 3;
    // Accepted: otherwise every option, --depth too, would take its default.
    EXPECT_EQ(config({"--depth", "3", "--host", "gw", "--port", "7497", "--client-id", "7",
                      "--chart", "--direct", "--tunnel-ibkr-host", "gw:4001", "--log-level",
                      "trace", "--log-file", "/tmp/other.log"}),
              expected);
}

// Key priority runs from nothing, to the option, to the stored key, which wins over the option.
TEST_F(PrepareStartup, TheStoredKeyWinsOverTheOptionWhichWinsOverNothing) {
    EXPECT_EQ(config({}).settings.api_key, std::nullopt);
    EXPECT_EQ(config({"--api-key", "option-key"}).settings.api_key, "option-key");
    ASSERT_TRUE(store_api_key("stored-key"));
    EXPECT_EQ(config({"--api-key", "option-key"}).settings.api_key, "stored-key");
}

// A key left in the settings file is moved into the store and read back in the same start, winning
// over the option. Afterwards the file no longer holds it, while its other fields such as depth
// still apply.
TEST_F(PrepareStartup, AKeyStillInTheSettingsFileIsMovedAndReadBackInTheSameStart) {
    write_file(settings_file(), R"({"api_key": "file-key", "depth": 12})");
    const StartupConfig merged = config({"--api-key", "option-key"});
    EXPECT_EQ(merged.settings.api_key, "file-key");
    EXPECT_EQ(merged.depth, 12u);
    EXPECT_EQ(load_settings().api_key, std::nullopt);
}

// Preparing a start logs exactly one Info line under the orderlens_gui target.
TEST_F(PrepareStartup, LogsOneStartLine) {
    log::LogCapture capture;
    config({});
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Info);
    EXPECT_EQ(lines[0].target, "orderlens_gui");
    EXPECT_NE(lines[0].message.find("Orderlens"), std::string::npos);
}

// Overrides the config the commands fixture starts with. The set-up step auto-connects with " abat
// ", which trims and upper-cases to ABAT.
class SetUpStep : public testing::CommandsTest {
  protected:
    StartupConfig config() const override {
        StartupConfig config = CommandsTest::config();
        config.symbol = " abat ";
        config.depth = 3;
        config.ibkr_rows = 7;
        return config;
    }
};

// The first status event and the state JSON both show ABAT with depth 3 and 7 rows.
TEST_F(SetUpStep, RegistersTheStateAndConnectsForTheCommandLineSymbol) {
    ASSERT_TRUE(app_->wait_for("connection-status"));
    EXPECT_EQ(app_->payloads("connection-status").front(),
              R"({"connected":true,"symbol":"ABAT","ibkr_rows":7,"protocol":"ws"})");
    EXPECT_EQ(state_json(), R"({"symbol":"ABAT","connected":true,"depth":3,"ibkr_rows":7,)"
                            R"("company_info":null,"stats_visible":true,"always_on_top":false})");
}

// Sets protocol quic-tunnel with symbol "abat"; the test expects the missing-key refusal.
class FailingAutoConnect : public testing::CommandsTest {
  protected:
    StartupConfig config() const override {
        StartupConfig config = CommandsTest::config();
        config.symbol = "abat";
        config.settings.protocol = "quic-tunnel";
        return config;
    }
    // The capture is created before the base SetUp so that it is live when the set-up step's
    // auto-connect logs its failure.
    void SetUp() override {
        capture_ = std::make_unique<log::LogCapture>();
        CommandsTest::SetUp();
    }
    std::unique_ptr<log::LogCapture> capture_;
};

// The failed auto-connect only logs; no connection-status event is emitted.
TEST_F(FailingAutoConnect, OnlyLogsTheError) {
    ASSERT_TRUE(
        capture_->wait_for("Auto-connect failed: API key is required for quic-tunnel mode"));
    EXPECT_EQ(app_->count("connection-status"), 0u);
}

}  // namespace
}  // namespace orderlens
