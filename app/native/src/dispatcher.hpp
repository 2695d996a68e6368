// The one entry point of the page's commands. It runs on the shell's main thread and never
// waits: "get_version" is answered at once, every other command runs as a task of its own,
// which decodes the arguments, runs the command's body and answers the page.
#pragma once

#include <atomic>
#include <memory>

#include "app/native/src/app_state.hpp"
#include "platform/webview/shell.hpp"

namespace orderlens {

// Where command tasks find the shared state. The set-up step registers it once, before the
// page can invoke anything.
class ManagedState {
  public:
    void manage(std::shared_ptr<AppState> state) { state_.store(std::move(state)); }
    std::shared_ptr<AppState> get() const { return state_.load(); }

  private:
    std::atomic<std::shared_ptr<AppState>> state_;
};

// True when the name is one of the eleven commands (compared byte for byte) and the
// invocation will be answered; false, leaving it unanswered, for any other name.
bool invoke_handler(webview::Invocation& invocation, const ManagedState& managed);

}  // namespace orderlens
