// What the program sees of the window shell, free of any toolkit: the application handle
// through which the backend reaches the pages and windows, and one command invocation from a
// page with its answer channel.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orderlens::webview {

// Callable from any thread; the shell carries the work over to its own thread.
class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // Emits a named event with its JSON payload to every page, in emission order. False when
    // the event could not be delivered.
    virtual bool emit(std::string_view event, std::string payload_json) = 0;
    // Window operations on the window with the given label; false when there is none.
    virtual bool set_title(std::string_view window_label, std::string title) = 0;
    virtual bool set_always_on_top(std::string_view window_label, bool enabled) = 0;
    virtual bool close(std::string_view window_label) = 0;
};

using AppHandlePtr = std::shared_ptr<AppHandle>;

// The argument object of an invocation as JSON text, or the raw bytes a page sent instead.
using InvokeArguments = std::variant<std::string, std::vector<std::uint8_t>>;

// One call of __SHELL__.core.invoke from a page. Exactly one of resolve and reject is called,
// once, from any thread.
struct Invocation {
    std::string command;
    InvokeArguments arguments;
    std::string window_label;  // the window of the calling page
    AppHandlePtr app;
    std::function<void(std::string result_json)> resolve;
    std::function<void(std::string error_text)> reject;
};

// The program's dispatcher: true when it took the invocation and will answer it; false for a
// name it does not know, which the shell then rejects with "Command {} not found".
using InvokeHandler = std::function<bool(Invocation&)>;

}  // namespace orderlens::webview
