// The last steps of start-up, which hand the main thread to the window shell.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/native/app_context.hpp"
#include "app/native/page_assets.hpp"
#include "app/native/src/dispatcher.hpp"
#include "app/native/src/startup.hpp"
#include "platform/log/log.hpp"
#include "platform/webview/application.hpp"
#include "platform/webview/toolkit_log.hpp"

namespace orderlens {

void run(int argc, char** argv) {
    run(argc, argv, embedded_page_assets, {});
}

void run(int argc, char** argv, std::function<webview::PageAssets()> page_assets,
         webview::InvokeHandler commands_first) {
    // Done first so that every later step, the start line in prepare_startup too, has a log
    // writer; when it fails, standard error is the only report.
    if (const auto installed = log::install(); !installed) {
        fmt::print(stderr, "{}\n", installed.error());
        std::exit(1);
    }
    // Before the settings file and the credential store: GLib may log from either.
    webview::forward_toolkit_logs();
    // argv[0] stays the first element, so prepare_startup sees the whole command line.
    const std::vector<std::string> arguments(argv, argv + argc);
    auto prepared = prepare_startup(arguments);
    if (const auto* exit = std::get_if<StartupExit>(&prepared)) {
        std::fwrite(exit->output.data(), 1, exit->output.size(), stdout);
        std::fflush(stdout);
        std::exit(0);
    }

    // Shared by both closures: setup_app registers the state in it, and invoke_handler reads the
    // state from it for each command.
    auto managed = std::make_shared<ManagedState>();
    webview::Builder builder;
    builder
        .invoke_handler(
            [managed, commands_first = std::move(commands_first)](webview::Invocation& invocation) {
                // commands_first sees every invocation first; the viewer's dispatcher takes it
                // only when commands_first is empty or returns false.
                return (commands_first && commands_first(invocation)) ||
                       invoke_handler(invocation, *managed);
            })
        .setup([managed, config = std::get<StartupConfig>(std::move(prepared))](
                   webview::AppHandlePtr app) mutable {
            setup_app(std::move(app), *managed, std::move(config));
        });
    webview::AppContext context =
        webview::generate_context([&] { return build_app_context(page_assets()); });
    auto application = std::move(builder).build(std::move(context));
    if (!application) {
        fmt::print(stderr, "error while running the WebKitGTK application: {}\n",
                   application.error().text);
        std::exit(1);
    }
    application->run();
}

}  // namespace orderlens
