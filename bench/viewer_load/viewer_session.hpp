// One benchmark case running: a private Xvfb display, relay-sim on loopback at a rate over ws
// or quic, and the probing viewer connected to it with its splash dismissed, so the page shows
// the market.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tests/e2e/child_process.hpp"
#include "tests/e2e/x11_display.hpp"
#include "tests/support/test_certificates.hpp"

namespace orderlens::viewer_load {

struct SessionSetup {
    std::filesystem::path viewer;     // orderlens-gui-probe
    std::filesystem::path relay_sim;  // relay-sim
    std::string protocol;             // "ws" or "quic"
    double rate = 0;                  // relay-sim's --rate, 0 = no limit
    std::filesystem::path folder;     // the session's own, empty folder
};

// The probe's last report: how many depth updates the page had received, by its clock.
struct ProbeCount {
    unsigned long long count = 0;
    double page_ms = 0;
};

class ViewerSession {
  public:
    static std::expected<std::unique_ptr<ViewerSession>, std::string> start(
        const SessionSetup& setup, const testing::TestCertificates& certificates);
    ~ViewerSession();
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    pid_t viewer_pid() const { return viewer_->pid(); }
    bool viewer_running() { return viewer_->running(); }
    std::optional<ProbeCount> probe_count() const;
    // The end of its output, for an error message.
    std::string viewer_output_tail() const;

  private:
    ViewerSession() = default;
    std::expected<void, std::string> start_display(const SessionSetup& setup);
    std::expected<void, std::string> start_relay(const SessionSetup& setup,
                                                 const testing::TestCertificates& certificates);
    void start_viewer(const SessionSetup& setup, const testing::TestCertificates& certificates);
    std::expected<void, std::string> dismiss_splash();
    std::unique_ptr<e2e::ChildProcess> watched(std::unique_ptr<e2e::ChildProcess> child);

    std::unique_ptr<e2e::ChildProcess> xvfb_;
    std::unique_ptr<e2e::ChildProcess> relay_;
    std::unique_ptr<e2e::ChildProcess> viewer_;
    std::unique_ptr<e2e::X11Display> display_;
    std::string relay_url_;
};

}  // namespace orderlens::viewer_load
