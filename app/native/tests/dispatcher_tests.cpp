// The dispatcher: which names it takes, the version answer, and every argument rejection.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/native/src/dispatcher_arguments.hpp"
#include "app/native/src/version.hpp"
#include "app/native/tests/commands_fixture.hpp"
#include "source_revision.hpp"

namespace orderlens {
namespace {

using testing::CommandsTest;
using testing::rejected;
using testing::resolved;
using Dispatcher = CommandsTest;

// Names are matched exactly. A change of case, added spaces, a trailing newline or a near miss all
// come back unhandled.
TEST_F(Dispatcher, NamesOutsideTheElevenAreLeftToTheShell) {
    for (const char* name : {"Connect", " connect", "connect ", "CONNECT", "", "get_version2",
                             "getState", "plugin:event|listen", "connect\n"}) {
        SCOPED_TRACE(name);
        // Starts true, so the check proves invoke writes false.
        bool handled = true;
        EXPECT_EQ(invoke(name, std::string("{}"), "main", &handled), rejected("not handled"));
        EXPECT_FALSE(handled);
    }
}

TEST_F(Dispatcher, GetVersionIsAnsweredAtOnceWithTheVersionText) {
    // Built straight from the revision, then compared with kVersionText at the end, so both the
    // answer and the constant are checked against it.
    const std::string version = std::string("0.9.277 (") + kSourceRevision + ")";
    // The 9 characters of "0.9.277 (" plus the closing parenthesis make 18 only with an
    // 8-character revision.
    ASSERT_EQ(version.size(), 18u);
    // get_version ignores its arguments: valid, mismatched, unparsable and byte payloads all get
    // the same answer.
    for (const webview::InvokeArguments& arguments :
         {webview::InvokeArguments(std::string("{}")),
          webview::InvokeArguments(std::string("{\"depth\": \"x\"}")),
          webview::InvokeArguments(std::string("not json")),
          webview::InvokeArguments(std::vector<std::uint8_t>{1, 2, 3})}) {
        std::string answer;
        webview::Invocation invocation;
        invocation.command = "get_version";
        invocation.arguments = arguments;
        invocation.app = app_;
        // Both callbacks write to answer, so a rejection shows up as a wrong string rather than a
        // missed call.
        invocation.resolve = [&](std::string json) { answer = std::move(json); };
        invocation.reject = [&](std::string text) { answer = "rejected: " + text; };
        // invoke_handler returns true for a name it takes.
        EXPECT_TRUE(invoke_handler(invocation, managed_));
        // The version comes back as a JSON string, so it is wrapped in quotes.
        EXPECT_EQ(answer, "\"" + version + "\"");  // before invoke_handler returned
    }
    EXPECT_EQ(kVersionText, version);
}

// One expected rejection: the command name, the raw argument text and the exact message.
struct Rejection {
    const char* command;
    std::string arguments;
    std::string text;
};

TEST_F(Dispatcher, RejectsArgumentsThatDoNotDecodeAndChangesNothing) {
    // Keys are checked in a fixed order and the first failure is reported. With symbol missing,
    // {"depth":"x"} reports symbol, and save_settings with a bad tunnelQuicUrl never reaches
    // tunnelIbkrHost. Whole-valued floats such as 10.0 and 1e2 are still refused as floating
    // point. One past the largest 64-bit unsigned value parses as a float. A negative number is
    // refused as an integer value. Keys need their exact camelCase spelling, so "Depth" and
    // "api_key" count as missing.
    const Rejection cases[] = {
        {"connect", "{}", "command connect missing required key symbol"},
        {"connect", R"({"depth": "x"})", "command connect missing required key symbol"},
        {"connect", R"({"symbol": "AAPL"})", "command connect missing required key depth"},
        {"connect", R"({"symbol": 5, "depth": "x"})",
         "invalid args `symbol` for command `connect`: invalid type: integer `5`, expected a "
         "string"},
        {"connect", R"({"symbol": null, "depth": 10})",
         "invalid args `symbol` for command `connect`: invalid type: unit value, expected a "
         "string"},
        {"connect", R"({"symbol": "AAPL", "depth": 10.5})",
         "invalid args `depth` for command `connect`: invalid type: floating point `10.5`, "
         "expected size_t"},
        {"set_depth", R"({"depth": -1})",
         "invalid args `depth` for command `set_depth`: invalid value: integer `-1`, expected "
         "size_t"},
        {"set_depth", R"({"depth": null})",
         "invalid args `depth` for command `set_depth`: invalid type: unit value, expected "
         "size_t"},
        {"set_depth", R"({"depth": "12"})",
         "invalid args `depth` for command `set_depth`: invalid type: string \"12\", expected "
         "size_t"},
        {"set_depth", R"({"depth": 10.0})",
         "invalid args `depth` for command `set_depth`: invalid type: floating point `10.0`, "
         "expected size_t"},
        {"set_depth", R"({"depth": 1e2})",
         "invalid args `depth` for command `set_depth`: invalid type: floating point `100.0`, "
         "expected size_t"},
        {"set_depth", R"({"depth": 1.5e-7})",
         "invalid args `depth` for command `set_depth`: invalid type: floating point "
         "`0.00000015`, expected size_t"},
        {"set_depth", R"({"depth": 18446744073709551616})",
         "invalid args `depth` for command `set_depth`: invalid type: floating point "
         "`18446744073709551616.0`, expected size_t"},
        {"set_depth", R"({"depth": -9223372036854775808})",
         "invalid args `depth` for command `set_depth`: invalid value: integer "
         "`-9223372036854775808`, expected size_t"},
        {"set_depth", R"({"depth": true})",
         "invalid args `depth` for command `set_depth`: invalid type: boolean `true`, expected "
         "size_t"},
        {"set_depth", R"({"depth": [12]})",
         "invalid args `depth` for command `set_depth`: invalid type: sequence, expected size_t"},
        {"set_depth", R"({"depth": {"n": 12}})",
         "invalid args `depth` for command `set_depth`: invalid type: map, expected size_t"},
        {"set_depth", R"({"Depth": 12})", "command set_depth missing required key depth"},
        {"set_depth", "[12]", "command set_depth missing required key depth"},
        {"set_depth", "not json", "command set_depth missing required key depth"},
        {"set_stats_visible", R"({"visible": 1})",
         "invalid args `visible` for command `set_stats_visible`: invalid type: integer `1`, "
         "expected a boolean"},
        {"set_always_on_top", R"({"enabled": "true"})",
         "invalid args `enabled` for command `set_always_on_top`: invalid type: string "
         "\"true\", expected a boolean"},
        {"set_luld_enabled", "{}", "command set_luld_enabled missing required key enabled"},
        {"save_settings",
         R"({"remote": "r", "api_key": "k", "protocol": "p", "quicUrl": "q",
             "tunnelQuicUrl": "t", "tunnelIbkrHost": "h"})",
         "command save_settings missing required key apiKey"},
        {"save_settings",
         R"({"remote": "r", "apiKey": "k", "protocol": "p", "quicUrl": "q",
             "tunnelQuicUrl": false, "tunnelIbkrHost": 3})",
         "invalid args `tunnelQuicUrl` for command `save_settings`: invalid type: boolean "
         "`false`, expected a string"},
        {"save_settings", R"({"remote": ["x"]})",
         "invalid args `remote` for command `save_settings`: invalid type: sequence, expected a "
         "string"},
    };
    // A snapshot taken before any case lets the final check prove that no rejection changed
    // anything.
    const std::string before = state_json();
    for (const Rejection& c : cases) {
        SCOPED_TRACE(c.command + (" " + c.arguments));
        // Each case must fail with exactly its listed text.
        EXPECT_EQ(answer(c.command, c.arguments), rejected(c.text));
    }
    EXPECT_EQ(state_json(), before);
    // Besides leaving the state alone, the rejections send no page event and never write the
    // settings file.
    EXPECT_TRUE(app_->events().empty());
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(Dispatcher, BytesPayloadIsRejectedForTheFirstKeyOnly) {
    const std::vector<std::uint8_t> bytes{0x7b, 0x7d};
    // A byte payload is refused by its kind, and the message names only the command's first
    // required key.
    EXPECT_EQ(invoke("connect", bytes).text,
              "command connect expected a value for key symbol but the IPC call used a bytes "
              "payload");
    EXPECT_EQ(invoke("set_depth", bytes).text,
              "command set_depth expected a value for key depth but the IPC call used a bytes "
              "payload");
    // Commands without arguments never look at the payload.
    EXPECT_TRUE(invoke("get_state", bytes).resolved);
    EXPECT_TRUE(invoke("disconnect", bytes).resolved);
}

TEST_F(Dispatcher, ExtraKeysAreIgnored) {
    // An unknown key and a wrongly typed key that set_depth never reads are both ignored. The call
    // resolves with null and the new depth appears in the state.
    EXPECT_EQ(answer("set_depth", R"({"depth": 20, "symbol": 5, "extra": [1]})"), resolved("null"));
    EXPECT_NE(state_json().find("\"depth\":20"), std::string::npos);
}

TEST(DispatcherBeforeSetUp, AnswersInsteadOfRunningWithoutState) {
    // A default ManagedState holds no application state yet.
    ManagedState empty;
    std::string rejection;
    webview::Invocation invocation;
    invocation.command = "get_state";
    invocation.arguments = std::string("{}");
    // Both callbacks write to one string, so a resolve would show up as "resolved ..." and fail
    // the check.
    invocation.resolve = [&](std::string json) { rejection = "resolved " + json; };
    invocation.reject = [&](std::string text) { rejection = text; };
    // The call is still reported as handled; it rejects instead of resolving.
    EXPECT_TRUE(invoke_handler(invocation, empty));
    EXPECT_EQ(rejection, "the application is still starting");
}

TEST(DescribeJsonValue, NamesEveryKindAsTheRejectionsDo) {
    using Json = nlohmann::json;
    const std::pair<const char*, const char*> cases[] = {
        {"true", "boolean `true`"},
        {"0", "integer `0`"},
        {"-7", "integer `-7`"},
        {"0.5", "floating point `0.5`"},
        {"-0.0", "floating point `-0.0`"},
        {"1e20", "floating point `100000000000000000000.0`"},
        {R"("a\"b\\c\n\u0001")", R"(string "a\"b\\c\n\u{1}")"},
        {R"("ключ")", R"(string "ключ")"},
        {"null", "unit value"},
        {"[]", "sequence"},
        {"{}", "map"},
    };
    for (const auto& [json, description] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(describe_json_value(Json::parse(json)), description);
    }
}

}  // namespace
}  // namespace orderlens
