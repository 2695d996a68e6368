// The native side of the bridge that runs without a display: reading posted messages, the
// queue to the toolkit's thread, the semantic version and the forwarding of toolkit logs.
#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/log/log_capture.hpp"
#include "platform/webview/app_context.hpp"
#include "platform/webview/bridge_message.hpp"
#include "platform/webview/bridge_script.hpp"
#include "platform/webview/main_thread_queue.hpp"
#include "platform/webview/tests/shell_test_support.hpp"
#include "platform/webview/toolkit_log.hpp"

namespace orderlens::webview {
namespace {

// Thirty-two lowercase hex digits, the form new_bridge_token produces; a message is accepted only
// when its token field equals this text.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// Arguments come either as "args", a JSON text the outer parse unescapes once and keeps as a
// string, or as "bytes", an array of integers read into a byte vector.
TEST(BridgeMessage, ReadsArgumentsOrBytes) {
    const auto with_args = parse_bridge_message(
        R"({"token":"0123456789abcdef0123456789abcdef","page":"p1","id":7,"cmd":"connect",)"
        R"("args":"{\"symbol\":\"AAPL\"}"})",
        kToken);
    ASSERT_TRUE(with_args.has_value()) << with_args.error().text;
    EXPECT_EQ(with_args->page, "p1");
    EXPECT_EQ(with_args->id, 7u);
    EXPECT_EQ(with_args->command, "connect");
    EXPECT_EQ(std::get<std::string>(with_args->arguments), R"({"symbol":"AAPL"})");

    const auto with_bytes = parse_bridge_message(
        R"({"token":"0123456789abcdef0123456789abcdef","page":"p","id":1,"cmd":"x",)"
        R"("bytes":[0,1,255]})",
        kToken);
    ASSERT_TRUE(with_bytes.has_value());
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(with_bytes->arguments),
              (std::vector<std::uint8_t>{0, 1, 255}));
}

// Each case breaks one rule: not JSON, not an object, a token missing, wrong or not a string, no
// page, an id negative or fractional, no cmd, neither args nor bytes, args given as an object
// rather than text, or a byte outside 0 to 255.
TEST(BridgeMessage, RefusesAnythingElse) {
    const std::string token = R"("token":"0123456789abcdef0123456789abcdef")";
    const std::string cases[] = {
        "not json",
        "[1,2]",
        R"({"page":"p","id":1,"cmd":"x","args":"{}"})",  // no token
        R"({"token":"ffffffffffffffffffffffffffffffff","page":"p","id":1,"cmd":"x","args":"{}"})",
        R"({"token":7,"page":"p","id":1,"cmd":"x","args":"{}"})",
        "{" + token + R"(,"id":1,"cmd":"x","args":"{}"})",  // no page
        "{" + token + R"(,"page":"p","id":-1,"cmd":"x","args":"{}"})",
        "{" + token + R"(,"page":"p","id":1.5,"cmd":"x","args":"{}"})",
        "{" + token + R"(,"page":"p","id":1,"args":"{}"})",          // no cmd
        "{" + token + R"(,"page":"p","id":1,"cmd":"x"})",            // no args
        "{" + token + R"(,"page":"p","id":1,"cmd":"x","args":{}})",  // not text
        "{" + token + R"(,"page":"p","id":1,"cmd":"x","bytes":[1,256]})",
        "{" + token + R"(,"page":"p","id":1,"cmd":"x","bytes":[1,-1]})",
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(parse_bridge_message(text, kToken).has_value()) << text;
    }
}

// The token must appear in single quotes in the script, so the page compares against it as a
// string literal.
TEST(BridgeScript, TokensAreFreshAndEndUpInTheScript) {
    const std::string first = new_bridge_token();
    const std::string second = new_bridge_token();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
    const std::string script = bridge_script(first);
    EXPECT_NE(script.find("'" + first + "'"), std::string::npos);
    EXPECT_NE(script.find(kBridgeHandlerName), std::string::npos);
    EXPECT_EQ(script.find('@'), std::string::npos);
}

using testing::run_until;

// Four threads post 2000 items each, 8000 in all; order is checked only within each thread, as
// posts of different threads interleave. seen, ran_on and ran are touched without locks, which
// holds only because all work runs on this thread, asserted at the end.
TEST(MainThreadQueue, RunsWorkOnTheLoopThreadInPostingOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    MainThreadQueue queue;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::thread::id> ran_on;
    int ran = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                queue.post([&, t, i] {
                    seen[t].push_back(i);
                    ran_on.push_back(std::this_thread::get_id());
                    ++ran;
                });
            }
        });
    }
    ASSERT_TRUE(run_until([&] { return ran == kThreads * kPerThread; }));
    // Joined only after all 8000 items ran, by which point every thread has finished posting.
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& numbers : seen) {
        ASSERT_EQ(numbers.size(), static_cast<std::size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) {
            ASSERT_EQ(numbers[i], i);
        }
    }
    for (const auto id : ran_on) {
        ASSERT_EQ(id, std::this_thread::get_id());
    }
}

// "c" is posted while "a" runs and must land behind "b", which was already queued, so newly posted
// work never jumps ahead of waiting work.
TEST(MainThreadQueue, WorkPostedByWorkRunsAfterWhatWasQueued) {
    MainThreadQueue queue;
    std::vector<std::string> order;
    queue.post([&] {
        order.push_back("a");
        queue.post([&] { order.push_back("c"); });
    });
    queue.post([&] { order.push_back("b"); });
    ASSERT_TRUE(run_until([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
}

// The second queue's work running shows the loop has turned, so the first queue's item, had it
// stayed scheduled after its queue went, would have run by then.
TEST(MainThreadQueue, DropsWorkLeftWhenItGoes) {
    bool ran = false;
    {
        MainThreadQueue queue;
        queue.post([&] { ran = true; });
    }
    bool later = false;
    MainThreadQueue other;
    other.post([&] { later = true; });
    ASSERT_TRUE(run_until([&] { return later; }));
    EXPECT_FALSE(ran);
}

// A version is three numeric parts with an optional pre-release after '-' and build after '+';
// leading zeros, missing or extra parts, empty identifiers, surrounding space and a sign are
// refused.
TEST(SemanticVersion, ParsesCoreWithOptionalParts) {
    EXPECT_EQ(parse_semantic_version("0.9.0"), (SemanticVersion{0, 9, 0, "", ""}));
    EXPECT_EQ(parse_semantic_version("1.22.333-rc.1+build.5"),
              (SemanticVersion{1, 22, 333, "rc.1", "build.5"}));
    for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1..3", "1.2.3-",
                            "1.2.3+", "1.2.3-a..b", " 1.2.3", "-1.2.3"}) {
        EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
    }
}

// WARNING maps to Warn, MESSAGE and INFO to Info, CRITICAL to Error, DEBUG is dropped, and a
// message without a domain gets the target "glib".
TEST(ToolkitLog, ForwardsUpToInfoWithTheDomainAsTarget) {
    forward_toolkit_logs();
    log::LogCapture capture;
    g_log("Gtk", G_LOG_LEVEL_WARNING, "%s", "a widget complained");
    g_log("WebKit", G_LOG_LEVEL_MESSAGE, "%s", "page loaded");
    g_log("GLib-GObject", G_LOG_LEVEL_CRITICAL, "%s", "assertion failed");
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "%s", "chatter");
    g_log(nullptr, G_LOG_LEVEL_INFO, "%s", "no domain");
    EXPECT_EQ(capture.lines(), (std::vector<log::CapturedLine>{
                                   {log::Level::Warn, "Gtk", "a widget complained"},
                                   {log::Level::Info, "WebKit", "page loaded"},
                                   {log::Level::Error, "GLib-GObject", "assertion failed"},
                                   {log::Level::Info, "glib", "no domain"},
                               }));
}

}  // namespace
}  // namespace orderlens::webview
