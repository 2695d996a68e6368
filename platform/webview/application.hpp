// Start-up of the window shell: the builder that takes the command dispatcher and the set-up
// step, the context built on its own thread, and the application whose event loop owns the main
// thread until the process ends.
//
//     webview::Builder builder;
//     builder.invoke_handler(invoke_handler).setup([config](webview::AppHandlePtr app) {...});
//     webview::AppContext context = webview::generate_context([] { return build_context(); });
//     auto app = std::move(builder).build(std::move(context));
//     if (!app) { ... report app.error() and stop ... }
//     app->run();  // never returns
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "platform/runtime/error.hpp"
#include "platform/webview/app_context.hpp"
#include "platform/webview/shell.hpp"

namespace orderlens::webview {

// Runs once on the main thread when the loop starts, after the windows exist and before any
// page can invoke a command.
using SetupStep = std::move_only_function<void(AppHandlePtr app)>;

class Application {
  public:
    Application(Application&&) noexcept;
    Application& operator=(Application&&) noexcept;
    ~Application();

    // Creates the windows, runs the set-up step and then the event loop. When the last window
    // is gone the process ends with status 0; nothing else runs at exit.
    [[noreturn]] void run();

    struct State;

  private:
    friend class Builder;
    explicit Application(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class Builder {
  public:
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupStep step);

    // Opens the display and checks the context (every window's page is among the assets).
    // Fails with the toolkit's reason, e.g. when there is no display.
    std::expected<Application, Error> build(AppContext context) &&;

  private:
    InvokeHandler handler_;
    SetupStep setup_;
};

using ContextFactory = std::function<std::expected<AppContext, Error>()>;

// Runs the factory on a thread with an 8 MiB stack and waits for it. When the thread cannot be
// created the process stops with "unable to create thread with 8MiB stack: <reason>"; when the
// factory fails (an error or an exception) one line goes to standard error and the process
// ends with status 101.
AppContext generate_context(ContextFactory factory);

}  // namespace orderlens::webview
