// viewer_load: the whole viewer under a simulated market. For each protocol and rate it runs
// relay-sim, the probing viewer on a private display and its page, warms up, then measures the
// CPU (% of one core) of the viewer, its web process and their sum, their peak RSS, and the
// depth updates a second the page handled. With --soak it runs one long case and prints the
// RSS as it goes, and whether it stayed flat.
//     viewer_load [--protocol ws,quic] [--rate 200,2000] [--seconds 30] [--warm-up 10]
//     viewer_load --soak 300 [--every 30] [--protocol quic] [--rate 0]
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/viewer_load/process_usage.hpp"
#include "bench/viewer_load/signal_cleanup.hpp"
#include "bench/viewer_load/viewer_session.hpp"

namespace {

using namespace orderlens;
using namespace orderlens::viewer_load;
namespace fs = std::filesystem;

// Filled by parse_options; empty protocols and rates are filled in afterwards, depending on
// whether soak_seconds is set.
struct Options {
    std::vector<std::string> protocols;  // by default ws and quic, for a soak quic alone
    std::vector<double> rates;           // by default 200 and 2000, for a soak 0 (no limit)
    double seconds = 30;
    double warm_up = 10;
    // Set, even to 0, means soak mode: main tests whether it holds a value, not what the value is.
    std::optional<double> soak_seconds;
    double every = 30;
};

// The figures of one moment: usage of the viewer and its WebKit helpers, and the probe's count.
struct Sample {
    std::chrono::steady_clock::time_point at;
    ProcessUsage viewer;
    ProcessUsage web;
    // Empty when no network helper is found; that does not fail the sample.
    std::optional<ProcessUsage> network;
    ProbeCount probe;
};

struct Interval {
    double viewer_cpu = 0;  // % of one core
    double web_cpu = 0;
    std::optional<double> network_cpu;
    double depth_updates = 0;  // a second, as the page handled them
};

struct CaseResult {
    std::string protocol;
    double rate = 0;
    Interval interval;
    double viewer_peak_mb = 0;
    double web_peak_mb = 0;
};

// Splits at commas with getline: "ws,quic" gives two parts, a trailing comma adds nothing,
// "ws,,quic" gives an empty part that the option's own check then rejects, and an empty text gives
// none.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream items(text);
    for (std::string item; std::getline(items, item, ',');) {
        parts.push_back(item);
    }
    return parts;
}

std::optional<double> non_negative_number(const std::string& text) {
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // Rejects text with no number parsed, anything after the number, and negatives; "2e3" is taken
    // as 2000.
    if (end == text.c_str() || *end != '\0' || number < 0) {
        return std::nullopt;
    }
    return number;
}

std::expected<Options, std::string> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Every option takes a value, so a name in last place is an error.
        if (i + 1 >= argc) {
            return std::unexpected(name + " needs a value");
        }
        const std::string value = argv[++i];
        // Parsed for every option but used only by the numeric ones below; --protocol and --rate
        // check their own values first.
        const auto number = non_negative_number(value);
        if (name == "--protocol") {
            // A repeated --protocol replaces the list, while a repeated --rate adds to it.
            options.protocols = split(value);
            for (const auto& protocol : options.protocols) {
                if (protocol != "ws" && protocol != "quic") {
                    return std::unexpected("--protocol takes ws and quic, not " + protocol);
                }
            }
        } else if (name == "--rate") {
            for (const auto& rate : split(value)) {
                const auto messages = non_negative_number(rate);
                if (!messages) {
                    return std::unexpected("--rate takes messages a second, not " + rate);
                }
                options.rates.push_back(*messages);
            }
        } else if (!number) {
            return std::unexpected(name + " needs a number, not " + value);
        } else if (name == "--seconds") {
            options.seconds = *number;
        } else if (name == "--warm-up") {
            options.warm_up = *number;
        } else if (name == "--soak") {
            options.soak_seconds = *number;
        } else if (name == "--every") {
            options.every = *number;
        } else {
            return std::unexpected("unknown option " + name);
        }
    }
    // Checked after all options are read, so their order does not matter; warm-up and soak may be
    // 0.
    if (options.every <= 0 || options.seconds <= 0) {
        return std::unexpected("--every and --seconds need more than 0");
    }
    // The defaults depend on the mode: a soak runs one case, quic without a rate limit.
    if (options.protocols.empty()) {
        options.protocols = options.soak_seconds ? std::vector<std::string>{"quic"}
                                                 : std::vector<std::string>{"ws", "quic"};
    }
    if (options.rates.empty()) {
        options.rates =
            options.soak_seconds ? std::vector<double>{0} : std::vector<double>{200, 2000};
    }
    return options;
}

std::string rate_text(double rate) {
    // 0 shows as "max"; otherwise {:g} drops trailing zeros, so 2000 shows as "2000".
    return rate == 0 ? "max" : fmt::format("{:g}", rate);
}

// The goals for the sum of viewer and web process, where the benchmark has one.
std::optional<double> cpu_goal(double rate) {
    // Exact comparison: only rates given as 200 or 2000 have a goal, and the table shows "-" for
    // the rest.
    if (rate == 200) {
        return 15;
    }
    if (rate == 2000) {
        return 50;
    }
    return std::nullopt;
}

std::expected<Sample, std::string> take_sample(ViewerSession& session) {
    const pid_t viewer = session.viewer_pid();
    // Each helper is looked up among the viewer's descendants under the name given; a missing
    // network helper is allowed.
    const auto web = find_descendant(viewer, "WebKitWebProces");
    const auto network = find_descendant(viewer, "WebKitNetworkPr");
    const auto viewer_usage = read_usage(viewer);
    const auto web_usage = web ? read_usage(*web) : std::nullopt;
    const auto probe = session.probe_count();
    // The viewer is checked first, so a viewer that has ended reports its output tail rather than
    // a missing web process.
    if (!session.viewer_running() || !viewer_usage) {
        return std::unexpected("the viewer ended:" + session.viewer_output_tail());
    }
    if (!web_usage) {
        return std::unexpected("the viewer has no web process");
    }
    if (!probe) {
        return std::unexpected("the page's probe has not reported");
    }
    return Sample{std::chrono::steady_clock::now(), *viewer_usage, *web_usage,
                  network ? read_usage(*network) : std::nullopt, *probe};
}

Interval between(const Sample& first, const Sample& last) {
    // CPU shares use wall time between the samples: 3 CPU seconds over 30 s is 10 %.
    const double seconds = std::chrono::duration<double>(last.at - first.at).count();
    const auto percent = [&](const ProcessUsage& a, const ProcessUsage& b) {
        return 100 * (b.cpu_seconds - a.cpu_seconds) / seconds;
    };
    Interval interval;
    interval.viewer_cpu = percent(first.viewer, last.viewer);
    interval.web_cpu = percent(first.web, last.web);
    if (first.network && last.network) {
        interval.network_cpu = percent(*first.network, *last.network);
    }
    // Depth updates are timed on the page's own clock from the probe reports: 60000 more events
    // over 30000 ms of page time give 2000 a second; if no page time has passed the rate is 0.
    const double page_seconds = (last.probe.page_ms - first.probe.page_ms) / 1000;
    interval.depth_updates =
        page_seconds > 0 ? static_cast<double>(last.probe.count - first.probe.count) / page_seconds
                         : 0;
    return interval;
}

void sleep_seconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

fs::path new_folder() {
    // mkdtemp replaces the XXXXXX in place and creates the folder, so pattern becomes its path;
    // without a folder there is nowhere for logs, so the program exits.
    std::string pattern = (fs::temp_directory_path() / "orderlens-viewer-load-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("viewer_load: mkdtemp");
        std::exit(1);
    }
    return pattern;
}

std::expected<std::unique_ptr<ViewerSession>, std::string> start_case(
    const std::string& protocol, double rate, const fs::path& folder,
    const testing::TestCertificates& certificates) {
    fmt::print(stderr, "viewer_load: {} at {} msg/s ...\n", protocol, rate_text(rate));
    // One subfolder per case, such as "ws-200" or "quic-max", keeps each case's files apart.
    const fs::path case_folder = folder / fmt::format("{}-{}", protocol, rate_text(rate));
    fs::create_directories(case_folder);
    return ViewerSession::start(
        {ORDERLENS_GUI_PROBE, ORDERLENS_RELAY_SIM, protocol, rate, case_folder}, certificates);
}

std::expected<CaseResult, std::string> run_case(const Options& options, const std::string& protocol,
                                                double rate, const fs::path& folder,
                                                const testing::TestCertificates& certificates) {
    auto session = start_case(protocol, rate, folder, certificates);
    if (!session) {
        return std::unexpected(session.error());
    }
    // The warm-up comes first, so start-up work falls outside the measured interval between the
    // two samples.
    sleep_seconds(options.warm_up);
    const auto first = take_sample(**session);
    if (!first) {
        return std::unexpected(first.error());
    }
    sleep_seconds(options.seconds);
    const auto last = take_sample(**session);
    if (!last) {
        return std::unexpected(last.error());
    }
    // The peak figures are taken from the last sample, which comes after the whole measured
    // interval.
    return CaseResult{protocol, rate, between(*first, *last), last->viewer.peak_rss_mb,
                      last->web.peak_rss_mb};
}

void print_table(const Options& options, const std::vector<CaseResult>& results) {
    fmt::print("\nViewer under load: {:g} s each after {:g} s of warm-up; CPU in % of one core\n",
               options.seconds, options.warm_up);
    fmt::print("{:<8} {:>6} {:>11} {:>9} {:>7} {:>14} {:>15} {:>12} {:>15} {:>12}\n", "protocol",
               "msg/s", "viewer CPU", "web CPU", "sum", "goal (sum)", "viewer peak MB",
               "web peak MB", "depth-update/s", "network CPU");
    for (const CaseResult& result : results) {
        const auto goal = cpu_goal(result.rate);
        // The sum, on which the goal is judged, leaves out network CPU: viewer 6.2 and web 7.1
        // make 13.3, which at 200 msg/s prints "<= 15 met".
        const double sum = result.interval.viewer_cpu + result.interval.web_cpu;
        const std::string goal_text =
            goal ? fmt::format("<= {:g} {}", *goal, sum <= *goal ? "met" : "MISSED") : "-";
        // A dash where the network helper was not sampled at both ends.
        const std::string network_text =
            result.interval.network_cpu ? fmt::format("{:.1f}", *result.interval.network_cpu) : "-";
        fmt::print(
            "{:<8} {:>6} {:>11.1f} {:>9.1f} {:>7.1f} {:>14} {:>15.1f} {:>12.1f} {:>15.1f} "
            "{:>12}\n",
            result.protocol, rate_text(result.rate), result.interval.viewer_cpu,
            result.interval.web_cpu, sum, goal_text, result.viewer_peak_mb, result.web_peak_mb,
            result.interval.depth_updates, network_text);
    }
}

// Every protocol at every rate, one after the other; a case that fails ends the run, after
// the table of those done.
int run_cases(const Options& options, const fs::path& folder,
              const testing::TestCertificates& certificates) {
    // Protocol is the outer loop, so with the defaults the order is ws at 200, ws at 2000, quic at
    // 200, quic at 2000.
    std::vector<CaseResult> results;
    for (const std::string& protocol : options.protocols) {
        for (const double rate : options.rates) {
            auto result = run_case(options, protocol, rate, folder, certificates);
            if (!result) {
                fmt::print(stderr, "viewer_load: {} at {} msg/s: {}\n", protocol, rate_text(rate),
                           result.error());
                // The table still prints the finished cases before the run returns 1.
                print_table(options, results);
                return 1;
            }
            results.push_back(*result);
        }
    }
    print_table(options, results);
    return 0;
}

// RSS counts as flat when neither process ends more than 10 % above its first figure after
// the warm-up.
int run_soak(const Options& options, const fs::path& folder,
             const testing::TestCertificates& certificates) {
    // A soak runs only the first protocol and rate given; any others are ignored.
    const std::string& protocol = options.protocols.front();
    const double rate = options.rates.front();
    auto session = start_case(protocol, rate, folder, certificates);
    if (!session) {
        fmt::print(stderr, "viewer_load: {}\n", session.error());
        return 1;
    }
    sleep_seconds(options.warm_up);
    auto first = take_sample(**session);
    if (!first) {
        fmt::print(stderr, "viewer_load: {}\n", first.error());
        return 1;
    }
    fmt::print("\nSoak: {} at {} msg/s for {:g} s after {:g} s of warm-up\n", protocol,
               rate_text(rate), *options.soak_seconds, options.warm_up);
    fmt::print("{:>6} {:>14} {:>11} {:>11} {:>8} {:>15}\n", "s", "viewer RSS MB", "web RSS MB",
               "viewer CPU", "web CPU", "depth-update/s");
    const auto print_row = [](double seconds, const Sample& sample, const Interval& interval) {
        fmt::print("{:>6.0f} {:>14.1f} {:>11.1f} {:>11.1f} {:>8.1f} {:>15.1f}\n", seconds,
                   sample.viewer.rss_mb, sample.web.rss_mb, interval.viewer_cpu, interval.web_cpu,
                   interval.depth_updates);
        std::fflush(stdout);
    };
    // The first row has no previous sample, so its CPU and rate columns show an empty interval of
    // zeros.
    print_row(0, *first, {});
    Sample previous = *first;
    for (double elapsed = 0; elapsed < *options.soak_seconds;) {
        // The last step is cut to what remains: --soak 300 --every 70 sleeps 70, 70, 70, 70 and
        // 20.
        const double step = std::min(options.every, *options.soak_seconds - elapsed);
        sleep_seconds(step);
        elapsed += step;
        auto sample = take_sample(**session);
        if (!sample) {
            fmt::print(stderr, "viewer_load: {}\n", sample.error());
            return 1;
        }
        // Each row's CPU and update rate cover only the step since the previous row, not the whole
        // soak.
        print_row(elapsed, *sample, between(previous, *sample));
        previous = *sample;
    }
    // Growth in percent of the first RSS: 200 MB to 215 MB is +7.5 %, within the 10 % limit.
    const auto growth = [](double from, double to) { return 100 * (to - from) / from; };
    const double viewer_growth = growth(first->viewer.rss_mb, previous.viewer.rss_mb);
    const double web_growth = growth(first->web.rss_mb, previous.web.rss_mb);
    const bool flat = viewer_growth <= 10 && web_growth <= 10;
    fmt::print("RSS from first to last: viewer {:+.1f} %, web {:+.1f} %: {}\n", viewer_growth,
               web_growth, flat ? "flat" : "NOT flat");
    fmt::print("peak RSS: viewer {:.1f} MB, web {:.1f} MB\n", previous.viewer.peak_rss_mb,
               previous.web.peak_rss_mb);
    // A result that is not flat exits with 1, like a failed sample.
    return flat ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Help is recognised only as the first argument; anywhere else parse_options rejects it.
    if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::puts(
            "viewer_load [--protocol ws,quic] [--rate 200,2000] [--seconds 30] [--warm-up 10]\n"
            "viewer_load --soak SECONDS [--every 30] [--protocol quic] [--rate 0] [--warm-up 10]\n"
            "  rate: relay-sim's messages a second (mixed feed), 0 = no limit");
        return 0;
    }
    // Bad options exit with 2; failed cases and a soak that is not flat exit with 1.
    const auto options = parse_options(argc, argv);
    if (!options) {
        fmt::print(stderr, "viewer_load: {}\n", options.error());
        return 2;
    }
    // Installed before any case starts a child process.
    install_signal_cleanup();
    const fs::path folder = new_folder();
    int status = 0;
    {
        // Scoped to this block, so the certificates are gone before the folder is removed or
        // reported.
        testing::TestCertificates certificates;
        status = options->soak_seconds ? run_soak(*options, folder, certificates)
                                       : run_cases(*options, folder, certificates);
    }
    // The folder is kept only on failure, so its logs can be read.
    if (status == 0) {
        fs::remove_all(folder);
    } else {
        fmt::print(stderr, "viewer_load: the logs are in {}\n", folder.string());
    }
    return status;
}
