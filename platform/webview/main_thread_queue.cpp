// One idle source drains the whole queue; it is added only when the queue turns non-empty, so
// a burst of events costs one wake-up of the main loop.
#include "platform/webview/main_thread_queue.hpp"

#include <glib.h>

#include <utility>

namespace orderlens::webview {

// State owned jointly by the queue and by each idle source it schedules, so a drain still pending
// after the queue is destroyed reaches live memory. drain_scheduled stays true from the post that
// schedules a source until that drain swaps the work out.
struct MainThreadQueue::Shared {
    std::mutex mutex;
    std::deque<std::move_only_function<void()>> work;
    bool drain_scheduled = false;
    bool closed = false;
};

namespace {

gboolean drain(gpointer data) {
    // data is the heap-held shared_ptr that post created; release deletes it once GLib removes the
    // source.
    auto& shared = *static_cast<std::shared_ptr<MainThreadQueue::Shared>*>(data);
    std::deque<std::move_only_function<void()>> batch;
    {
        const std::lock_guard lock(shared->mutex);
        batch.swap(shared->work);
        // The flag is cleared under the same lock as the swap, so a post made while this batch
        // runs schedules a new source instead of joining a batch already taken.
        shared->drain_scheduled = false;
    }
    for (auto& work : batch) {
        {
            const std::lock_guard lock(shared->mutex);
            // Checked before each item, so destroying the queue mid-batch stops the rest; those
            // items are destroyed with batch.
            if (shared->closed) {
                break;
            }
        }
        work();
    }
    return G_SOURCE_REMOVE;
}

void release(gpointer data) {
    delete static_cast<std::shared_ptr<MainThreadQueue::Shared>*>(data);
}

}  // namespace

MainThreadQueue::MainThreadQueue() : shared_(std::make_shared<Shared>()) {}

MainThreadQueue::~MainThreadQueue() {
    // dropped is declared before the lock, so the dropped functions are destroyed after the mutex
    // is released.
    std::deque<std::move_only_function<void()>> dropped;
    const std::lock_guard lock(shared_->mutex);
    shared_->closed = true;
    dropped.swap(shared_->work);
}

void MainThreadQueue::post(std::move_only_function<void()> work) {
    bool schedule = false;
    {
        const std::lock_guard lock(shared_->mutex);
        if (shared_->closed) {
            return;
        }
        shared_->work.push_back(std::move(work));
        // exchange returns the old flag, so only the post that finds it false adds a source.
        schedule = !std::exchange(shared_->drain_scheduled, true);
    }
    if (schedule) {
        // Each source gets its own shared_ptr copy, keeping Shared alive until release runs.
        g_idle_add_full(G_PRIORITY_DEFAULT, drain, new std::shared_ptr<Shared>(shared_), release);
    }
}

}  // namespace orderlens::webview
