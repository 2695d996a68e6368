// The program's window and page in a real web view: the window record, the icon, the page
// files embedded at build time and served under the policy with their hashes, and the page
// talking to a dispatcher that answers as the backend does.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/native/app_context.hpp"
#include "app/native/icons/icon_design.hpp"
#include "app/native/page_assets.hpp"
#include "platform/webview/page_origin.hpp"
#include "platform/webview/shell_app.hpp"
#include "platform/webview/tests/shell_test_support.hpp"

namespace orderlens {
namespace {

using webview::testing::call_page;
using webview::testing::run_until;
using webview::testing::wait_in_page;

// The version text the fake backend answers with; the page tests expect it back with a leading
// "v".
constexpr std::string_view kVersion = "0.9.277 (abcdef01)";

class AppWindowTest : public ::testing::Test {
  protected:
    // Fails the test when no display is available, then opens the window and waits until the
    // embedded index page has fully loaded, so each test starts with the page's scripts running.
    void SetUp() override {
        ASSERT_TRUE(webview::testing::toolkit_ready()) << "no display";
        auto context = build_app_context(embedded_page_assets());
        ASSERT_TRUE(context.has_value());
        app_ = webview::ShellApp::create(
            std::move(*context), [this](webview::Invocation& call) { return answer(call); });
        app_->open_windows([] {});
        ASSERT_TRUE(wait_in_page(view(), "location.href === '" + webview::page_uri("index.html") +
                                             "' && document.readyState === 'complete'"));
    }

    // Records the command under the lock that commands() also takes, then resolves get_version
    // with the version as a JSON string, get_state with a fixed idle state and anything else with
    // null. Returning true marks every command as handled.
    bool answer(webview::Invocation& call) {
        {
            const std::lock_guard lock(mutex_);
            commands_.push_back(call.command);
        }
        if (call.command == "get_version") {
            call.resolve("\"" + std::string(kVersion) + "\"");
        } else if (call.command == "get_state") {
            call.resolve(R"({"symbol":null,"connected":false,"depth":10,"ibkr_rows":10,)"
                         R"("company_info":null,"stats_visible":true,"always_on_top":false})");
        } else {
            call.resolve("null");
        }
        return true;
    }

    // Returns a copy, so callers can look at it while more commands may still be recorded.
    std::vector<std::string> commands() const {
        const std::lock_guard lock(mutex_);
        return commands_;
    }

    // Both require the window labelled "main" to be open, since the lookup's result is used
    // directly.
    GtkWindow* window() const { return app_->window("main")->gtk_window(); }
    WebKitWebView* view() const { return app_->window("main")->web_view(); }

    // The result comes back as JSON, so a string value keeps its quote marks, as the tests'
    // expected texts show.
    std::string page_text(const std::string& id) const {
        return call_page(view(), "return document.getElementById('" + id + "').textContent;").text;
    }

    // Polls through run_until, since the allocated size changes only after the toolkit has handled
    // the resize.
    bool window_size_is(int width, int height) const {
        return run_until([&] {
            return gtk_widget_get_allocated_width(GTK_WIDGET(window())) == width &&
                   gtk_widget_get_allocated_height(GTK_WIDGET(window())) == height;
        });
    }

    // A key press and release as the window receives them from the keyboard.
    void send_key_with_control(guint keyval) const {
        // Looks up a hardware keycode for the keyval on the current keymap; when there is no
        // entry, the event carries keycode 0.
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                          keyval, &keys, &count);
        for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            // The event holds its own reference to the GDK window, taken with g_object_ref and
            // released by gdk_event_free.
            event->key.window =
                GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window()))));
            event->key.keyval = keyval;
            event->key.state = GDK_CONTROL_MASK;
            event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
            event->key.time = GDK_CURRENT_TIME;
            // Attaches the seat's keyboard so the event comes from a keyboard device;
            // gtk_main_do_event then delivers it through the window as a real key press.
            gdk_event_set_device(
                event,
                gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
            gtk_main_do_event(event);
            gdk_event_free(event);
        }
        // Frees the entries array filled by gdk_keymap_get_entries_for_keyval; g_free also accepts
        // null when no entries were found.
        g_free(keys);
    }

    // Guards commands_, which answer() appends to and commands() copies.
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::shared_ptr<webview::ShellApp> app_;
};

// Compares the icon row by row: 16 pixels of 4 bytes make 64 bytes, while the pixbuf's rowstride
// may be larger, so each row is read at y * stride.
TEST_F(AppWindowTest, OpensTheMainWindowTitledVorelAt760By450WithItsIcon) {
    EXPECT_STREQ(gtk_window_get_title(window()), "Vorel");
    EXPECT_TRUE(window_size_is(760, 450));
    EXPECT_TRUE(gtk_window_get_resizable(window()));
    GdkPixbuf* icon = gtk_window_get_icon(window());
    ASSERT_NE(icon, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(icon), 16);
    ASSERT_EQ(gdk_pixbuf_get_height(icon), 16);
    const guchar* pixels = gdk_pixbuf_read_pixels(icon);
    const int stride = gdk_pixbuf_get_rowstride(icon);
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(std::memcmp(pixels + y * stride, &icons::kWindowIcon16[y * 64], 64), 0) << y;
    }
}

// A 200 by 100 request is held at the 500 by 300 minimum, and an 1100 by 800 request is granted as
// asked.
TEST_F(AppWindowTest, CannotBeMadeSmallerThan500By300) {
    gtk_window_resize(window(), 200, 100);
    EXPECT_TRUE(window_size_is(500, 300));
    gtk_window_resize(window(), 1100, 800);
    EXPECT_TRUE(window_size_is(1100, 800));
}

// The page sends get_state before get_version; both shown versions come back as quoted JSON text,
// hence the quote marks in the expected values.
TEST_F(AppWindowTest, EmbeddedPageRunsUnderItsPolicyAndAsksForStateAndVersion) {
    // The version text arrives through the inline script, which runs only by its hash.
    ASSERT_TRUE(wait_in_page(view(), "document.getElementById('version-badge').textContent"));
    EXPECT_EQ(page_text("version-badge"), "\"v" + std::string(kVersion) + "\"");
    EXPECT_EQ(page_text("splash-version"), "\"v" + std::string(kVersion) + "\"");
    const auto seen = commands();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "get_state");
    EXPECT_EQ(seen[1], "get_version");
}

// Waits for the page's first two commands so its script is running before the event is emitted;
// the status dot's class and the button text then follow the payload.
TEST_F(AppWindowTest, PageFollowsTheBackendsEvents) {
    ASSERT_TRUE(run_until([&] { return commands().size() >= 2; }));
    app_->handle()->emit("connection-status",
                         R"({"connected":true,"symbol":"AAPL","ibkr_rows":10,"protocol":"ws"})");
    EXPECT_TRUE(wait_in_page(view(),
                             "document.getElementById('status-dot').className === "
                             "'connected'"));
    EXPECT_EQ(page_text("connect-btn"), "\"Disconnect\"");
}

// Counts keydowns with Control held inside the page, sends Control with plus, minus and 0, and
// expects all three to arrive while the view's zoom level stays at 1.0.
TEST_F(AppWindowTest, ZoomKeysReachThePageAndLeaveTheZoomAlone) {
    call_page(view(),
              "window.controlKeys = 0; document.addEventListener('keydown', (e) => {"
              "  if (e.ctrlKey) { window.controlKeys += 1; } });");
    for (const guint key : {GDK_KEY_plus, GDK_KEY_minus, GDK_KEY_0}) {
        send_key_with_control(key);
    }
    ASSERT_TRUE(wait_in_page(view(), "window.controlKeys >= 3"));
    EXPECT_EQ(webkit_web_view_get_zoom_level(view()), 1.0);
}

}  // namespace
}  // namespace orderlens
