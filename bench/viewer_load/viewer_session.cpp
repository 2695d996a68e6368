// Start-up in the order a user's session has it: display, relay, viewer, then the click that
// dismisses the splash. Each step waits for a sign of the previous one instead of a fixed time.
#include "bench/viewer_load/viewer_session.hpp"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/viewer_load/signal_cleanup.hpp"

namespace orderlens::viewer_load {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using Environment = std::map<std::string, std::optional<std::string>>;

// The grey of the splash's key caps, some 2000 pixels while it shows and a few dozen after.
constexpr std::uint32_t kKeyCap = 0x1e1e1e;

// Tries each PATH folder in order, or /usr/bin alone when PATH is unset. If none holds the
// program, the bare name is returned.
fs::path on_path(const std::string& program) {
    std::istringstream folders(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (fs::exists(fs::path(folder) / program)) {
            return fs::path(folder) / program;
        }
    }
    return program;
}

// The line after the marker in the child's output, once it is complete.
std::optional<std::string> announced(e2e::ChildProcess& child, std::string_view marker) {
    // Waits up to 30 s for the marker. It then polls every 20 ms for up to 5 s more for the
    // newline that ends the announced line, because output can arrive mid-line.
    if (!child.wait_for_output(std::string(marker), 30s)) {
        return std::nullopt;
    }
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
        const std::string output = child.output();
        const auto at = output.find(marker) + marker.size();
        if (const auto end = output.find('\n', at); end != std::string::npos) {
            return output.substr(at, end - at);
        }
    }
    return std::nullopt;
}

// The end of a program's output for an error message; the whole stays in its log file.
std::string output_tail(const e2e::ChildProcess& child) {
    const std::string output = child.output();
    std::size_t start = output.size();
    // When the output ends in a newline, the first step finds that newline and twelve more steps
    // go back over twelve lines. If fewer newlines exist, the whole output is returned. Empty
    // output gives just "\n...".
    for (int lines = 0; lines <= 12 && start > 0; ++lines) {
        start = output.rfind('\n', start - 1);
        if (start == std::string::npos) {
            return "\n" + output;
        }
    }
    return "\n..." + output.substr(start);
}

}  // namespace

// The steps depend on each other: the viewer's settings need the relay URL, and the viewer and the
// splash check need the display. On an early return, the partly built session is destroyed, and
// its destructor stops the children that did start.
std::expected<std::unique_ptr<ViewerSession>, std::string> ViewerSession::start(
    const SessionSetup& setup, const testing::TestCertificates& certificates) {
    std::unique_ptr<ViewerSession> session(new ViewerSession);
    if (auto started = session->start_display(setup); !started) {
        return std::unexpected(started.error());
    }
    if (auto started = session->start_relay(setup, certificates); !started) {
        return std::unexpected(started.error());
    }
    // This step reports no failure of its own; a viewer that does not come up shows as no window
    // in dismiss_splash.
    session->start_viewer(setup, certificates);
    if (auto dismissed = session->dismiss_splash(); !dismissed) {
        return std::unexpected(dismissed.error());
    }
    return session;
}

ViewerSession::~ViewerSession() {
    // The X connection goes before its server; Xvfb gets SIGTERM, so that it removes its lock
    // file and socket, and is killed only if it does not end.
    display_.reset();
    // Children stop in the reverse of their start order, the viewer first and Xvfb last.
    for (auto* child : {&viewer_, &relay_, &xvfb_}) {
        if (*child) {
            ::kill((*child)->pid(), SIGTERM);
            (*child)->wait_for_exit(5s);
            // The group is unwatched only after the wait, so an interrupt during the wait still
            // reaches it.
            unwatch_group((*child)->pid());
            child->reset();
        }
    }
}

std::unique_ptr<e2e::ChildProcess> ViewerSession::watched(
    std::unique_ptr<e2e::ChildProcess> child) {
    // The pid is registered with the signal handler as soon as the child exists, before the
    // session stores it.
    watch_group(child->pid());
    return child;
}

std::expected<void, std::string> ViewerSession::start_display(const SessionSetup& setup) {
    // -displayfd 1 writes the free display number it took to its output once it accepts
    // clients.
    xvfb_ = watched(std::make_unique<e2e::ChildProcess>(
        on_path("Xvfb"),
        std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten",
                                 "tcp"},
        Environment{}, setup.folder / "xvfb.log"));
    // Polls every 20 ms for up to 30 s and stops early if Xvfb exits.
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline && xvfb_->running();
         std::this_thread::sleep_for(20ms)) {
        std::istringstream lines(xvfb_->output());
        // The !lines.eof() test skips a last line that has no newline yet, so a display number
        // still being written, such as "1" of "12", is never taken.
        for (std::string line; std::getline(lines, line) && !lines.eof();) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                ::setenv("DISPLAY", (":" + line).c_str(), 1);
                display_ = std::make_unique<e2e::X11Display>();
                return {};
            }
        }
    }
    return std::unexpected("Xvfb gave no display:" + output_tail(*xvfb_));
}

std::expected<void, std::string> ViewerSession::start_relay(
    const SessionSetup& setup, const testing::TestCertificates& certificates) {
    // The certificate names both the loopback address and localhost, and the viewer gets its CA
    // through SSL_CERT_FILE.
    const auto certificate = certificates.issue("relay", {"127.0.0.1", "localhost"});
    std::vector<std::string> arguments{"--bind", "127.0.0.1",
                                       "--cert", certificate.certificate.string(),
                                       "--key",  certificate.private_key.string(),
                                       "--rate", fmt::format("{}", setup.rate)};
    // Port 0 lets relay-sim choose a free port, which announced() then reads back from its output.
    if (setup.protocol == "ws") {
        arguments.insert(arguments.end(), {"--ws-port", "0", "--wss"});
    } else {
        arguments.insert(arguments.end(), {"--ws-port", "-1", "--quic-port", "0"});
    }
    relay_ = watched(std::make_unique<e2e::ChildProcess>(setup.relay_sim, arguments, Environment{},
                                                         setup.folder / "relay-sim.log"));
    const auto url =
        announced(*relay_, setup.protocol == "ws" ? "WebSocket endpoint on " : "QUIC endpoint on ");
    if (!url) {
        return std::unexpected("relay-sim announced no endpoint:" + output_tail(*relay_));
    }
    relay_url_ = *url;
    return {};
}

void ViewerSession::start_viewer(const SessionSetup& setup,
                                 const testing::TestCertificates& certificates) {
    // The viewer finds the relay through its saved settings, in a folder of its own.
    const fs::path settings = setup.folder / "config/brantelle/orderlens-gui/config/settings.json";
    fs::create_directories(settings.parent_path());
    fs::create_directories(setup.folder / "home");
    const bool ws = setup.protocol == "ws";
    // The URL is quoted as a JSON string, and the field of the unused transport holds the bare
    // null. For ws, "remote" holds the URL and "quic_url" is null. The doubled braces are literal
    // braces for fmt.
    const std::string url = fmt::format("\"{}\"", relay_url_);
    std::ofstream(settings) << fmt::format(
        "{{\n  \"remote\": {},\n  \"api_key\": null,\n  \"protocol\": \"{}\",\n"
        "  \"quic_url\": {},\n  \"depth\": 20,\n  \"tunnel_quic_url\": null,\n"
        "  \"tunnel_ibkr_host\": null\n}}",
        ws ? url : "null", setup.protocol, ws ? "null" : url);
    viewer_ = watched(std::make_unique<e2e::ChildProcess>(
        setup.viewer, std::vector<std::string>{"--luld-enabled", "ABAT"},
        Environment{{"XDG_CONFIG_HOME", (setup.folder / "config").string()},
                    {"HOME", (setup.folder / "home").string()},
                    {"SSL_CERT_FILE", certificates.ca_file().string()},
                    // No credential store: the key comes from the options, here none.
                    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (setup.folder / "no-bus").string()},
                    {"NO_AT_BRIDGE", "1"},
                    {"NO_COLOR", "1"}},
        setup.folder / "viewer.log"));
}

std::expected<void, std::string> ViewerSession::dismiss_splash() {
    const auto window = display_->find_window(
        [](const std::string& title) {
            // Accepts a title that is exactly "Vorel" or that contains " — Vorel".
            return title == "Vorel" || title.find(" — Vorel") != std::string::npos;
        },
        60s);
    if (!window) {
        return std::unexpected("the viewer showed no window:" + output_tail(*viewer_));
    }
    // Captures the window every 200 ms for up to 60 s and passes the count of key-cap pixels to
    // done.
    const auto key_caps_until = [&](auto done) {
        for (auto deadline = std::chrono::steady_clock::now() + 60s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
            if (done(display_->capture(*window).count(kKeyCap))) {
                return true;
            }
        }
        return false;
    };
    // The limits 1000 and 300 leave margin on both sides of the roughly 2000 pixels shown while
    // the splash is up and the few dozen after.
    if (!key_caps_until([](std::size_t caps) { return caps > 1000; })) {
        return std::unexpected("the page showed no splash within a minute:" +
                               output_tail(*viewer_));
    }
    display_->click(*window, 380, 225);
    if (!key_caps_until([](std::size_t caps) { return caps < 300; })) {
        return std::unexpected("the splash stayed a minute after a click");
    }
    return {};
}

std::string ViewerSession::viewer_output_tail() const {
    return output_tail(*viewer_);
}

std::optional<ProbeCount> ViewerSession::probe_count() const {
    constexpr std::string_view kReport = "probe depth-update ";
    const std::string output = viewer_->output();
    // rfind picks the latest report.
    const auto at = output.rfind(kReport);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // "probe depth-update 1500 2500.5" gives a count of 1500 and page_ms of 2500.5. A report cut
    // off before both numbers are complete gives none.
    std::istringstream report(output.substr(at + kReport.size()));
    ProbeCount count;
    if (!(report >> count.count >> count.page_ms)) {
        return std::nullopt;
    }
    return count;
}

}  // namespace orderlens::viewer_load
