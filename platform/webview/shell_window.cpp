// GTK 3 window and WebKitGTK 4.1 web view set up from a window record.
#include "platform/webview/shell_window.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "platform/webview/bridge_script.hpp"
#include "platform/webview/page_origin.hpp"

namespace orderlens::webview {
namespace {

void set_icon(GtkWindow* window, const WindowIcon& icon) {
    if (icon.size <= 0 || icon.rgba.size() != static_cast<std::size_t>(icon.size * icon.size * 4)) {
        return;
    }
    GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.size,
                                                  icon.size, icon.size * 4);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
}

void set_minimum_size(GtkWindow* window, int width, int height) {
    if (width <= 0 && height <= 0) {
        return;
    }
    GdkGeometry geometry{};
    geometry.min_width = width;
    geometry.min_height = height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

}  // namespace

ShellWindow::ShellWindow(const WindowConfig& config, const WindowIcon& icon,
                         WebKitWebContext* context, std::string_view bridge_script,
                         MessageCallback on_message, std::function<void()> on_destroyed)
    : label_(config.label),
      on_message_(std::move(on_message)),
      on_destroyed_(std::move(on_destroyed)) {
    content_ = webkit_user_content_manager_new();
    if (!bridge_script.empty()) {
        const std::string signal = fmt::format("script-message-received::{}", kBridgeHandlerName);
        g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_script_message), this);
        webkit_user_content_manager_register_script_message_handler(
            content_, std::string(kBridgeHandlerName).c_str());
        // Injected only into the top frame of the program's own pages.
        const std::string own_pages = page_uri("*");
        const char* const allow_list[] = {own_pages.c_str(), nullptr};
        WebKitUserScript* script = webkit_user_script_new(
            std::string(bridge_script).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);
    }

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content_, nullptr));
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, config.width, config.height);
    set_minimum_size(window_, config.min_width, config.min_height);
    gtk_window_set_resizable(window_, config.resizable);
    gtk_window_set_position(window_, config.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    gtk_window_set_keep_above(window_, config.always_on_top);
    set_icon(window_, icon);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    webkit_web_view_load_uri(view_, page_uri(config.page).c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

ShellWindow::~ShellWindow() {
    if (content_ != nullptr) {
        g_signal_handlers_disconnect_by_data(content_, this);
    }
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
    if (content_ != nullptr) {
        g_object_unref(content_);
    }
}

void ShellWindow::on_destroy(GtkWidget*, gpointer data) {
    auto& self = *static_cast<ShellWindow*>(data);
    self.window_ = nullptr;
    self.view_ = nullptr;
    if (self.on_destroyed_) {
        self.on_destroyed_();
    }
}

void ShellWindow::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                    gpointer data) {
    auto& self = *static_cast<ShellWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (self.view_ == nullptr || !jsc_value_is_string(value)) {
        return;
    }
    const std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value), &g_free);
    self.on_message_(self, text.get());
}

bool ShellWindow::shows_own_page() const {
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr && is_own_page(uri);
}

void ShellWindow::call_in_page(std::string_view body, GVariant* arguments) {
    g_variant_ref_sink(arguments);
    if (view_ != nullptr) {
        webkit_web_view_call_async_javascript_function(view_, body.data(),
                                                       static_cast<gssize>(body.size()), arguments,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    g_variant_unref(arguments);
}

void ShellWindow::set_title(const std::string& title) {
    if (window_ != nullptr) {
        gtk_window_set_title(window_, title.c_str());
    }
}

void ShellWindow::set_always_on_top(bool enabled) {
    if (window_ != nullptr) {
        gtk_window_set_keep_above(window_, enabled);
    }
}

void ShellWindow::close() {
    if (window_ != nullptr) {
        gtk_window_close(window_);
    }
}

}  // namespace orderlens::webview
