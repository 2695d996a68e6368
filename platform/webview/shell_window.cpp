// GTK 3 window and WebKitGTK 4.1 web view set up from a window record.
#include "platform/webview/shell_window.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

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
                         std::vector<PendingEventLimit> event_limits,
                         std::chrono::milliseconds delivery_interval, MessageCallback on_message,
                         std::function<void()> on_delivery_turn,
                         std::function<void()> on_destroyed)
    : label_(config.label),
      on_message_(std::move(on_message)),
      on_delivery_turn_(std::move(on_delivery_turn)),
      on_destroyed_(std::move(on_destroyed)),
      outbox_(std::move(event_limits)),
      delivery_interval_(delivery_interval),
      guard_(std::make_shared<ShellWindow*>(this)) {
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
    // The pages are tables and text that change a few times a second: drawn by the CPU they
    // cost far less than composited through GL, which without a GPU (a virtual machine, a
    // remote desktop) is Mesa's software renderer, and which a GPU does not need for them.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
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
    *guard_ = nullptr;
    if (send_source_ != 0) {
        g_source_remove(send_source_);
    }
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

void ShellWindow::queue_event(std::string event, std::string payload_json) {
    outbox_.add_event(std::move(event), std::move(payload_json));
    send_soon();
}

void ShellWindow::queue_answer(std::string page, std::uint64_t id, bool ok, std::string text) {
    outbox_.add_answer(std::move(page), id, ok, std::move(text));
    send_soon();
}

// Sent from an idle or timer source, so whatever the current turn of the main loop still
// queues goes along in the same call.
void ShellWindow::send_soon() {
    if (send_source_ != 0 || batch_in_page_) {
        return;
    }
    const auto due = last_delivery_ + delivery_interval_;
    const auto now = std::chrono::steady_clock::now();
    if (due <= now) {
        send_source_ = g_idle_add(on_send_due, this);
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now);
    send_source_ = g_timeout_add(static_cast<guint>(wait.count()), on_send_due, this);
}

// The turn hook runs first while the source still counts as due, so what it queues goes with
// this delivery instead of arming another, and again once the window's state is settled.
gboolean ShellWindow::on_send_due(gpointer data) {
    auto& self = *static_cast<ShellWindow*>(data);
    self.on_delivery_turn_();
    self.send_source_ = 0;
    self.send_waiting();
    self.on_delivery_turn_();
    return G_SOURCE_REMOVE;
}

namespace {

// The batch as one JSON array, read by the page in one parse: an event as {event, payload}
// with its payload's text as it came (JSON already), an answer as {page, id, ok, text}. WebKit
// passes no booleans into a page function, so the outcome goes as a number.
std::string batch_json(const std::vector<OutboxItem>& items) {
    std::string json = "[";
    for (const OutboxItem& item : items) {
        if (json.size() > 1) {
            json += ',';
        }
        if (item.kind == OutboxItem::Kind::event) {
            // Event names are plain ASCII without quotes or backslashes.
            json += fmt::format(R"({{"event":"{}","payload":{}}})", item.name, item.text);
        } else {
            json += fmt::format(R"({{"page":{},"id":{},"ok":{},"text":{}}})",
                                nlohmann::json(item.page).dump(), item.id, item.ok ? 1 : 0,
                                nlohmann::json(item.text).dump());
        }
    }
    json += ']';
    return json;
}

}  // namespace

void ShellWindow::send_waiting() {
    if (outbox_.empty()) {
        return;
    }
    const std::vector<OutboxItem> items = outbox_.take();
    // What waits for a page that is not the program's own is dropped, as it would never reach
    // a listener of the program's page.
    if (!shows_own_page()) {
        return;
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&builder, "{sv}", "items",
                          g_variant_new_string(batch_json(items).c_str()));
    // The web view does not sink a floating argument: unowned, every batch's text stayed in
    // memory for good. Owned here, it goes when the call has copied it.
    const std::unique_ptr<GVariant, decltype(&g_variant_unref)> arguments(
        g_variant_ref_sink(g_variant_builder_end(&builder)), &g_variant_unref);
    batch_in_page_ = true;
    last_delivery_ = std::chrono::steady_clock::now();
    webkit_web_view_call_async_javascript_function(
        view_, kDeliverCall.data(), static_cast<gssize>(kDeliverCall.size()), arguments.get(),
        nullptr, nullptr, nullptr, on_batch_done, new std::shared_ptr<ShellWindow*>(guard_));
}

void ShellWindow::on_batch_done(GObject* view, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::shared_ptr<ShellWindow*>> guard(
        static_cast<std::shared_ptr<ShellWindow*>*>(data));
    // The page's own errors are its business; the result is only taken to free it.
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (value != nullptr) {
        g_object_unref(value);
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    if (ShellWindow* self = **guard) {
        self->on_delivery_turn_();
        self->batch_in_page_ = false;
        self->send_soon();
        self->on_delivery_turn_();
    }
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
