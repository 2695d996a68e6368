// The shell in a real WebKit web view: pages served under their policy, __SHELL__ before the
// page's scripts, invocations and events through the bridge, window operations, and no bridge
// for pages of any other origin.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/log/log_capture.hpp"
#include "platform/webview/content_security_policy.hpp"
#include "platform/webview/page_origin.hpp"
#include "platform/webview/script_hash.hpp"
#include "platform/webview/shell_app.hpp"
#include "platform/webview/tests/shell_test_support.hpp"

namespace orderlens::webview {
namespace {

using testing::call_page;
using testing::PageResult;
using testing::run_until;
using testing::wait_in_page;

// It has no script-src, so the completed policy takes 'self' from default-src and adds the script
// hashes; 'unsafe-inline' applies to styles only.
constexpr std::string_view kPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline';";

// Runs before main.js and records what __SHELL__ was at that moment, showing whether the shell is
// defined before any page script.
const std::string kHeadScript = "window.headSawShell = typeof window.__SHELL__;";
const std::string kBodyScript = "window.inlineRan = true;";

// Two inline scripts around one script file, so the policy needs both kinds of hash; the styled
// paragraph's non-ASCII text checks that the page is read as UTF-8.
const std::string kIndex = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>shell test</title>
<script>)html" + kHeadScript +
                           R"html(</script>
</head><body>
<p id="styled" style="color: rgb(1, 2, 3)">Connecting…</p>
<script src="main.js"></script>
<script>)html" + kBodyScript +
                           R"html(</script>
</body></html>)html";

// Line ends as a Windows checkout may have them; the hash is over LF.
const std::string kMainJs =
    "window.mainSawShell = typeof __SHELL__.core.invoke === 'function' &&\r\n"
    "    typeof __SHELL__.event.listen === 'function';\r\n"
    "window.violations = [];\r\n"
    "document.addEventListener('securitypolicyviolation',\r\n"
    "    (event) => window.violations.push(event.originalPolicy));\r\n"
    "window.events = [];\r\n"
    "window.others = [];\r\n"
    "__SHELL__.event.listen('tick', (event) => window.events.push(event.payload));\r\n"
    "__SHELL__.event.listen('other', (event) => window.others.push(event.payload));\r\n"
    "window.call = (name, args) =>\r\n"
    "    __SHELL__.core.invoke(name, args).then((ok) => ({ok}), (err) => ({err}));\r\n";

// The handler's side: what it was given, and commands that answer in the ways a dispatcher
// can.
class Dispatcher {
  public:
    // Returns true when the command is taken, whether it is answered now, later or never, and
    // false for a name it does not know, which the page sees as a not-found error.
    bool operator()(Invocation& invocation) {
        {
            const std::lock_guard lock(mutex_);
            seen_.push_back(invocation.command + " " + invocation.window_label);
        }
        const std::string& name = invocation.command;
        if (name == "echo") {  // answered later, from another thread
            // The invocation moves into a detached thread, so the answer arrives off the main loop
            // after the handler has returned; the string arguments are sent back as the result.
            std::thread([invocation = std::move(invocation)] {
                invocation.resolve(std::get<std::string>(invocation.arguments));
            }).detach();
        } else if (name == "fail") {
            // Quotes and non-ASCII in the text check that the error reaches the page intact.
            invocation.reject("it failed: \"quoted\" ✓");
        } else if (name == "bytes") {
            // A Uint8Array from the page arrives as raw bytes; they go back as a JSON array of
            // numbers.
            const auto& bytes = std::get<std::vector<std::uint8_t>>(invocation.arguments);
            nlohmann::json json = nlohmann::json::array();
            for (const std::uint8_t byte : bytes) {
                json.push_back(byte);
            }
            invocation.resolve(json.dump());
        } else if (name == "twice") {
            // Only the first settlement counts, so the page sees 1.
            invocation.resolve("1");
            invocation.resolve("2");
            invocation.reject("3");
        } else if (name == "events-then-answer") {
            std::thread([invocation = std::move(invocation)] {
                // All 500 events are emitted before the answer, on the same thread, so the page
                // must get every one before its promise settles.
                for (int i = 0; i < 500; ++i) {
                    invocation.app->emit("tick", "{\"n\":" + std::to_string(i) + "}");
                }
                invocation.resolve("true");
            }).detach();
        } else if (name == "drop") {
            // Taken, never answered.
        } else {
            // An unknown name, including one that differs only in case.
            return false;
        }
        return true;
    }

    std::vector<std::string> seen() const {
        const std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        (void)log::install();  // the shell's log lines help to read a failure
        // Without a display, the test ends here, before open is tried.
        ASSERT_TRUE(testing::toolkit_ready()) << "no display";
    }

    // Opens one window labelled main on index.html, with the event limits and delivery interval
    // the test set beforehand, and waits until that page is fully loaded at its own URI.
    void open(PageAssets assets) {
        AppContext context;
        context.product_name = "Shell test";
        context.windows = {WindowConfig{.label = "main",
                                        .page = "index.html",
                                        .title = "Shell test",
                                        .width = 640,
                                        .height = 400}};
        context.content_security_policy = std::string(kPolicy);
        context.assets = std::move(assets);
        context.pending_event_limits = event_limits_;
        context.page_delivery_interval = delivery_interval_;
        // Passed by reference, so the test reads what this Dispatcher saw rather than what a copy
        // saw.
        app_ = ShellApp::create(std::move(context), std::ref(dispatcher_));
        // The callback runs when the windows have closed; WindowOperationsFromAnotherThread waits
        // for it.
        app_->open_windows([this] { closed_ = true; });
        ASSERT_TRUE(wait_in_page(view(), "location.href === '" + page_uri("index.html") +
                                             "' && document.readyState === 'complete'"));
    }

    void open_default() {
        open(testing::page_assets({{"/index.html", kIndex}, {"/main.js", kMainJs}}));
    }

    WebKitWebView* view() const { return app_->window("main")->web_view(); }

    // The outcome as the page's JSON.stringify writes it, keys in their order.
    std::string invoke(const std::string& call) {
        // The page returns a JSON string and call_page wraps that as JSON again, so the text is
        // parsed once to unwrap it; a failed call returns its error text unchanged.
        const PageResult result =
            call_page(view(), "return (" + call + ").then((value) => JSON.stringify(value));");
        return result.ok ? nlohmann::json::parse(result.text).get<std::string>() : result.text;
    }

    // These are read only by open, so a test sets them before opening.
    std::vector<PendingEventLimit> event_limits_;
    std::chrono::milliseconds delivery_interval_{0};
    Dispatcher dispatcher_;
    std::shared_ptr<ShellApp> app_;
    bool closed_ = false;
};

TEST_F(ShellTest, ServesThePageUnderItsPolicyCompletedByTheScriptHashes) {
    open_default();
    // An inline script the policy does not list is refused, and the refusal names the policy
    // the page was served with.
    EXPECT_EQ(call_page(view(),
                        "const s = document.createElement('script');"
                        "s.textContent = 'window.injectedRan = true;';"
                        "document.body.appendChild(s);"
                        "return typeof window.injectedRan;")
                  .text,
              "\"undefined\"");
    // The violation event fires asynchronously after the refusal, so the test waits for main.js's
    // listener to record it.
    ASSERT_TRUE(wait_in_page(view(), "window.violations.length > 0"));
    // The expected policy lists main.js's hash over LF ends first, then the head and body scripts
    // in page order, matching how the server puts every-page hashes before the page's own.
    const std::vector<std::string> hashes{script_hash(with_lf_line_ends(kMainJs)),
                                          script_hash(kHeadScript), script_hash(kBodyScript)};
    EXPECT_EQ(call_page(view(), "return window.violations[0];").text,
              "\"" + complete_policy(kPolicy, hashes) + "\"");
    EXPECT_EQ(webkit_web_view_get_uri(view()), page_uri("index.html"));

    // Both the inline body script and main.js ran, so the listed hashes admit them.
    EXPECT_EQ(call_page(view(), "return window.inlineRan === true && window.mainSawShell;").text,
              "true");
    // Inline styles are allowed; the page's own text arrives as UTF-8.
    EXPECT_EQ(call_page(view(),
                        "const p = document.getElementById('styled');"
                        "return getComputedStyle(p).color + ' ' + p.textContent;")
                  .text,
              "\"rgb(1, 2, 3) Connecting…\"");
}

TEST_F(ShellTest, AnInlineScriptDifferingByOneCharacterFromItsHashDoesNotRun) {
    // The head script keeps its true hash, while the body script's listed hash is of a text that
    // differs in one letter's case, so only that script is blocked.
    const std::vector<std::string> hashed{kHeadScript, "window.inlineRan = truE;"};
    open(testing::page_assets({{"/index.html", kIndex}, {"/main.js", kMainJs}}, &hashed));
    EXPECT_EQ(call_page(view(), "return typeof window.inlineRan;").text, "\"undefined\"");
    // Everything else still works: the page script runs as a script of the page's origin.
    EXPECT_EQ(call_page(view(), "return window.mainSawShell;").text, "true");
    // The bridge still answers, so one blocked script does not break the page.
    EXPECT_EQ(invoke("window.call('echo', {a: 1})"), R"({"ok":{"a":1}})");
}

TEST_F(ShellTest, ShellIsDefinedBeforeThePageScriptsRun) {
    open_default();
    // headSawShell was set by the first inline script in the head, so "object" means the shell
    // existed before that script ran.
    EXPECT_EQ(call_page(view(), "return window.headSawShell;").text, "\"object\"");
    EXPECT_EQ(call_page(view(), "return window.mainSawShell;").text, "true");
    // The page cannot replace it.
    EXPECT_EQ(call_page(view(),
                        "try { window.__SHELL__ = null; } catch (e) {}"
                        "return typeof window.__SHELL__.core.invoke;")
                  .text,
              "\"function\"");
}

TEST_F(ShellTest, InvocationsSettleWithResultOrErrorText) {
    open_default();
    // echo with no arguments answers an empty object; twice settles with its first answer; unknown
    // names and a case variant are refused through the dispatcher's false; drop is rejected with
    // its own error although the dispatcher never answers.
    const std::pair<std::string, std::string> cases[] = {
        {"window.call('echo', {symbol: 'AAPL', depth: 10, nested: [1, 'é']})",
         R"({"ok":{"symbol":"AAPL","depth":10,"nested":[1,"é"]}})"},
        {"window.call('echo')", R"({"ok":{}})"},
        {"window.call('fail', {})", R"({"err":"it failed: \"quoted\" ✓"})"},
        {"window.call('bytes', new Uint8Array([0, 7, 255]))", R"({"ok":[0,7,255]})"},
        {"window.call('twice')", R"({"ok":1})"},
        {"window.call('nope', {})", R"({"err":"Command nope not found"})"},
        {"window.call('Echo', {})", R"({"err":"Command Echo not found"})"},
        {"window.call('drop')", R"({"err":"command drop ended without an answer"})"},
    };
    for (const auto& [call, expected] : cases) {
        EXPECT_EQ(invoke(call), expected) << call;
    }
    const auto seen = dispatcher_.seen();
    ASSERT_FALSE(seen.empty());
    // Each entry reads command and window label, so the first call came from the window labelled
    // main.
    EXPECT_EQ(seen.front(), "echo main");
}

TEST_F(ShellTest, ManyInvocationsUnderWayAtOnceEachSettleTheirOwnPromise) {
    open_default();
    // Fifty echoes are answered from separate threads in any order; each result's i matching its
    // index shows that no promise got another's answer.
    EXPECT_EQ(invoke("Promise.all(Array.from({length: 50}, (_, i) => window.call('echo', {i})))"
                     ".then((all) => all.every((r, i) => r.ok.i === i))"),
              "true");
}

TEST_F(ShellTest, EventsReachListenersInEmissionOrderAndBeforeALaterAnswer) {
    open_default();
    // The answer follows 500 events emitted from a worker thread; all of them are there first.
    EXPECT_EQ(invoke("window.call('events-then-answer').then(() => window.events.length)"), "500");
    // Emission order is kept, and no tick reached the other listener.
    EXPECT_EQ(call_page(view(), "return window.events.every((p, i) => p.n === i);").text, "true");
    EXPECT_EQ(call_page(view(), "return window.others.length;").text, "0");

    // Emitted from the test thread through the handle; a payload may be any JSON value, including
    // a bare string, and escaped quotes and non-ASCII survive.
    const AppHandlePtr app = app_->handle();
    EXPECT_TRUE(app->emit("other", R"({"text":"a \"quote\" and ✓"})"));
    EXPECT_TRUE(app->emit("other", R"("bare string")"));
    ASSERT_TRUE(wait_in_page(view(), "window.others.length === 2"));
    EXPECT_EQ(nlohmann::json::parse(call_page(view(), "return window.others;").text),
              nlohmann::json::parse(R"([{"text":"a \"quote\" and ✓"},"bare string"])"));
}

TEST_F(ShellTest, EventsWaitingForTheBusyPageKeepOnlyTheNewestOfALimitedName) {
    // Only the newest waiting 'other' event is kept, while tick has no limit.
    event_limits_ = {{"other", 1}};
    open_default();
    const AppHandlePtr app = app_->handle();
    // Emitted far faster than the page takes them, so most of them wait for it.
    std::thread emitter([app] {
        for (int i = 0; i < 2000; ++i) {
            app->emit("other", "{\"n\":" + std::to_string(i) + "}");
        }
        app->emit("tick", "{\"n\":0}");
    });
    emitter.join();
    // tick was emitted after every 'other' and is unlimited, so once it has arrived, every 'other'
    // event the page will get has arrived too.
    ASSERT_TRUE(wait_in_page(view(), "window.events.length === 1"));
    // Thinning drops older events but never the newest, and the survivors stay in order.
    EXPECT_EQ(call_page(view(), "return window.others[window.others.length - 1].n;").text, "1999");
    EXPECT_EQ(call_page(view(),
                        "return window.others.every((p, i, all) => i === 0 || "
                        "p.n > all[i - 1].n);")
                  .text,
              "true");
    // Fewer than all of them arrived, so some waited and were thinned.
    EXPECT_LT(std::stoi(call_page(view(), "return window.others.length;").text), 2000);
}

TEST_F(ShellTest, EventsWithinTheDeliveryIntervalReachThePageTogether) {
    // Ticks emitted within 500 ms of a delivery wait for the next one.
    delivery_interval_ = std::chrono::milliseconds(500);
    // The listener added next counts as one batch the ticks handled before the next microtask
    // runs, which is one delivery.
    open_default();
    // Each delivery's events as one list of the times the page handled them.
    ASSERT_EQ(call_page(view(),
                        "window.batches = []; let open = null;"
                        "__SHELL__.event.listen('tick', () => {"
                        "  if (!open) {"
                        "    open = []; window.batches.push(open);"
                        "    queueMicrotask(() => { open = null; });"
                        "  }"
                        "  open.push(Date.now());"
                        "}); return true;")
                  .text,
              "true");
    const AppHandlePtr app = app_->handle();
    // The first delivery begins after this moment, so the second cannot reach the page before
    // it plus the interval, however late the first one reached it.
    const auto before_first = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    app->emit("tick", R"({"n":0})");
    // The first batch must exist before the next ticks are emitted, so they fall inside the
    // interval after it.
    ASSERT_TRUE(wait_in_page(view(), "window.batches.length === 1"));
    for (int i = 1; i <= 3; ++i) {
        app->emit("tick", "{\"n\":" + std::to_string(i) + "}");
    }
    ASSERT_TRUE(wait_in_page(view(), "window.batches.length === 2"));
    // All three later ticks arrive in the single second delivery.
    EXPECT_EQ(call_page(view(), "return window.batches[1].length;").text, "3");
    // 1 ms for the page clock's rounding.
    EXPECT_GE(std::stoll(call_page(view(), "return window.batches[1][0];").text) - before_first,
              499);
    // main.js's own listener saw all four ticks in emission order.
    EXPECT_EQ(call_page(view(), "return window.events.map((p) => p.n).join();").text,
              "\"0,1,2,3\"");
}

TEST_F(ShellTest, EmitRefusesBadNamesAndPayloads) {
    open_default();
    const AppHandlePtr app = app_->handle();
    // Refused: malformed JSON, a string holding a byte that is not UTF-8, an empty name, a name
    // with quotes and punctuation, an empty payload, and a valid object followed by a NUL and more
    // text.
    const std::pair<std::string, std::string> refused[] = {
        {"tick", "{not json"},
        {"tick", "{\"a\":\"\xff\"}"},
        {"", "{}"},
        {"tick'); alert(1); ('", "{}"},
        {"tick", ""},
        {"tick", std::string("{}\0{", 4)},
    };
    for (const auto& [event, payload] : refused) {
        EXPECT_FALSE(app->emit(event, payload)) << event << " " << payload;
    }
    // A valid event still goes through afterwards.
    EXPECT_TRUE(app->emit("tick", "{\"n\":0}"));
    ASSERT_TRUE(wait_in_page(view(), "window.events.length === 1"));
}

TEST_F(ShellTest, WindowOperationsFromAnotherThread) {
    open_default();
    const AppHandlePtr app = app_->handle();
    std::atomic<int> accepted = 0;
    // Operations on a label with no window are refused, so two of the four are accepted.
    std::thread([&] {
        accepted += app->set_title("main", "AAPL — Vorel");
        accepted += app->set_always_on_top("main", true);
        accepted += app->set_title("other", "nothing");
        accepted += app->close("other");
    }).join();
    EXPECT_EQ(accepted, 2);
    GtkWindow* window = app_->window("main")->gtk_window();
    // The title is applied later on the main loop, so the test runs the loop until GTK shows it.
    ASSERT_TRUE(
        run_until([&] { return std::string(gtk_window_get_title(window)) == "AAPL — Vorel"; }));

    // Closing main runs the open_windows callback and removes the window, and later operations on
    // its label are refused.
    EXPECT_TRUE(app->close("main"));
    ASSERT_TRUE(run_until([&] { return closed_; }));
    EXPECT_EQ(app_->window("main"), nullptr);
    EXPECT_FALSE(app->set_title("main", "gone"));
}

// A web server on loopback with one page of another origin, which reports what it found.
class ForeignSite {
  public:
    // Port 0 lets the system choose a free port; the serving thread starts once the acceptor is
    // listening.
    ForeignSite() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] { serve(); });
    }
    ~ForeignSite() {
        stopping_ = true;
        // The serving thread blocks in accept, so a connection of its own wakes it to see
        // stopping_ and end.
        boost::asio::ip::tcp::socket poke(io_);
        boost::system::error_code ignored;
        poke.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) +
               std::string(path);
    }
    std::string report() const {
        const std::lock_guard lock(mutex_);
        return report_;
    }

  private:
    // The page looks for the shell's message handler and, if it is there, posts a message shaped
    // like an invocation, then reports through a request what shell objects it saw and whether it
    // posted.
    static constexpr std::string_view kPage = R"(<!doctype html><html><body><script>
const handler = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.orderlens_shell;
if (handler) {
  handler.postMessage(JSON.stringify({token: '0'.repeat(32), page: 'x', id: 1, cmd: 'echo',
                                      args: '{}'}));
}
fetch('/report?shell=' + typeof window.__SHELL__ + '&bridge=' + typeof window.__SHELL_BRIDGE__ +
      '&posted=' + Boolean(handler));
</script></body></html>)";

    void serve() {
        while (!stopping_) {
            boost::asio::ip::tcp::socket socket(io_);
            boost::system::error_code error;
            // One request per connection; the response says Connection: close, and the socket
            // closes at the end of the loop body.
            acceptor_.accept(socket, error);
            if (error || stopping_) {
                continue;
            }
            std::string request;
            boost::asio::read_until(socket, boost::asio::dynamic_buffer(request), "\r\n\r\n",
                                    error);
            // The target runs from after "GET " (four characters) up to the next space.
            const std::string target = request.substr(4, request.find(' ', 4) - 4);
            std::string body;
            if (target.starts_with("/report?")) {
                const std::lock_guard lock(mutex_);
                // Drops the 8 characters of "/report?", keeping only the query.
                report_ = target.substr(8);
            } else {
                body = kPage;
            }
            const std::string response =
                "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                "Connection: close\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
            boost::asio::write(socket, boost::asio::buffer(response), error);
        }
    }

    // io_ is declared before acceptor_, which is built from it in the initialiser list.
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::atomic<bool> stopping_ = false;
    mutable std::mutex mutex_;
    std::string report_;
    std::thread thread_;
};

TEST_F(ShellTest, PagesOfAnyOtherOriginGetNoBridge) {
    open_default();
    // The capture starts before the foreign page loads, so it holds the shell's refusal line.
    log::LogCapture log;
    ForeignSite site;
    webkit_web_view_load_uri(view(), site.url("/foreign.html").c_str());
    ASSERT_TRUE(run_until([&] { return !site.report().empty(); }));
    // The page of another origin saw neither shell object, yet the handler itself was reachable
    // and the page did post.
    EXPECT_EQ(site.report(), "shell=undefined&bridge=undefined&posted=true");
    // The message the page posted straight to the handler was refused.
    ASSERT_TRUE(run_until(
        [&] { return log.contains("refused a message from a page outside the program"); }));
    EXPECT_TRUE(dispatcher_.seen().empty());
}

TEST_F(ShellTest, MessagesWithoutTheShellsTokenAreRefused) {
    open_default();
    log::LogCapture log;
    // One message with a token the shell did not issue and one that is not text; neither reaches
    // the dispatcher.
    call_page(view(), R"(window.webkit.messageHandlers.orderlens_shell.postMessage(
        JSON.stringify({token: 'f'.repeat(32), page: 'p', id: 1, cmd: 'echo', args: '{}'}));
        window.webkit.messageHandlers.orderlens_shell.postMessage({not: 'text'});)");
    ASSERT_TRUE(run_until([&] {
        return log.contains(
            "refused a message to the shell: the message does not come from the shell's script");
    }));
    EXPECT_TRUE(dispatcher_.seen().empty());
}

}  // namespace
}  // namespace orderlens::webview
