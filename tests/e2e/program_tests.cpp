// The real orderlens-gui on a private X display against relay-sim over wss:// on loopback: the
// window comes up as designed, connects for the symbol of its command line, fills the ladder,
// and closing it ends the process with status 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "tests/e2e/child_process.hpp"
#include "tests/e2e/x11_display.hpp"
#include "tests/support/test_certificates.hpp"

namespace orderlens::e2e {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The splash's key caps and the ladder's level colours (price-color-0 to price-color-5).
constexpr std::uint32_t kKeyCap = 0x1e1e1e;
constexpr std::uint32_t kLevelColours[] = {0x2f9755, 0x385ec7, 0xc7aa25,
                                           0xa03897, 0x25a1b3, 0xc75e2f};

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/orderlens-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        fs::create_directories(folder_ / "home");
        const auto certificate = certificates_.issue("relay", {"127.0.0.1", "localhost"});
        relay_ = std::make_unique<ChildProcess>(
            ORDERLENS_RELAY_SIM,
            std::vector<std::string>{"--bind", "127.0.0.1", "--ws-port", "0", "--wss", "--cert",
                                     certificate.certificate.string(), "--key",
                                     certificate.private_key.string(), "--rate", "100"},
            std::map<std::string, std::optional<std::string>>{}, folder_ / "relay-sim.log");
        constexpr std::string_view kAnnounce = "WebSocket endpoint on ";
        ASSERT_TRUE(relay_->wait_for_output("\n", 30s)) << relay_->output();
        const std::string announced = relay_->output();
        const auto at = announced.find(kAnnounce);
        ASSERT_NE(at, std::string::npos) << announced;
        relay_url_ = announced.substr(at + kAnnounce.size(),
                                      announced.find('\n', at) - at - kAnnounce.size());
        write_settings();
    }

    void TearDown() override {
        viewer_.reset();
        relay_.reset();
        fs::remove_all(folder_);
    }

    // The viewer finds the simulator through its saved settings.
    void write_settings() {
        const fs::path file = folder_ / "config/brantelle/orderlens-gui/config/settings.json";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "{\n  \"remote\": \"" << relay_url_
                            << "\",\n  \"api_key\": null,\n  \"protocol\": \"ws\",\n"
                               "  \"quic_url\": null,\n  \"depth\": 20,\n"
                               "  \"tunnel_quic_url\": null,\n  \"tunnel_ibkr_host\": null\n}";
    }

    void start_viewer(std::vector<std::string> arguments) {
        viewer_ = std::make_unique<ChildProcess>(
            ORDERLENS_GUI, arguments,
            std::map<std::string, std::optional<std::string>>{
                {"XDG_CONFIG_HOME", (folder_ / "config").string()},
                {"HOME", (folder_ / "home").string()},
                {"SSL_CERT_FILE", certificates_.ca_file().string()},
                // No credential store: the key comes from the options, here none.
                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_ / "no-bus").string()},
                {"NO_COLOR", "1"}},
            folder_ / "viewer.log");
    }

    // The window titled "Vorel", or already titled for its connection, which can come first.
    Window main_window() {
        const auto window = display_.find_window(
            [](const std::string& t) {
                return t == "Vorel" || t.find(" — Vorel v") != std::string::npos;
            },
            60s);
        EXPECT_TRUE(window.has_value()) << viewer_->output();
        return window.value_or(0);
    }

    // Takes screenshots until one satisfies the predicate, or a minute has passed; the last.
    Screenshot wait_for_screen(Window window, const std::function<bool(const Screenshot&)>& done) {
        Screenshot shot;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        do {
            shot = display_.capture(window);
            if (done(shot)) {
                break;
            }
            std::this_thread::sleep_for(200ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return shot;
    }

    // The page has loaded and shows its splash, whose eight key caps fill some 2000 pixels
    // with their grey (the rest of the page has a few dozen); a click dismisses it.
    void dismiss_splash(Window window) {
        const auto splash_shown = [](const Screenshot& shot) { return shot.count(kKeyCap) > 1000; };
        ASSERT_TRUE(splash_shown(wait_for_screen(window, splash_shown))) << viewer_->output();
        display_.click(window, 380, 225);
        const auto splash_gone = [](const Screenshot& shot) { return shot.count(kKeyCap) < 300; };
        ASSERT_TRUE(splash_gone(wait_for_screen(window, splash_gone)));
    }

    static std::set<std::uint32_t> level_colours_shown(const Screenshot& shot) {
        std::set<std::uint32_t> shown;
        for (const std::uint32_t colour : kLevelColours) {
            if (shot.count(colour) > 2000) {
                shown.insert(colour);
            }
        }
        return shown;
    }

    testing::TestCertificates certificates_;
    fs::path folder_;
    std::unique_ptr<ChildProcess> relay_;
    std::unique_ptr<ChildProcess> viewer_;
    std::string relay_url_;
    X11Display display_;
};

TEST_F(ProgramTest, ConnectsForItsSymbolFillsTheLadderAndClosesWithStatusZero) {
    start_viewer({"abat"});
    const Window window = main_window();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(display_.size(window), std::make_pair(760, 450));

    // The title names the symbol, upper-cased, once the connection has started.
    EXPECT_TRUE(display_.wait_for_title(
        window, [](const std::string& t) { return t.starts_with("ABAT — Vorel v0.9.277 ("); }, 60s))
        << display_.title(window) << "\n"
        << viewer_->output();

    dismiss_splash(window);
    const Screenshot shot = wait_for_screen(
        window, [](const Screenshot& shot) { return level_colours_shown(shot).size() >= 3; });
    const fs::path picture = fs::path(ORDERLENS_E2E_OUTPUT) / "ladder.png";
    shot.save_png(picture);
    EXPECT_GE(level_colours_shown(shot).size(), 3u) << "see " << picture << "\n"
                                                    << viewer_->output();

    display_.request_close(window);
    EXPECT_EQ(viewer_->wait_for_exit(30s), std::optional<int>(0)) << viewer_->output();
    EXPECT_NE(viewer_->output().find(" INFO orderlens_gui: "), std::string::npos)
        << viewer_->output();
}

TEST_F(ProgramTest, WithoutASymbolStartsNothingAndCtrlWEndsWithStatusZero) {
    start_viewer({});
    const Window window = main_window();
    ASSERT_NE(window, 0u);
    dismiss_splash(window);
    EXPECT_EQ(display_.title(window), "Vorel");
    display_.key_with_control("w");
    EXPECT_EQ(viewer_->wait_for_exit(30s), std::optional<int>(0)) << viewer_->output();
}

}  // namespace
}  // namespace orderlens::e2e
