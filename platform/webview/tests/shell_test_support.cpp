// Support for the shell's tests on a display.
#include "platform/webview/tests/shell_test_support.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/webview/page_compression.hpp"
#include "platform/webview/script_hash.hpp"

namespace orderlens::webview::testing {

// The static keeps the first answer, so GTK is initialised at most once and a missing display is
// not retried by later tests.
bool toolkit_ready() {
    static const bool ready = gtk_init_check(nullptr, nullptr);
    return ready;
}

PageAssets page_assets(const std::vector<std::pair<std::string, std::string>>& files,
                       const std::vector<std::string>* hashed_inline_scripts) {
    // Static, so the spans in every returned PageAssets stay valid for the rest of the test
    // program.
    static std::vector<std::vector<std::uint8_t>> kept;  // the assets refer to these bytes
    PageAssets assets;
    for (const auto& [path, text] : files) {
        kept.push_back(compress_page_file(text));
        assets.files.push_back({path, kept.back()});
        if (path.ends_with(".js")) {
            // Script files are hashed over LF line ends, so a checkout with CRLF still matches;
            // inline scripts below are hashed exactly as written.
            assets.every_page_script_hashes.push_back(script_hash(with_lf_line_ends(text)));
        } else if (path.ends_with(".html")) {
            std::vector<std::string> hashes;
            // The given texts stand in for the page's own scripts, so a page can carry hashes of
            // scripts it does not contain.
            if (hashed_inline_scripts != nullptr) {
                for (const std::string& script : *hashed_inline_scripts) {
                    hashes.push_back(script_hash(script));
                }
            } else {
                const auto scripts = inline_scripts(text).value();
                for (const std::string_view script : scripts) {
                    hashes.push_back(script_hash(script));
                }
            }
            assets.page_script_hashes.emplace_back(path, std::move(hashes));
        }
    }
    return assets;
}

std::vector<std::string> item_texts(const std::vector<OutboxItem>& items) {
    std::vector<std::string> texts;
    for (const OutboxItem& item : items) {
        texts.push_back((item.kind == OutboxItem::Kind::answer ? std::string("A") : item.name) +
                        ":" + item.text);
    }
    return texts;
}

// The condition is checked before each iteration, so one that already holds returns at once; when
// no source was ready, the 1 ms sleep keeps the loop from spinning.
bool run_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    return true;
}

PageResult call_page(WebKitWebView* view, const std::string& body) {
    struct Call {
        bool done = false;
        PageResult result;
    };
    // The Call is shared with a heap copy of the pointer handed to the callback, so a callback
    // that arrives after a timeout still writes into live memory; the callback frees that copy.
    auto call = std::make_shared<Call>();
    auto* keep = new std::shared_ptr<Call>(call);
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<std::shared_ptr<Call>> held(
                static_cast<std::shared_ptr<Call>*>(data));
            Call& call = **held;
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                call.result = {false, error != nullptr ? error->message : "no value"};
                g_clear_error(&error);
            } else {
                // Compact JSON; a value that JSON cannot express reads as undefined.
                char* json = jsc_value_to_json(value, 0);
                call.result = {true, json != nullptr ? json : "undefined"};
                g_free(json);
                g_object_unref(value);
            }
            call.done = true;
        },
        keep);
    if (!run_until([&] { return call->done; })) {
        return {false, "timed out"};
    }
    return call->result;
}

bool wait_in_page(WebKitWebView* view, const std::string& expression) {
    return run_until([&] {
        // Each check is a full round trip into the page, run inside the outer loop; Boolean makes
        // any truthy value count, and an expression that throws counts as false.
        const PageResult result = call_page(view, "return Boolean(" + expression + ");");
        return result.ok && result.text == "true";
    });
}

}  // namespace orderlens::webview::testing
