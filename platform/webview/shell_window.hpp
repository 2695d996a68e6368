// One window of the shell: a GTK window holding a WebKit web view that shows one of the
// program's pages, with the bridge script injected and the bridge's message handler attached.
// Lives on the toolkit's thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/webview/app_context.hpp"

namespace orderlens::webview {

class ShellWindow {
  public:
    // Called with the text the page posted to the bridge's handler.
    using MessageCallback = std::function<void(ShellWindow& from, std::string message)>;

    // Creates and shows the window and starts loading its page. An empty bridge script leaves
    // the page without __SHELL__.
    ShellWindow(const WindowConfig& config, const WindowIcon& icon, WebKitWebContext* context,
                std::string_view bridge_script, MessageCallback on_message,
                std::function<void()> on_destroyed);
    ~ShellWindow();
    ShellWindow(const ShellWindow&) = delete;
    ShellWindow& operator=(const ShellWindow&) = delete;

    const std::string& label() const { return label_; }
    bool is_open() const { return window_ != nullptr; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

    // True while the web view shows a page of the program's own origin.
    bool shows_own_page() const;

    // Calls a function body in the page with named arguments (a{sv}), passed as values.
    void call_in_page(std::string_view body, GVariant* arguments);

    void set_title(const std::string& title);
    void set_always_on_top(bool enabled);
    // As the system's close button does.
    void close();

  private:
    static void on_destroy(GtkWidget* widget, gpointer self);
    static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                                  gpointer self);

    std::string label_;
    MessageCallback on_message_;
    std::function<void()> on_destroyed_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
};

}  // namespace orderlens::webview
