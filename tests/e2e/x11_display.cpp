// Xlib for reading windows and the XTEST extension for real input events.
#include "tests/e2e/x11_display.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace orderlens::e2e {
namespace {

// Poll interval for find_window and wait_for_title.
void wait_a_moment() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Windows come and go while the test looks at them; a request about one that just went fails
// and is answered as "nothing there" instead of ending the test program.
int ignore_error(Display*, XErrorEvent*) {
    // Returning 0 lets Xlib carry on. The handler covers the whole connection, so each X error in
    // the test program is ignored, not only those about windows that went.
    return 0;
}

}  // namespace

// Packs each pixel's three bytes as 0xRRGGBB to compare with colour, so bytes 1e 1e 1e give
// 0x1e1e1e. The i + 2 bound skips a trailing partial pixel.
std::size_t Screenshot::count(std::uint32_t colour) const {
    std::size_t found = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        const std::uint32_t pixel = static_cast<std::uint32_t>(rgb[i]) << 16 |
                                    static_cast<std::uint32_t>(rgb[i + 1]) << 8 | rgb[i + 2];
        found += pixel == colour ? 1 : 0;
    }
    return found;
}

bool Screenshot::save_png(const std::filesystem::path& path) const {
    if (rgb.empty()) {
        return false;
    }
    // The pixbuf uses rgb in place and has no destroy function, so this object must outlive it
    // until the unref. Rows are packed, so the rowstride is width * 3, with no alpha and 8 bits a
    // channel.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width,
                                                 height, width * 3, nullptr, nullptr);
    // Errors are not collected (null GError); only the boolean is returned.
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved;
}

// A null name makes Xlib use DISPLAY.
X11Display::X11Display() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) {
        std::fprintf(stderr, "no X display (DISPLAY=%s)\n", std::getenv("DISPLAY"));
        std::abort();
    }
    XSetErrorHandler(ignore_error);
}

X11Display::~X11Display() {
    XCloseDisplay(display_);
}

std::string X11Display::title(Window window) {
    // The title comes only from _NET_WM_NAME as UTF8_STRING; a window without that property gives
    // an empty string.
    const Atom net_wm_name = XInternAtom(display_, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // Reads at most 1024 32-bit units, 4096 bytes, and leaves the property in place; for 8-bit
    // text, count is the byte count.
    if (XGetWindowProperty(display_, window, net_wm_name, 0, 1024, False, utf8, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        text.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    return text;
}

std::optional<Window> X11Display::find_window(
    const std::function<bool(const std::string&)>& title_matches,
    std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A do-while loop, so even a zero time-out searches once.
    do {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        // Searches only the root's direct children; the first viewable one whose title matches
        // wins.
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
            std::optional<Window> found;
            for (unsigned int i = 0; i < count && !found; ++i) {
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display_, children[i], &attributes) &&
                    attributes.map_state == IsViewable && title_matches(title(children[i]))) {
                    found = children[i];
                }
            }
            // The child list is freed on every pass, before returning or sleeping.
            if (children != nullptr) {
                XFree(children);
            }
            if (found) {
                return found;
            }
        }
        wait_a_moment();
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

std::pair<int, int> X11Display::size(Window window) {
    XWindowAttributes attributes{};
    // A window that has gone gives {0, 0}.
    if (!XGetWindowAttributes(display_, window, &attributes)) {
        return {0, 0};
    }
    return {attributes.width, attributes.height};
}

bool X11Display::wait_for_title(Window window,
                                const std::function<bool(const std::string&)>& title_matches,
                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The title is checked before the deadline, so one that already matches returns true even with
    // a zero time-out.
    while (!title_matches(title(window))) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        wait_a_moment();
    }
    return true;
}

void X11Display::click(Window window, int x, int y) {
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    // XTEST works in root coordinates, so the point relative to the window is translated first.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &root_x, &root_y,
                          &child);
    // Moves the pointer, then presses and releases button 1. XFlush sends the queued requests at
    // once, since nothing here waits for a reply.
    XTestFakeMotionEvent(display_, DefaultScreen(display_), root_x, root_y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
}

void X11Display::key_with_control(const std::string& key) {
    // XStringToKeysym takes a keysym name such as "w". Control is pressed first and released last,
    // as a user types the shortcut.
    const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(key.c_str()));
    XTestFakeKeyEvent(display_, control, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XTestFakeKeyEvent(display_, control, False, CurrentTime);
    XFlush(display_);
}

void X11Display::request_close(Window window) {
    XEvent event{};
    // Sent straight to the window with an empty event mask, which X delivers to the client that
    // created the window.
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

Screenshot X11Display::capture(Window window) {
    const auto [width, height] = size(window);
    Screenshot shot{width, height, {}};
    // Copies the window's contents from 0,0 with all planes in ZPixmap layout.
    XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // A failed grab returns a default Screenshot of 0x0 with no pixels, not the size read above.
    if (image == nullptr) {
        return {};
    }
    shot.rgb.reserve(static_cast<std::size_t>(width * height * 3));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // The shifts take red, green and blue from bits 16–23, 8–15 and 0–7 of the pixel.
            shot.rgb.push_back(static_cast<std::uint8_t>((pixel & image->red_mask) >> 16));
            shot.rgb.push_back(static_cast<std::uint8_t>((pixel & image->green_mask) >> 8));
            shot.rgb.push_back(static_cast<std::uint8_t>(pixel & image->blue_mask));
        }
    }
    // Freed once its pixels are copied into shot.
    XDestroyImage(image);
    return shot;
}

}  // namespace orderlens::e2e
