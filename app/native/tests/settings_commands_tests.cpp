// The settings dialog's two commands, with a real Secret Service.
#include <string>

#include <gtest/gtest.h>

#include "app/native/src/settings.hpp"
#include "app/native/tests/commands_fixture.hpp"

namespace orderlens {
namespace {

using testing::CommandsTest;
using testing::rejected;
using testing::resolved;

// Builds save_settings arguments in the dialog's camelCase names. Only the key and the protocol
// vary; the other values are fixed so that later checks can compare them exactly.
std::string save_arguments(const std::string& api_key, const std::string& protocol = "ws") {
    return std::string(R"({"remote": "ws://127.0.0.1:1/new", "apiKey": ")") + api_key +
           R"(", "protocol": ")" + protocol +
           R"(", "quicUrl": "quic://q:1", "tunnelQuicUrl": "quic://t:2", "tunnelIbkrHost": "gw:4001"})";
}

class SettingsCommands : public CommandsTest {
  protected:
    // get_settings answers in snake_case, with the key in force included.
    std::string settings_json() { return invoke("get_settings").text; }
};

// With nothing stored, api_key is an empty string, not null. The other values are the fixture's
// defaults.
TEST_F(SettingsCommands, GetSettingsGivesTheSettingsInForceWithAnEmptyKeyWhenThereIsNone) {
    EXPECT_EQ(settings_json(),
              std::string(R"({"remote":")") + testing::kClosedRelay +
                  R"(","api_key":"","protocol":"ws","quic_url":"quic://127.0.0.1:1",)"
                  R"("tunnel_quic_url":"quic://127.0.0.1:1","tunnel_ibkr_host":""})");
}

// The file starts with depth 25, which the dialog does not send, so the written file must keep it
// while remote is replaced. The key's surrounding spaces are kept, and the written file carries no
// api_key.
TEST_F(SettingsCommands, SaveKeepsTheKeyInTheStoreAndWritesTheFileWithoutIt) {
    write_file(settings_file(), R"({"depth": 25, "remote": "old"})");
    ASSERT_EQ(answer("save_settings", save_arguments("  secret key  ")), resolved("null"));
    EXPECT_EQ(read_api_key(), "  secret key  ");
    EXPECT_EQ(
        settings_json(),
        R"({"remote":"ws://127.0.0.1:1/new","api_key":"  secret key  ","protocol":"ws",)"
        R"("quic_url":"quic://q:1","tunnel_quic_url":"quic://t:2","tunnel_ibkr_host":"gw:4001"})");
    EXPECT_EQ(read_file(settings_file()), serialise_settings({.remote = "ws://127.0.0.1:1/new",
                                                              .protocol = "ws",
                                                              .quic_url = "quic://q:1",
                                                              .depth = 25,
                                                              .tunnel_quic_url = "quic://t:2",
                                                              .tunnel_ibkr_host = "gw:4001"}));
    EXPECT_TRUE(app_->events().empty());  // nothing was connected, so nothing restarts
}

// An empty key deletes the stored one, and get_settings then reports "".
TEST_F(SettingsCommands, EmptyKeyRemovesTheStoredKey) {
    ASSERT_TRUE(store_api_key("old-key"));
    ASSERT_EQ(answer("save_settings", save_arguments("")), resolved("null"));
    EXPECT_EQ(read_api_key(), std::nullopt);
    EXPECT_NE(settings_json().find(R"("api_key":"")"), std::string::npos);
}

// The key still in the file is moved out first and then replaced by the dialog's key, so the
// reloaded file has no api_key.
TEST_F(SettingsCommands, SaveMovesAKeyStillInTheFileBeforeApplyingTheNewOne) {
    write_file(settings_file(), R"({"api_key": "file-key"})");
    ASSERT_EQ(answer("save_settings", save_arguments("dialog-key")), resolved("null"));
    EXPECT_EQ(read_api_key(), "dialog-key");
    EXPECT_EQ(load_settings().api_key, std::nullopt);
}

// While connected, a save restarts the connection, and the newest status carries the new protocol
// "other". After a disconnect, a save emits no status.
TEST_F(SettingsCommands, SaveRestartsOnlyARunningConnection) {
    ASSERT_EQ(answer("connect", R"({"symbol": "AAPL", "depth": 10})"), resolved("null"));
    ASSERT_EQ(answer("save_settings", save_arguments("k", "other")), resolved("null"));
    EXPECT_EQ(app_->payloads("connection-status").back(),
              R"({"connected":true,"symbol":"AAPL","ibkr_rows":10,"protocol":"other"})");

    ASSERT_EQ(answer("disconnect"), resolved("null"));
    const std::size_t statuses = app_->count("connection-status");
    ASSERT_EQ(answer("save_settings", save_arguments("k", "ws")), resolved("null"));
    EXPECT_EQ(app_->count("connection-status"), statuses);
}

// The settings file already shows quic-tunnel, so the values are written before the restart is
// tried. The failed restart leaves the state disconnected.
TEST_F(SettingsCommands, RestartFailureIsTheCommandsErrorAfterTheSettingsAreSaved) {
    ASSERT_EQ(answer("connect", R"({"symbol": "AAPL", "depth": 10})"), resolved("null"));
    EXPECT_EQ(answer("save_settings", save_arguments("", "quic-tunnel")),
              rejected("API key is required for quic-tunnel mode"));
    EXPECT_EQ(load_settings().protocol, "quic-tunnel");
    EXPECT_NE(state_json().find(R"("connected":false)"), std::string::npos);
}

// With neither variable set there is no settings path. The key still reaches the store and
// get_settings, but the command fails and no restart follows.
TEST_F(SettingsCommands, WithoutASettingsPathTheValuesApplyButTheCommandFails) {
    ASSERT_EQ(answer("connect", R"({"symbol": "AAPL", "depth": 10})"), resolved("null"));
    const std::size_t statuses = app_->count("connection-status");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(answer("save_settings", save_arguments("k2")),
              rejected("could not determine config directory"));
    EXPECT_NE(settings_json().find(R"("api_key":"k2")"), std::string::npos);
    EXPECT_EQ(read_api_key(), "k2");
    EXPECT_EQ(app_->count("connection-status"), statuses);  // no restart
}

// The file is cut short after "25,". The error text says it was left unchanged and its bytes are
// indeed unchanged, yet the key is stored and in force.
TEST_F(SettingsCommands, AnUnreadableSettingsFileIsKeptAndTheSaveFails) {
    const std::string text = "{\"depth\": 25,";
    write_file(settings_file(), text);
    const auto reply = answer("save_settings", save_arguments("k3"));
    EXPECT_FALSE(reply.resolved);
    EXPECT_NE(reply.text.find("left unchanged"), std::string::npos) << reply.text;
    EXPECT_EQ(read_file(settings_file()), text);
    EXPECT_EQ(read_api_key(), "k3");
    EXPECT_NE(settings_json().find(R"("api_key":"k3")"), std::string::npos);
}

}  // namespace
}  // namespace orderlens
