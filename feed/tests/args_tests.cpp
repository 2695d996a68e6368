/*
 * Tests parse_args through a helper that puts a program path in front of the arguments. Accepted
 * command lines are compared as whole Args values against args_default() changed by one lambda.
 * Malformed, repeated or unknown arguments must stop with kind Invalid and a non-empty text. The
 * version switches and --help must stop with the exact version line and a help text that lists
 * every option in order with its help and default.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed/src/args.hpp"
#include "source_revision.hpp"

namespace orderlens {
namespace {

// Takes the vector by value so the program path can be inserted in the first position, where
// argv[0] goes; each test then lists only its options.
std::expected<Args, ArgsStop> parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/usr/local/bin/orderlens-gui");
    return parse_args(arguments);
}

// Checks the defaults both as a whole and field by field, so a wrong value in args_default() alone
// cannot make the test pass.
TEST(Args, NoArgumentsGiveTheDefaults) {
    const auto args = parse({});
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, args_default());
    EXPECT_EQ(args->symbol, std::nullopt);
    EXPECT_EQ(args->client_id, 1100);
    EXPECT_EQ(args->ibkr_rows, 10);
    EXPECT_EQ(args->depth, 10u);
    // One check covers the three switches, which all default to false.
    EXPECT_FALSE(args->luld_enabled || args->chart || args->direct);
    EXPECT_EQ(args->remote, "wss://relay.brantelle.net/api/ws/l2");
    EXPECT_EQ(args->quic_url, "quic://relay.brantelle.net:4433");
    // The tunnel URL defaults to the same value as quic_url.
    EXPECT_EQ(args->tunnel_quic_url, args->quic_url);
    EXPECT_EQ(args->protocol, "quic");
    EXPECT_EQ(args->log_level, "info");
    EXPECT_EQ(args->log_file, "/tmp/orderlens-tui.log");
}

// One accepted command line and the whole Args it must produce.
struct Accepted {
    std::vector<std::string> arguments;
    Args expected;
};

// Starts from the defaults and applies one change, so each case names only the fields it sets, and
// every other field must stay at its default for EXPECT_EQ to pass.
Args with(auto change) {
    Args args = args_default();
    change(args);
    return args;
}

TEST(Args, ReadsEveryOptionIntoItsField) {
    // Covers both "--opt value" and "--opt=value", range edges such as port 0 and 65535,
    // INT32_MIN, INT32_MAX and UINT64_MAX for depth, a leading "+", empty values, free text that
    // is not checked for protocol and log level, options on either side of the symbol, and "--"
    // making the next argument the symbol even when it looks like an option.
    const Accepted cases[] = {
        {{"abat"}, with([](Args& a) { a.symbol = "abat"; })},
        {{"--host", "10.0.0.5"}, with([](Args& a) { a.host = "10.0.0.5"; })},
        {{"--port", "4002"}, with([](Args& a) { a.port = 4002; })},
        {{"--port", "0"}, with([](Args& a) { a.port = 0; })},
        {{"--port=65535"}, with([](Args& a) { a.port = 65535; })},
        {{"--client-id", "-5"}, with([](Args& a) { a.client_id = -5; })},
        {{"--client-id=-2147483648"}, with([](Args& a) { a.client_id = INT32_MIN; })},
        {{"--ibkr-rows", "2147483647"}, with([](Args& a) { a.ibkr_rows = INT32_MAX; })},
        {{"--depth", "20"}, with([](Args& a) { a.depth = 20; })},
        {{"--depth=20"}, with([](Args& a) { a.depth = 20; })},
        {{"--depth", "+12"}, with([](Args& a) { a.depth = 12; })},
        {{"--depth", "3"}, with([](Args& a) { a.depth = 3; })},
        {{"--depth", "18446744073709551615"}, with([](Args& a) { a.depth = UINT64_MAX; })},
        {{"--luld-enabled"}, with([](Args& a) { a.luld_enabled = true; })},
        {{"--chart", "--direct"}, with([](Args& a) { a.chart = a.direct = true; })},
        {{"--remote", ""}, with([](Args& a) { a.remote = ""; })},
        {{"--remote="}, with([](Args& a) { a.remote = ""; })},
        {{"--remote=wss://h/x?a=b"}, with([](Args& a) { a.remote = "wss://h/x?a=b"; })},
        {{"--api-key", "k-1"}, with([](Args& a) { a.api_key = "k-1"; })},
        {{"--quic-url", "quic://127.0.0.1:9"},
         with([](Args& a) { a.quic_url = "quic://127.0.0.1:9"; })},
        {{"--protocol", "direct"}, with([](Args& a) { a.protocol = "direct"; })},
        {{"--protocol", "anything at all"}, with([](Args& a) { a.protocol = "anything at all"; })},
        {{"--tunnel-quic-url", "quic://t:1"},
         with([](Args& a) { a.tunnel_quic_url = "quic://t:1"; })},
        {{"--tunnel-ibkr-host", "gw:4001"}, with([](Args& a) { a.tunnel_ibkr_host = "gw:4001"; })},
        {{"--log-level", "loud"}, with([](Args& a) { a.log_level = "loud"; })},
        {{"--log-file", "/tmp/x.log"}, with([](Args& a) { a.log_file = "/tmp/x.log"; })},
        {{"--depth", "25", "MSFT", "--luld-enabled"},
         with([](Args& a) { a.depth = 25, a.symbol = "MSFT", a.luld_enabled = true; })},
        {{"--", "--chart"}, with([](Args& a) { a.symbol = "--chart"; })},
        {{"  spaced  "}, with([](Args& a) { a.symbol = "  spaced  "; })},
    };
    for (const Accepted& c : cases) {
        // Labels each failure with its argument list, since all the cases share one loop.
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const auto args = parse(c.arguments);
        // On failure, prints the parser's error text.
        ASSERT_TRUE(args.has_value()) << args.error().text;
        EXPECT_EQ(*args, c.expected);
    }
}

TEST(Args, RejectsWhatTheValueRulesForbid) {
    // Rejected: numbers out of range or not in decimal, signs and spaces that depth does not
    // allow, a depth one above UINT64_MAX, a missing or empty value, a value given to a switch,
    // any option given twice, a second symbol, unknown, miscased, shortened or single-dash
    // options, and text that is not valid UTF-8.
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "70000"},
        {"--port", "-1"},
        {"--port", "0x10"},
        {"--client-id", "3000000000"},
        {"--ibkr-rows", "-2147483649"},
        {"--client-id", "1.5"},
        {"--depth", "-1"},
        {"--depth", "-0"},
        {"--depth", ""},
        {"--depth="},
        {"--depth", "+"},
        {"--depth", "++1"},
        {"--depth", "+-1"},
        {"--depth", "12a"},
        {"--depth", " 12"},
        {"--depth", "0x10"},
        {"--depth", "1e3"},
        {"--depth", "18446744073709551616"},
        {"--depth"},
        {"--luld-enabled=true"},
        {"--chart=false"},
        {"--direct="},
        {"--depth", "20", "--depth", "30"},
        {"--remote", "a", "--remote=a"},
        {"--chart", "--chart"},
        {"AAPL", "MSFT"},
        {"--foo", "AAPL"},
        {"AAPL", "--Depth", "5"},
        {"--dep", "5"},
        {"-d", "5"},
        {"AAPL\xff"},
        {"--remote", "wss://h/\xc3"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        const auto args = parse(arguments);
        ASSERT_FALSE(args.has_value());
        // Each of these stops as Invalid rather than as Help or Version, and each carries a
        // message.
        EXPECT_EQ(args.error().kind, ArgsStop::Kind::Invalid);
        EXPECT_FALSE(args.error().text.empty());
    }
}

TEST(Args, VersionSwitchesGiveTheVersionLine) {
    // The expected line joins the version with kSourceRevision in parentheses and ends with a
    // newline.
    const std::string expected = std::string("orderlens 0.9.271 (") + kSourceRevision + ")\n";
    for (const char* flag : {"-V", "--version"}) {
        // A valid symbol before the flag does not prevent the version stop.
        const auto args = parse({"AAPL", flag});
        ASSERT_FALSE(args.has_value());
        EXPECT_EQ(args.error().kind, ArgsStop::Kind::Version);
        EXPECT_EQ(args.error().text, expected);
    }
}

// The expected content of one option line in the help text.
struct HelpLine {
    std::string option;  // name and value name as shown
    std::string help;
    std::string default_shown;  // empty: no default is shown
};

TEST(Args, HelpListsEveryOptionInOrderWithValueNamesAndDefaults) {
    const auto args = parse({"--help"});
    ASSERT_FALSE(args.has_value());
    ASSERT_EQ(args.error().kind, ArgsStop::Kind::Help);
    const std::string& text = args.error().text;
    EXPECT_TRUE(text.starts_with("Level II market depth viewer\n")) << text;
    EXPECT_NE(text.find("Usage: orderlens-gui [OPTIONS] [SYMBOL]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[SYMBOL]  Stock symbol (e.g. ABAT). Optional for GUI — prompts if "
                        "omitted\n"),
              std::string::npos)
        << text;

    // Listed in the order the help must show them; the loop checks that each line appears after
    // the one before it.
    const HelpLine lines[] = {
        {"--host <HOST>", "IBKR host (only needed for direct/quic-tunnel modes)", ""},
        {"--port <PORT>", "IBKR port (only needed for direct/quic-tunnel modes)", ""},
        {"--client-id <CLIENT_ID>", "IBKR client ID", "1100"},
        {"--ibkr-rows <IBKR_ROWS>", "Number of depth rows to request from IBKR", "10"},
        {"--depth <DEPTH>", "Initial display depth (runtime-adjustable with +/- keys)", "10"},
        {"--luld-enabled", "Enable LULD price band display on startup", ""},
        {"--chart", "Enable price chart on startup", ""},
        {"--remote <REMOTE>", "Remote WebSocket URL for L2 relay",
         "wss://relay.brantelle.net/api/ws/l2"},
        {"--api-key <API_KEY>",
         "API key for brantelle-api WebSocket endpoints (LULD and remote L2) Can also embed in "
         "the URL as ?api_key=<key>",
         ""},
        {"--direct",
         "Connect directly to IBKR TWS/Gateway instead of via the brantelle-api relay. Use this "
         "when the relay is unavailable",
         ""},
        {"--quic-url <QUIC_URL>", "QUIC URL for L2 relay (quic://host:port)",
         "quic://relay.brantelle.net:4433"},
        {"--protocol <PROTOCOL>",
         "Transport protocol: \"ws\" (WebSocket), \"quic\", \"quic-tunnel\", or \"direct\" (IBKR)",
         "quic"},
        {"--tunnel-quic-url <TUNNEL_QUIC_URL>",
         "QUIC URL for tunnel transport (quic://host:port) — used only with --protocol "
         "quic-tunnel",
         "quic://relay.brantelle.net:4433"},
        {"--tunnel-ibkr-host <TUNNEL_IBKR_HOST>", "Backend IBKR host for tunnel (e.g. ", ""},
        {"--log-level <LOG_LEVEL>", "Log level (trace, debug, info, warn, error)", "info"},
        {"--log-file <LOG_FILE>", "Log file path", "/tmp/orderlens-tui.log"},
        {"-h, --help", "Print help", ""},
        {"-V, --version", "Print version", ""},
    };
    std::size_t previous = 0;
    for (const HelpLine& line : lines) {
        SCOPED_TRACE(line.option);
        // The option must be indented by two spaces and followed by a space, so the search finds
        // the option's own line rather than a mention inside another option's help.
        const std::size_t at = text.find("  " + line.option + " ");
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_GT(at, previous);
        previous = at;
        // The line runs from the option up to the next newline, and the help and the default are
        // checked within that line only.
        const std::string shown = text.substr(at, text.find('\n', at) - at);
        EXPECT_NE(shown.find(line.help), std::string::npos) << shown;
        if (line.default_shown.empty()) {
            EXPECT_EQ(shown.find("[default:"), std::string::npos) << shown;
        } else {
            // When there is a default, the line must end with it in the form " [default: value]".
            EXPECT_TRUE(shown.ends_with(" [default: " + line.default_shown + "]")) << shown;
        }
    }
    // The table entry for --tunnel-ibkr-host stops at "e.g. ", so the rest of that help text is
    // checked here.
    EXPECT_NE(text.find(":4001) — required for --protocol quic-tunnel"), std::string::npos);
    // -h must give exactly the same text as --help.
    EXPECT_EQ(parse({"-h"}).error().text, text);
}

}  // namespace
}  // namespace orderlens
