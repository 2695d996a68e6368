// The bridge between pages and dispatcher, event delivery and the application handle. Every
// answer and event travels through one queue to the toolkit's thread, in the order given.
#include "platform/webview/shell_app.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/log/log.hpp"
#include "platform/webview/bridge_message.hpp"
#include "platform/webview/bridge_script.hpp"
#include "platform/webview/delivery_inbox.hpp"
#include "platform/webview/page_origin.hpp"

namespace orderlens::webview {

constexpr std::string_view kLogTarget = "orderlens::webview";

// Labels are fixed once the app is built; the open flags are atomic because the handle reads them
// from any thread while the toolkit thread sets them.
struct ShellApp::OpenWindows {
    struct Entry {
        std::string label;
        std::atomic<bool> open{false};
    };
    std::vector<std::unique_ptr<Entry>> entries;

    // Unknown labels, windows not yet opened and destroyed windows all read as not open.
    bool is_open(std::string_view label) const {
        return std::ranges::any_of(
            entries, [&](const auto& entry) { return entry->label == label && entry->open; });
    }
};

namespace {

// Texts handed to GLib and GTK must be UTF-8.
std::string valid_utf8(const std::string& text) {
    // Valid text is returned as a copy; otherwise GLib replaces the invalid sequences, and the
    // result is copied before it is freed.
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return text;
    }
    const std::unique_ptr<gchar, decltype(&g_free)> fixed(
        g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
    return fixed.get();
}

bool valid_event_name(std::string_view name) {
    // Non-empty, and only ASCII letters, digits and - / : _ are allowed: "order:updated" passes,
    // "order updated" fails.
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

// The answer channel of one invocation: the first answer wins; an invocation dropped without
// any answer is rejected, so no promise in the page waits for ever.
class PendingAnswer {
  public:
    // One instance is shared by the resolve and reject closures, so it lives until both are gone;
    // the destructor then rejects if neither ran.
    PendingAnswer(std::shared_ptr<DeliveryInbox> inbox, std::string label, std::string page,
                  std::uint64_t id, std::string command)
        : inbox_(std::move(inbox)),
          label_(std::move(label)),
          page_(std::move(page)),
          id_(id),
          command_(std::move(command)) {}

    ~PendingAnswer() {
        // exchange lets exactly one caller through, even across threads; any later resolve or
        // reject does nothing.
        if (!answered_.exchange(true)) {
            send(false, fmt::format("command {} ended without an answer", command_));
        }
    }

    void answer(bool ok, std::string text) {
        if (!answered_.exchange(true)) {
            send(ok, std::move(text));
        }
    }

  private:
    void send(bool ok, std::string text) {
        // Answers go through the inbox, the same path as events, which keeps their order relative
        // to events.
        inbox_->add_answer(label_, page_, id_, ok, std::move(text));
    }

    std::shared_ptr<DeliveryInbox> inbox_;
    std::string label_;
    std::string page_;
    std::uint64_t id_;
    std::string command_;
    std::atomic<bool> answered_{false};
};

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    // data is the heap-held shared_ptr registered in the ShellApp constructor and freed by its
    // destroy notify.
    const PageServer& server = **static_cast<std::shared_ptr<const PageServer>*>(data);
    // Only URIs starting with the exact origin prefix reach the table; any other is refused
    // without a lookup.
    auto served = is_own_page(webkit_uri_scheme_request_get_uri(request))
                      ? server.serve(webkit_uri_scheme_request_get_path(request))
                      : std::unexpected(Error("not a page of the program"));
    if (!served) {
        // Every failure, a damaged file included, is reported as not found with the error's text.
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().text.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The size is taken before the body is moved out.
    const gssize size = static_cast<gssize>(served->body.size());
    // The body moves to the heap so GBytes can point at its bytes without a copy; the free
    // function deletes the string when the bytes are released.
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
        body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream holds its own reference to the bytes, so ours is dropped here.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The response's content type stays bare, while the header names the charset.
    soup_message_headers_append(headers, "Content-Type",
                                (served->content_type + "; charset=utf-8").c_str());
    // An empty policy, as every non-HTML file has, sends no header.
    if (!served->content_security_policy.empty()) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    served->content_security_policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

// The handle the program keeps can outlive the app, so it holds only a weak pointer to it and
// shares the queue, inbox and open flags.
class ShellAppHandle final : public AppHandle {
  public:
    ShellAppHandle(std::weak_ptr<ShellApp> app, std::shared_ptr<MainThreadQueue> queue,
                   std::shared_ptr<DeliveryInbox> inbox,
                   std::shared_ptr<const ShellApp::OpenWindows> open)
        : app_(std::move(app)),
          queue_(std::move(queue)),
          inbox_(std::move(inbox)),
          open_(std::move(open)) {}

    bool emit(std::string_view event, std::string payload_json) override {
        // The parser stops at a NUL byte; no JSON text holds one.
        if (!valid_event_name(event) || payload_json.find('\0') != std::string::npos ||
            !nlohmann::json::accept(payload_json)) {
            return false;
        }
        // Events go to the inbox rather than straight to windows; the windows get them at a
        // delivery turn.
        inbox_->add_event(std::string(event), std::move(payload_json));
        return true;
    }

    bool set_title(std::string_view label, std::string title) override {
        return on_window(
            label, [title = valid_utf8(title)](ShellWindow& window) { window.set_title(title); });
    }

    bool set_always_on_top(std::string_view label, bool enabled) override {
        return on_window(label,
                         [enabled](ShellWindow& window) { window.set_always_on_top(enabled); });
    }

    bool close(std::string_view label) override {
        return on_window(label, [](ShellWindow& window) { window.close(); });
    }

  private:
    template <typename Operation>
    bool on_window(std::string_view label, Operation operation) {
        // Checked on the calling thread against the atomic flags; true means only that the work
        // was queued, and if the window is gone when it runs, the work does nothing.
        if (!open_->is_open(label)) {
            return false;
        }
        queue_->post([app = app_, label = std::string(label), operation = std::move(operation)] {
            // lock fails once the app is destroyed, so work drained after that is skipped.
            if (const auto shell = app.lock()) {
                if (ShellWindow* window = shell->window(label)) {
                    operation(*window);
                }
            }
        });
        return true;
    }

    std::weak_ptr<ShellApp> app_;
    std::shared_ptr<MainThreadQueue> queue_;
    std::shared_ptr<DeliveryInbox> inbox_;
    std::shared_ptr<const ShellApp::OpenWindows> open_;
};

std::shared_ptr<ShellApp> ShellApp::create(AppContext context, InvokeHandler handler) {
    // Built here rather than in the constructor because the inbox callback and the handle need
    // pointers to the app's own shared_ptr.
    std::shared_ptr<ShellApp> app(new ShellApp(std::move(context), std::move(handler)));
    app->inbox_ = std::make_shared<DeliveryInbox>(
        app->queue_, app->context_.pending_event_limits,
        [weak = std::weak_ptr<ShellApp>(app)] {
            if (const auto shell = weak.lock()) {
                shell->delivery_turn();
            }
        });
    // The app's shared_ptr converts to the handle's weak pointer.
    app->handle_ = std::make_shared<ShellAppHandle>(app, app->queue_, app->inbox_, app->open_);
    return app;
}

ShellApp::ShellApp(AppContext context, InvokeHandler handler)
    : context_(std::move(context)),
      handler_(std::move(handler)),
      token_(new_bridge_token()),
      bridge_script_(bridge_script(token_)),
      queue_(std::make_shared<MainThreadQueue>()),
      open_(std::make_shared<OpenWindows>()) {
    // One entry per configured window, at the same index the window gets in open_windows;
    // window_destroyed relies on that index.
    for (const WindowConfig& window : context_.windows) {
        open_->entries.push_back(std::make_unique<OpenWindows::Entry>());
        open_->entries.back()->label = window.label;
    }
    web_context_ = webkit_web_context_new();
    const std::string scheme(kPageScheme);
    // The server is held by a heap shared_ptr that the destroy notify deletes when the web context
    // releases the scheme.
    webkit_web_context_register_uri_scheme(
        web_context_, scheme.c_str(), serve_request,
        new std::shared_ptr<const PageServer>(
            std::make_shared<const PageServer>(context_.assets, context_.content_security_policy)),
        [](gpointer server) { delete static_cast<std::shared_ptr<const PageServer>*>(server); });
}

ShellApp::~ShellApp() {
    // The windows are destroyed before the web context they were created with is released.
    windows_.clear();
    g_object_unref(web_context_);
}

void ShellApp::open_windows(std::function<void()> on_last_window_closed) {
    on_last_window_closed_ = std::move(on_last_window_closed);
    // The bridge script is injected only when global_script_api is set; otherwise an empty view is
    // passed.
    const std::string_view script =
        context_.global_script_api ? std::string_view(bridge_script_) : std::string_view();
    for (std::size_t i = 0; i < context_.windows.size(); ++i) {
        windows_.push_back(std::make_unique<ShellWindow>(
            context_.windows[i], context_.default_icon, web_context_, script,
            context_.pending_event_limits, context_.page_delivery_interval,
            [this](ShellWindow& from, std::string text) { on_message(from, text); },
            [this] { delivery_turn(); }, [this, i] { window_destroyed(i); }));
        // Set after each window is built, so handle calls for a label fail until its window
        // exists.
        open_->entries[i]->open = true;
    }
}

ShellWindow* ShellApp::window(std::string_view label) const {
    const auto found = std::ranges::find_if(windows_, [&](const auto& window) {
        // Only open windows match, so a closed window's label gives nullptr.
        return window->label() == label && window->is_open();
    });
    return found == windows_.end() ? nullptr : found->get();
}

void ShellApp::window_destroyed(std::size_t index) {
    // The flag is cleared first so the handle stops queueing work for this window; the delivery
    // turn then rechecks holding without it.
    open_->entries[index]->open = false;
    delivery_turn();
    const bool any_open =
        std::ranges::any_of(windows_, [](const auto& window) { return window->is_open(); });
    // Runs on each destroy that leaves no window open.
    if (!any_open && on_last_window_closed_) {
        on_last_window_closed_();
    }
}

void ShellApp::on_message(ShellWindow& from, const std::string& text) {
    // Only windows that show the program's own page may invoke commands.
    if (!from.shows_own_page()) {
        log::warn(kLogTarget, "refused a message from a page outside the program");
        return;
    }
    auto message = parse_bridge_message(text, token_);
    if (!message) {
        log::warn(kLogTarget, "refused a message to the shell: {}", message.error().text);
        return;
    }
    // The answer is routed by window label and page, so it returns to the document that asked.
    auto answer = std::make_shared<PendingAnswer>(inbox_, from.label(), message->page, message->id,
                                                  message->command);
    Invocation invocation{
        message->command,
        std::move(message->arguments),
        from.label(),
        handle_,
        [answer](std::string result_json) { answer->answer(true, std::move(result_json)); },
        [answer](std::string error_text) { answer->answer(false, std::move(error_text)); },
    };
    // With no handler or a refusal, the call is rejected at once; otherwise the handler answers,
    // and dropping the invocation unanswered makes PendingAnswer reject it.
    if (!handler_ || !handler_(invocation)) {
        answer->answer(false, fmt::format("Command {} not found", message->command));
    }
}

void ShellApp::delivery_turn() {
    // Hands everything waiting to the windows, then holds the inbox only while some window is open
    // and each open window awaits delivery: with two open windows and one awaiting, it is not
    // held; with none open, it is not held.
    hand_over(inbox_->take());
    bool any_open = false;
    bool all_awaiting = true;
    for (const auto& window : windows_) {
        if (window->is_open()) {
            any_open = true;
            all_awaiting = all_awaiting && window->awaits_delivery();
        }
    }
    inbox_->set_held(any_open && all_awaiting);
}

void ShellApp::hand_over(std::vector<OutboxItem> items) {
    for (OutboxItem& item : items) {
        // Events go to every open window; an answer goes only to its calling window.
        if (item.kind == OutboxItem::Kind::event) {
            deliver(item.name, item.text);
        } else {
            settle(item.window, item.page, item.id, item.ok, item.text);
        }
    }
}

void ShellApp::settle(const std::string& label, const std::string& page, std::uint64_t id, bool ok,
                      const std::string& text) {
    // The answer is dropped if its window is no longer open.
    if (ShellWindow* window = this->window(label)) {
        window->queue_answer(page, id, ok, valid_utf8(text));
    }
}

void ShellApp::deliver(const std::string& event, const std::string& payload) {
    for (const auto& window : windows_) {
        if (window->is_open()) {
            window->queue_event(event, payload);
        }
    }
}

}  // namespace orderlens::webview
