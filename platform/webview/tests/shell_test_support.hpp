// Helpers for tests that run the shell in a real WebKit web view on a display: page assets made
// from texts as the build makes them, running the main loop until a condition holds, and calls
// into the page that wait for their (possibly asynchronous) result; and the outboxes' items as
// short texts.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/webview/app_context.hpp"
#include "platform/webview/page_outbox.hpp"

namespace orderlens::webview::testing {

// Initialises GTK once; false when there is no display.
bool toolkit_ready();

// Page files from their texts, compressed and hashed as the build does: every script file's
// hash for every page, each HTML page's inline scripts for that page. `hashed_inline_scripts`
// replaces the texts whose hashes an HTML page lists, to make a page whose script differs
// from what was hashed.
PageAssets page_assets(const std::vector<std::pair<std::string, std::string>>& files,
                       const std::vector<std::string>* hashed_inline_scripts = nullptr);

// Taken items written as "<name>:<payload>" for an event and "A:<text>" for an answer.
std::vector<std::string> item_texts(const std::vector<OutboxItem>& items);

// Runs the default main context until the condition holds; false after 30 s.
bool run_until(const std::function<bool()>& condition);

// Result of calling a function body in the page: its value as JSON, or the error's text.
struct PageResult {
    bool ok = false;
    std::string text;
};

// Awaits the body's value when it returns a promise.
PageResult call_page(WebKitWebView* view, const std::string& body);

// Runs the main loop until the expression, evaluated in the page, is true.
bool wait_in_page(WebKitWebView* view, const std::string& expression);

}  // namespace orderlens::webview::testing
