// Commands as the page sends them: through the dispatcher, against a state built by the
// set-up step, with a recording application handle and a private settings folder. The
// connection route is the WebSocket relay aimed at a closed loopback port, so starts succeed
// at once and the relay task only retries quietly until it is stopped.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/native/src/commands.hpp"
#include "app/native/src/dispatcher.hpp"
#include "app/native/src/startup.hpp"
#include "app/native/tests/recording_app_handle.hpp"
#include "app/native/tests/settings_test_env.hpp"
#include "platform/runtime/task.hpp"
#include "platform/secret_store/api_key_store.hpp"

namespace orderlens::testing {

inline constexpr char kClosedRelay[] = "ws://127.0.0.1:1/api/ws/l2";

// The page's answer to one invocation.
struct Reply {
    bool resolved = false;
    std::string text;               // the result's JSON, or the rejection text
    std::size_t events_before = 0;  // events recorded when the answer arrived

    bool operator==(const Reply&) const = default;
};

inline Reply resolved(std::string json) {
    return {true, std::move(json), 0};
}
inline Reply rejected(std::string text) {
    return {false, std::move(text), 0};
}

inline std::ostream& operator<<(std::ostream& out, const Reply& reply) {
    return out << (reply.resolved ? "resolved " : "rejected ") << reply.text;
}

class CommandsTest : public SettingsEnvironment {
  protected:
    void SetUp() override {
        SettingsEnvironment::SetUp();
        delete_api_key();
        setup_app(app_, managed_, config());
        state_ = managed_.get();
        ASSERT_NE(state_, nullptr);
    }

    void TearDown() override {
        if (state_) {
            runtime::block_on(commands::disconnect(app_, state_));
        }
        SettingsEnvironment::TearDown();
    }

    virtual StartupConfig config() const {
        StartupConfig config;
        config.settings.remote = kClosedRelay;
        config.settings.protocol = "ws";
        config.settings.quic_url = "quic://127.0.0.1:1";
        config.settings.tunnel_quic_url = "quic://127.0.0.1:1";
        config.depth = 10;
        config.ibkr_rows = 10;
        return config;
    }

    // Sends one command and waits for its answer; `handled` tells whether the dispatcher took it.
    Reply invoke(std::string command, webview::InvokeArguments arguments = std::string("{}"),
                 std::string window = "main", bool* handled = nullptr) {
        auto answer = std::make_shared<std::promise<Reply>>();
        auto result = answer->get_future();
        webview::Invocation invocation;
        invocation.command = std::move(command);
        invocation.arguments = std::move(arguments);
        invocation.window_label = std::move(window);
        invocation.app = app_;
        invocation.resolve = [answer, app = app_](std::string json) {
            answer->set_value({true, std::move(json), app->events().size()});
        };
        invocation.reject = [answer, app = app_](std::string text) {
            answer->set_value({false, std::move(text), app->events().size()});
        };
        const bool taken = invoke_handler(invocation, managed_);
        if (handled != nullptr) {
            *handled = taken;
        }
        if (!taken) {
            return rejected("not handled");
        }
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "no answer";
            return rejected("no answer");
        }
        return result.get();
    }

    // The answer without the event count, for comparing with resolved()/rejected().
    Reply answer(std::string command, std::string arguments = "{}") {
        Reply reply = invoke(std::move(command), std::move(arguments));
        reply.events_before = 0;
        return reply;
    }

    std::string state_json() { return invoke("get_state").text; }

    std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
    ManagedState managed_;
    std::shared_ptr<AppState> state_;
};

}  // namespace orderlens::testing
