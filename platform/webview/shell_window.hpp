// One window of the shell: a GTK window holding a WebKit web view that shows one of the
// program's pages, with the bridge script injected and the bridge's message handler attached,
// and the events and answers on their way to its page. Lives on the toolkit's thread.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/app_context.hpp"
#include "platform/webview/page_outbox.hpp"

namespace orderlens::webview {

class ShellWindow {
  public:
    // Called with the text the page posted to the bridge's handler.
    using MessageCallback = std::function<void(ShellWindow& from, std::string message)>;

    // Creates and shows the window and starts loading its page. An empty bridge script leaves
    // the page without __SHELL__. `on_delivery_turn` is called before and after each delivery
    // and each end of one, so that what waits elsewhere can be queued here in time.
    ShellWindow(const WindowConfig& config, const WindowIcon& icon, WebKitWebContext* context,
                std::string_view bridge_script, std::vector<PendingEventLimit> event_limits,
                std::chrono::milliseconds delivery_interval, MessageCallback on_message,
                std::function<void()> on_delivery_turn, std::function<void()> on_destroyed);
    ~ShellWindow();
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    const std::string& label() const { return label_; }
    bool is_open() const { return window_ != nullptr; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

    // True while the web view shows a page of the program's own origin.
    bool shows_own_page() const;

    // Hand an event or an answer to the page's bridge, after everything queued before it. The
    // page gets what is waiting in one call, the next call only once it has finished the last
    // one and the delivery interval has passed since the last one began.
    void queue_event(std::string event, std::string payload_json);
    void queue_answer(std::string page, std::uint64_t id, bool ok, std::string text);
    // True while a delivery is in the page or one is due: the window's next turn will come.
    bool awaits_delivery() const { return batch_in_page_ || send_source_ != 0; }

    void set_title(const std::string& title);
    void set_always_on_top(bool enabled);
    // As the system's close button does.
    void close();

  private:
    static void on_destroy(GtkWidget* widget, gpointer self);
    static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                                  gpointer self);
    void send_soon();
    void send_waiting();
    static gboolean on_send_due(gpointer self);
    static void on_batch_done(GObject* view, GAsyncResult* result, gpointer guard);

    std::string label_;
    MessageCallback on_message_;
    std::function<void()> on_delivery_turn_;
    std::function<void()> on_destroyed_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    PageOutbox outbox_;
    std::chrono::milliseconds delivery_interval_;
    std::chrono::steady_clock::time_point last_delivery_;
    bool batch_in_page_ = false;
    guint send_source_ = 0;
    // Points at this window while it lives; a batch finishing later finds it null.
    std::shared_ptr<ShellWindow*> guard_;
};

}  // namespace orderlens::webview
