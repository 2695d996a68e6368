// Spawning tasks on the scheduler, detached or joinable. A join handle cancels its task (the
// task is dropped at its next suspension point) and awaits its end, whether it ended normally,
// by the cancel or by an escaped exception. Dropping the handle leaves the task running.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "platform/runtime/scheduler.hpp"
#include "platform/runtime/waker.hpp"

namespace orderlens::runtime {

namespace detail {
struct TaskState {
    explicit TaskState(Executor strand) : strand(std::move(strand)) {}
    Executor strand;
    boost::asio::cancellation_signal cancel_signal;  // used on the task's strand only
    std::mutex mutex;
    bool finished = false;
    WaitSet joiners;
};

// Reports an exception that escaped a task; a cancellation is not reported.
void report_escaped(const std::exception_ptr& error);
}  // namespace detail

class JoinHandle {
  public:
    JoinHandle() = default;

    // Asks the task to stop at its next suspension point.
    void cancel();
    // Waits until the task has ended.
    Task<void> join();
    bool is_finished() const;

    // Source interface: ready once the task has ended.
    bool ready() { return is_finished(); }
    void subscribe(const std::shared_ptr<Waker>& waker);
    void unsubscribe(const std::shared_ptr<Waker>& waker);

  private:
    friend JoinHandle spawn_joinable(Task<void> task);
    explicit JoinHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}
    std::shared_ptr<detail::TaskState> state_;
};

// Runs the task on a strand of its own; nothing waits for it.
void spawn(Task<void> task);

JoinHandle spawn_joinable(Task<void> task);

// Runs a task on the scheduler and blocks the calling thread until it ends, returning its
// result or rethrowing its exception. For start-up code and tests, never inside a task.
template <typename T>
T block_on(Task<T> task) {
    std::promise<T> done;
    auto result = done.get_future();
    auto run = [](Task<T> task, std::promise<T>& done) -> Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                done.set_value();
            } else {
                done.set_value(co_await std::move(task));
            }
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    };
    boost::asio::co_spawn(make_strand(), run(std::move(task), done), boost::asio::detached);
    return result.get();
}

}  // namespace orderlens::runtime
