// Start-up of the shell that needs no display: the context built on its own large-stack thread,
// the stop when that fails, and a builder refusing a context whose window has no page.
#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>
#include <thread>

#include "platform/webview/application.hpp"

namespace orderlens::webview {
namespace {

// Every field but the product name and the one window's page keeps its default, so each test below
// differs from the others only in the page the window shows.
AppContext context_showing(std::string page) {
    AppContext context;
    context.product_name = "Test";
    WindowConfig window;
    window.page = std::move(page);
    context.windows = {window};
    return context;
}

// The size is read inside the callback, so it measures the thread generate_context runs the
// builder on, not the test's own; 8u * 1024 * 1024 is 8,388,608 bytes, and EXPECT_GE lets the
// system hand out a larger stack than asked.
TEST(GenerateContext, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack_size = 0;
    std::thread::id built_on;
    const AppContext context = generate_context([&]() -> std::expected<AppContext, Error> {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        built_on = std::this_thread::get_id();
        return context_showing("index.html");
    });
    EXPECT_EQ(context.product_name, "Test");
    EXPECT_GE(stack_size, 8u * 1024 * 1024);
    EXPECT_NE(built_on, std::this_thread::get_id());
}

// The threadsafe style runs the child by re-executing the test binary rather than a plain fork, as
// generate_context runs its builder on another thread; a returned Error and a thrown exception
// must both end with status 101.
TEST(GenerateContextDeathTest, AFailedBuildEndsTheProcessWithStatus101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(generate_context([]() -> std::expected<AppContext, Error> {
                    return std::unexpected(Error("the version does not parse"));
                }),
                ::testing::ExitedWithCode(101),
                "the generated context failed during its creation: the version does not parse");
    EXPECT_EXIT(generate_context(
                    []() -> std::expected<AppContext, Error> { throw std::runtime_error("boom"); }),
                ::testing::ExitedWithCode(101), "the generated context failed.*boom");
}

// No page files are set up here, so the window's page cannot be among them and build returns the
// error instead of an application.
TEST(Builder, RefusesAWindowWhosePageIsNotAmongThePageFiles) {
    auto application = Builder().build(context_showing("missing.html"));
    ASSERT_FALSE(application.has_value());
    EXPECT_EQ(application.error().text,
              "window main shows missing.html, which is not among the page files");
}

}  // namespace
}  // namespace orderlens::webview
