// Builder, application and the context thread. The process ends inside run(): when the last
// window is gone it exits with status 0 without running destructors or exit handlers, as the
// backend's tasks may still be running.
#include "platform/webview/application.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "platform/webview/page_server.hpp"
#include "platform/webview/shell_app.hpp"
#include "platform/webview/toolkit_log.hpp"

namespace orderlens::webview {

// Holds what build() gathered until run() moves the context and handler into the shell.
struct Application::State {
    AppContext context;
    InvokeHandler handler;
    SetupStep setup;
};

// Defined here, where State is complete, because unique_ptr<State> needs its full type to be
// destroyed.
Application::Application(std::unique_ptr<State> state) : state_(std::move(state)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() = default;

void Application::run() {
    const auto shell = ShellApp::create(std::move(state_->context), std::move(state_->handler));
    // open_windows gets the callback that ends gtk_main once the last window is gone. The set-up
    // step runs before gtk_main starts dispatching, and exchange clears it so it is called at most
    // once.
    shell->open_windows([] { gtk_main_quit(); });
    if (state_->setup) {
        std::exchange(state_->setup, nullptr)(shell->handle());
    }
    gtk_main();
    // _exit skips exit handlers and stdio's own flushing, so every C stream is flushed here first.
    std::fflush(nullptr);
    _exit(0);
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}

std::expected<Application, Error> Builder::build(AppContext context) && {
    // Pages are checked before the display is opened, so a bad context fails without touching the
    // toolkit. Asset paths begin with "/" and window pages do not, hence the prefix.
    const PageServer pages(context.assets, context.content_security_policy);
    for (const WindowConfig& window : context.windows) {
        if (!pages.has("/" + window.page)) {
            return std::unexpected(
                Error(fmt::format("window {} shows {}, which is not among the page files",
                                  window.label, window.page)));
        }
    }
    forward_toolkit_logs();
    // The program and application names are set before gtk_init_check opens the display. An empty
    // internal name leaves the toolkit's default program name.
    if (!context.package.internal_name.empty()) {
        g_set_prgname(context.package.internal_name.c_str());
    }
    g_set_application_name(context.product_name.c_str());
    // gtk_init_check reports a missing display by returning false instead of ending the process.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return std::unexpected(Error(fmt::format(
            "cannot open display {}", display != nullptr ? display : "(DISPLAY unset)")));
    }
    return Application(std::make_unique<Application::State>(
        Application::State{std::move(context), std::move(handler_), std::move(setup_)}));
}

namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ContextJob {
    ContextFactory factory;
    // Filled by the thread and read by the caller only after pthread_join, which orders the two
    // accesses.
    std::optional<AppContext> context;
};

[[noreturn]] void context_failed(std::string_view reason) {
    fmt::print(stderr, "the generated context failed during its creation: {}\n", reason);
    std::fflush(stderr);
    _exit(101);
}

// Every failure, including an exception, ends the process here, since no exception may leave the
// thread's start routine. So when the thread returns normally, job.context holds a value.
void* build_context(void* data) {
    auto& job = *static_cast<ContextJob*>(data);
    try {
        auto context = job.factory();
        if (!context) {
            context_failed(context.error().text);
        }
        job.context = std::move(*context);
    } catch (const std::exception& error) {
        context_failed(error.what());
    } catch (...) {
        context_failed("unknown exception");
    }
    return nullptr;
}

// pthread calls return their error number instead of setting errno, hence the explicit argument.
[[noreturn]] void stop(std::string_view message, int error_number) {
    fmt::print(stderr, "{}: {}\n", message, std::strerror(error_number));
    std::fflush(stderr);
    _exit(1);
}

}  // namespace

AppContext generate_context(ContextFactory factory) {
    ContextJob job{std::move(factory), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // If setting the stack size fails, pthread_create is skipped and that failure is reported with
    // the same message.
    int status = pthread_attr_setstacksize(&attributes, kContextStackSize);
    pthread_t thread{};
    if (status == 0) {
        status = pthread_create(&thread, &attributes, build_context, &job);
    }
    pthread_attr_destroy(&attributes);
    if (status != 0) {
        stop("unable to create thread with 8MiB stack", status);
    }
    // "context-builder" is 15 characters, which fits the 16 bytes, NUL included, that Linux allows
    // for a thread name.
    pthread_setname_np(thread, "context-builder");
    pthread_join(thread, nullptr);
    // The dereference holds because build_context either set the context or ended the process.
    return std::move(*job.context);
}

}  // namespace orderlens::webview
