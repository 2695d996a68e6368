// The command-line definition (CLI11) and the strict reading of its values into Args.
//
// CLI11 collects every value as text; the numbers are converted here, because CLI11's own
// conversion accepts forms the options must refuse (hexadecimal, octal, surrounding spaces).
#include "feed/src/args.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <ranges>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "platform/text/utf8.hpp"
#include "source_revision.hpp"

namespace orderlens {
namespace {

constexpr std::string_view kCommandName = "orderlens";
constexpr std::string_view kCommandVersion = "0.9.271";
constexpr std::string_view kAbout = "Level II market depth viewer";

// Switch options are registered as CLI11 flags and all others as text. The kind also chooses the
// integer type that convert parses with.
enum class Takes { Text, Port, Signed32, Unsigned64, Switch };

struct OptionSpec {
    std::string_view name;  // without the leading "--"
    std::string_view value_name;
    Takes takes;
    std::string_view help;
};

// The long options in the order of the help text; the field of each is its name with "-" as "_".
constexpr std::array<OptionSpec, 16> kOptions{{
    {"host", "HOST", Takes::Text, "IBKR host (only needed for direct/quic-tunnel modes)"},
    {"port", "PORT", Takes::Port, "IBKR port (only needed for direct/quic-tunnel modes)"},
    {"client-id", "CLIENT_ID", Takes::Signed32, "IBKR client ID"},
    {"ibkr-rows", "IBKR_ROWS", Takes::Signed32, "Number of depth rows to request from IBKR"},
    {"depth", "DEPTH", Takes::Unsigned64,
     "Initial display depth (runtime-adjustable with +/- keys)"},
    {"luld-enabled", "LULD_ENABLED", Takes::Switch, "Enable LULD price band display on startup"},
    {"chart", "CHART", Takes::Switch, "Enable price chart on startup"},
    {"remote", "REMOTE", Takes::Text, "Remote WebSocket URL for L2 relay"},
    {"api-key", "API_KEY", Takes::Text,
     "API key for brantelle-api WebSocket endpoints (LULD and remote L2) Can also embed in the "
     "URL as ?api_key=<key>"},
    {"direct", "DIRECT", Takes::Switch,
     "Connect directly to IBKR TWS/Gateway instead of via the brantelle-api relay. Use this when "
     "the relay is unavailable"},
    {"quic-url", "QUIC_URL", Takes::Text, "QUIC URL for L2 relay (quic://host:port)"},
    {"protocol", "PROTOCOL", Takes::Text,
     "Transport protocol: \"ws\" (WebSocket), \"quic\", \"quic-tunnel\", or \"direct\" (IBKR)"},
    {"tunnel-quic-url", "TUNNEL_QUIC_URL", Takes::Text,
     "QUIC URL for tunnel transport (quic://host:port) — used only with --protocol quic-tunnel"},
    {"tunnel-ibkr-host", "TUNNEL_IBKR_HOST", Takes::Text,
     "Backend IBKR host for tunnel (e.g. ib-gateway.example.net:4001) — required for --protocol "
     "quic-tunnel"},
    {"log-level", "LOG_LEVEL", Takes::Text, "Log level (trace, debug, info, warn, error)"},
    {"log-file", "LOG_FILE", Takes::Text, "Log file path"},
}};

// A name not in the table gives kOptions.size(), one past the end. split_inline_values tests for
// this; the other callers pass only names from the table.
constexpr std::size_t option_index(std::string_view name) {
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
        if (kOptions[i].name == name) {
            return i;
        }
    }
    return kOptions.size();
}

// What CLI11 collected: the symbol, each option's text, each switch's presence.
struct RawArguments {
    std::optional<std::string> symbol;
    std::array<std::optional<std::string>, kOptions.size()> values;
    // Zero-initialised, so a switch that was not given reads false.
    std::array<bool, kOptions.size()> switches{};

    const std::optional<std::string>& value(std::string_view name) const {
        return values[option_index(name)];
    }
    bool present(std::string_view name) const { return switches[option_index(name)]; }
};

// The defaults shown in the help text, rendered from args_default once per process.
const std::string& default_text(std::string_view name) {
    // Built on the first call. Options with no entry here (host, port, api-key, tunnel-ibkr-host
    // and the switches) keep an empty string, which right_column treats as no default.
    static const auto texts = [] {
        const Args defaults = args_default();
        std::array<std::string, kOptions.size()> out;
        out[option_index("client-id")] = fmt::to_string(defaults.client_id);
        out[option_index("ibkr-rows")] = fmt::to_string(defaults.ibkr_rows);
        out[option_index("depth")] = fmt::to_string(defaults.depth);
        out[option_index("remote")] = defaults.remote;
        out[option_index("quic-url")] = defaults.quic_url;
        out[option_index("protocol")] = defaults.protocol;
        out[option_index("tunnel-quic-url")] = defaults.tunnel_quic_url;
        out[option_index("log-level")] = defaults.log_level;
        out[option_index("log-file")] = defaults.log_file;
        return out;
    }();
    return texts[option_index(name)];
}

std::string version_text() {
    // Renders as "name version (revision)".
    return fmt::format("{} {} ({})", kCommandName, kCommandVersion, kSourceRevision);
}

// The help layout: about text, usage, the positional argument, then every option in the order
// of the definition with the parser's own switches last, each on one line.
class HelpLayout : public CLI::Formatter {
  public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode) const override {
        // Help and version are held back during the loop and appended afterwards, so they come
        // last whatever order CLI11 keeps.
        std::vector<std::pair<std::string, std::string>> options;
        std::vector<std::pair<std::string, std::string>> positionals;
        const CLI::Option* help = app->get_help_ptr();
        const CLI::Option* version = app->get_version_ptr();
        for (const CLI::Option* option : app->get_options()) {
            if (option == help || option == version) {
                continue;
            }
            if (option->get_positional()) {
                positionals.emplace_back("[" + option->get_type_name() + "]",
                                         option->get_description());
            } else {
                options.emplace_back(left_column(*option), right_column(*option));
            }
        }
        for (const CLI::Option* own : {help, version}) {
            if (own != nullptr) {
                options.emplace_back(left_column(*own), own->get_description());
            }
        }

        // The width is the longest left column among the options, so their descriptions line up;
        // positionals are not counted.
        std::size_t width = 0;
        for (const auto& [left, right] : options) {
            width = std::max(width, left.size());
        }
        std::string out = fmt::format("{}\n\nUsage: {} [OPTIONS]", app->get_description(), name);
        for (const auto& [left, right] : positionals) {
            out += " " + left;
        }
        out += "\n\nArguments:\n";
        for (const auto& [left, right] : positionals) {
            out += fmt::format("  {}  {}\n", left, right);
        }
        out += "\nOptions:\n";
        for (const auto& [left, right] : options) {
            out += fmt::format("{:<{}}  {}\n", left, width, right);
        }
        return out;
    }

  private:
    // A switch expects no value, so it shows no "<NAME>" and no default.
    static bool takes_value(const CLI::Option& option) { return option.get_expected_min() > 0; }

    static std::string left_column(const CLI::Option& option) {
        std::string out = "  ";
        const auto& shorts = option.get_snames();
        // Options without a short name get four spaces, the width of "-h, ", so their long names
        // line up with those of -h and -V.
        out += shorts.empty() ? "    " : "-" + shorts.front() + ", ";
        out += "--" + option.get_lnames().front();
        if (takes_value(option)) {
            out += " <" + option.get_type_name() + ">";
        }
        return out;
    }

    static std::string right_column(const CLI::Option& option) {
        std::string out = option.get_description();
        // For --depth this appends " [default: " and the default from args_default.
        if (takes_value(option) && !option.get_default_str().empty()) {
            out += " [default: " + option.get_default_str() + "]";
        }
        return out;
    }
};

// The command definition, writing what it reads into `raw`.
std::unique_ptr<CLI::App> args_command(RawArguments& raw, std::string program_name) {
    // Every option writes into raw during parse, so raw must outlive the parse call.
    auto app = std::make_unique<CLI::App>(std::string(kAbout), std::move(program_name));
    app->formatter(std::make_shared<HelpLayout>());
    app->set_help_flag("-h,--help", "Print help");
    app->set_version_flag("-V,--version", version_text(), "Print version");
    app->add_option("symbol", raw.symbol,
                    "Stock symbol (e.g. ABAT). Optional for GUI — prompts if omitted")
        ->type_name("SYMBOL");
    for (std::size_t i = 0; i < kOptions.size(); ++i) {
        const OptionSpec& spec = kOptions[i];
        const std::string flag = "--" + std::string(spec.name);
        CLI::Option* option = spec.takes == Takes::Switch
                                  ? app->add_flag(flag, raw.switches[i], std::string(spec.help))
                                  : app->add_option(flag, raw.values[i], std::string(spec.help));
        // Throw makes a repeated option an error instead of keeping one of its values. Switches
        // are also given a default text, but right_column never shows it.
        option->type_name(std::string(spec.value_name))
            ->default_str(default_text(spec.name))
            ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    }
    return app;
}

// "--name=value" for an option that takes a value becomes "--name" "value", so that an empty
// value after "=" is a value as well (CLI11 would report it missing). A switch given a value
// this way is an error. Arguments after "--" are positional and stay as they are.
std::expected<std::vector<std::string>, std::string> split_inline_values(
    std::span<const std::string> arguments) {
    std::vector<std::string> out;
    bool positional_only = false;
    for (const std::string& argument : arguments) {
        const auto equals = argument.find('=');
        // Arguments after "--", "--" itself, arguments that do not start with "--" and arguments
        // without "=" all pass through unchanged. Seeing "--" sets positional_only for the rest.
        if (positional_only || !argument.starts_with("--") || equals == std::string::npos) {
            positional_only = positional_only || argument == "--";
            out.push_back(argument);
            continue;
        }
        // "--depth=20" gives the name "depth" and becomes "--depth" "20"; "--remote=" becomes
        // "--remote" "".
        const std::string_view name = std::string_view(argument).substr(2, equals - 2);
        const std::size_t index = option_index(name);
        if (index == kOptions.size()) {
            // Unknown names pass through as written, so CLI11 reports them.
            out.push_back(argument);
        } else if (kOptions[index].takes == Takes::Switch) {
            return std::unexpected(fmt::format("unexpected value for the switch --{}", name));
        } else {
            out.emplace_back(argument.substr(0, equals));
            out.emplace_back(argument.substr(equals + 1));
        }
    }
    return out;
}

// Decimal digits with an optional leading "+" (and "-" where the type is signed), nothing else.
template <typename Integer>
std::expected<Integer, std::string> parse_decimal(std::string_view option, std::string_view text) {
    std::string_view digits = text;
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
    }
    Integer value{};
    const char* end = digits.data() + digits.size();
    // digits equals text only when no "+" was removed, so "-" is allowed only without a "+" before
    // it: "+-5" is refused, and so is "-1" for an unsigned type.
    const bool sign_allowed = std::is_signed_v<Integer> && digits == text;
    // The first character must be a digit or an allowed "-", which refuses an empty value, a
    // leading space and a second "+".
    const bool well_formed =
        !digits.empty() && (std::isdigit(static_cast<unsigned char>(digits.front())) ||
                            (sign_allowed && digits.front() == '-'));
    // from_chars reads base 10 and reports out-of-range values. The stop != end test refuses
    // trailing text, so "0x1F" stops at "x" and fails, and "65536" for a port fails as out of
    // range.
    const auto [stop, status] = std::from_chars(digits.data(), end, value);
    if (!well_formed || status != std::errc{} || stop != end) {
        // The range comes from the type; for a port it reads "from 0 to 65535".
        return std::unexpected(
            fmt::format("invalid value '{}' for '--{}': expected an integer "
                        "from {} to {}",
                        text, option, std::numeric_limits<Integer>::min(),
                        std::numeric_limits<Integer>::max()));
    }
    return value;
}

std::expected<Args, std::string> convert(const RawArguments& raw) {
    // Values not given keep their defaults, except the three optional texts (host, api-key,
    // tunnel-ibkr-host), which are taken from raw as they are, empty when absent.
    Args args = args_default();
    args.symbol = raw.symbol;
    args.host = raw.value("host");
    if (const auto& port = raw.value("port")) {
        auto value = parse_decimal<std::uint16_t>("port", *port);
        if (!value) {
            return std::unexpected(value.error());
        }
        args.port = *value;
    }
    for (auto [name, field] :
         {std::pair{"client-id", &Args::client_id}, std::pair{"ibkr-rows", &Args::ibkr_rows}}) {
        if (const auto& text = raw.value(name)) {
            auto value = parse_decimal<std::int32_t>(name, *text);
            if (!value) {
                return std::unexpected(value.error());
            }
            args.*field = *value;
        }
    }
    if (const auto& depth = raw.value("depth")) {
        auto value = parse_decimal<std::uint64_t>("depth", *depth);
        if (!value) {
            return std::unexpected(value.error());
        }
        args.depth = *value;
    }
    // A switch is true only when given and false otherwise, whatever args_default holds for it.
    args.luld_enabled = raw.present("luld-enabled");
    args.chart = raw.present("chart");
    args.direct = raw.present("direct");
    args.api_key = raw.value("api-key");
    args.tunnel_ibkr_host = raw.value("tunnel-ibkr-host");
    for (auto [name, field] :
         {std::pair{"remote", &Args::remote}, std::pair{"quic-url", &Args::quic_url},
          std::pair{"protocol", &Args::protocol},
          std::pair{"tunnel-quic-url", &Args::tunnel_quic_url},
          std::pair{"log-level", &Args::log_level}, std::pair{"log-file", &Args::log_file}}) {
        if (const auto& text = raw.value(name)) {
            args.*field = *text;
        }
    }
    return args;
}

// "/usr/local/bin/orderlens" gives "orderlens". An empty list, or an empty first argument, gives
// kCommandName.
std::string program_name(std::span<const std::string> arguments) {
    if (arguments.empty() || arguments.front().empty()) {
        return std::string(kCommandName);
    }
    const std::string& path = arguments.front();
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ArgsStop invalid(std::string message) {
    return ArgsStop{ArgsStop::Kind::Invalid, std::move(message)};
}

}  // namespace

std::expected<Args, ArgsStop> parse_args(std::span<const std::string> arguments) {
    // Every argument, the program path included, must be valid UTF-8 before any other check runs.
    for (const std::string& argument : arguments) {
        if (!utf8::is_valid(utf8::bytes_of(argument))) {
            return std::unexpected(invalid("an argument is not valid UTF-8"));
        }
    }
    // The program path is dropped before the splitting, which would otherwise treat it as an
    // argument.
    const std::span<const std::string> after_program =
        arguments.empty() ? arguments : arguments.subspan(1);
    auto split = split_inline_values(after_program);
    if (!split) {
        return std::unexpected(invalid(split.error()));
    }

    RawArguments raw;
    const auto app = args_command(raw, program_name(arguments));
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(split->rbegin(), split->rend());
    try {
        app->parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return std::unexpected(ArgsStop{ArgsStop::Kind::Help, app->help()});
    } catch (const CLI::CallForVersion&) {
        return std::unexpected(ArgsStop{ArgsStop::Kind::Version, version_text() + "\n"});
    } catch (const CLI::ParseError& error) {
        return std::unexpected(invalid(error.what()));
    }
    // Values are converted only after CLI11 accepts the syntax, so syntax errors are reported
    // before bad numbers.
    auto args = convert(raw);
    if (!args) {
        return std::unexpected(invalid(args.error()));
    }
    return std::move(*args);
}

}  // namespace orderlens
