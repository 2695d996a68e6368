// Work handed to the toolkit's thread from any thread, run there in the order it was posted.
// Events and answers to invocations share one queue, so an event emitted before an answer
// reaches the page first.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace orderlens::webview {

class MainThreadQueue {
  public:
    MainThreadQueue();
    // Work still queued when the queue goes is dropped, not run.
    ~MainThreadQueue();
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;

    // Runs the work on the default GLib main context, after everything posted before it.
    void post(std::move_only_function<void()> work);

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace orderlens::webview
