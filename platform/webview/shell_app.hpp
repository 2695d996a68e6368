// The running shell: the web context serving the program's pages, its windows, the bridge
// between the pages and the command dispatcher, and the application handle the backend uses.
// Created and used on the toolkit's thread; only its handle may be used from other threads.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webview/app_context.hpp"
#include "platform/webview/main_thread_queue.hpp"
#include "platform/webview/page_outbox.hpp"
#include "platform/webview/page_server.hpp"
#include "platform/webview/shell.hpp"
#include "platform/webview/shell_window.hpp"

namespace orderlens::webview {

class DeliveryInbox;

class ShellApp : public std::enable_shared_from_this<ShellApp> {
  public:
    // The toolkit must be initialised on this thread.
    static std::shared_ptr<ShellApp> create(AppContext context, InvokeHandler handler);
    ~ShellApp();
    ShellApp(const ShellApp&) = delete;
    ShellApp& operator=(const ShellApp&) = delete;

    // Creates every window of the context and starts loading its page. The callback runs when
    // the last of them has been destroyed.
    void open_windows(std::function<void()> on_last_window_closed);

    AppHandlePtr handle() const { return handle_; }
    // Null when there is no open window with that label.
    ShellWindow* window(std::string_view label) const;

    struct OpenWindows;

  private:
    // Hands what waits in the inbox to the windows, and holds the inbox while every open
    // window's next turn is sure to come.
    void delivery_turn();
    // Each event to every window, each answer to its own.
    void hand_over(std::vector<OutboxItem> items);
    // Settles invocation `id` of the document `page` in the window; nothing when that window
    // no longer shows one of the program's pages.
    void settle(const std::string& label, const std::string& page, std::uint64_t id, bool ok,
                const std::string& text);
    // Hands the event to the listeners of every window that shows one of the program's pages.
    void deliver(const std::string& event, const std::string& payload);
    ShellApp(AppContext context, InvokeHandler handler);
    void on_message(ShellWindow& from, const std::string& text);
    void window_destroyed(std::size_t index);

    AppContext context_;
    InvokeHandler handler_;
    std::string token_;
    std::string bridge_script_;
    WebKitWebContext* web_context_ = nullptr;
    std::shared_ptr<MainThreadQueue> queue_;
    std::shared_ptr<DeliveryInbox> inbox_;
    std::shared_ptr<OpenWindows> open_;
    std::vector<std::unique_ptr<ShellWindow>> windows_;
    std::function<void()> on_last_window_closed_;
    AppHandlePtr handle_;
};

}  // namespace orderlens::webview
