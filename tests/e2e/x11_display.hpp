// What a whole-program test does on the X display, as a user would: finds a program's window,
// reads its title and size, clicks, types, asks the window to close and takes screenshots.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orderlens::e2e {

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // rows top to bottom, three bytes a pixel

    // Pixels of exactly this colour.
    std::size_t count(std::uint32_t rgb_colour) const;
    bool save_png(const std::filesystem::path& path) const;
};

class X11Display {
  public:
    // The display named by DISPLAY; aborts the test program when there is none.
    X11Display();
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    // A top-level window whose title satisfies the predicate, waiting up to the time-out.
    std::optional<Window> find_window(const std::function<bool(const std::string&)>& title,
                                      std::chrono::milliseconds timeout);
    std::string title(Window window);
    // Inner size of the window.
    std::pair<int, int> size(Window window);
    // Waits until the window's title satisfies the predicate.
    bool wait_for_title(Window window, const std::function<bool(const std::string&)>& title,
                        std::chrono::milliseconds timeout);

    void click(Window window, int x, int y);
    // A key with Control held, e.g. key_with_control("w").
    void key_with_control(const std::string& key);
    // As the window manager's close button: WM_DELETE_WINDOW.
    void request_close(Window window);
    Screenshot capture(Window window);

  private:
    Display* display_ = nullptr;
};

}  // namespace orderlens::e2e
