/*
 * Starts coroutines with co_spawn, each on a new strand, and a completion handler reports any
 * escaped exception. A joinable task shares a TaskState with its handle. The completion handler
 * sets finished and wakes joiners under the mutex. cancel emits the signal whose slot was bound to
 * the spawn.
 */
#include "platform/runtime/task.hpp"

#include <cstdio>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "platform/runtime/select.hpp"

namespace orderlens::runtime {

namespace detail {
void report_escaped(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        // A cancellation surfaces as operation_aborted and ends a task on purpose, so it is not
        // printed.
        if (e.code() == boost::asio::error::operation_aborted) {
            return;
        }
        std::fprintf(stderr, "task ended by an exception: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "task ended by an exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "task ended by an unknown exception\n");
    }
}
}  // namespace detail

void spawn(Task<void> task) {
    boost::asio::co_spawn(make_strand(), std::move(task), [](std::exception_ptr error) {
        if (error) {
            detail::report_escaped(error);
        }
    });
}

JoinHandle spawn_joinable(Task<void> task) {
    auto state = std::make_shared<detail::TaskState>(make_strand());
    // Runs however the task ended, so join returns after a normal end, a cancel or an exception
    // alike.
    auto on_end = [state](std::exception_ptr error) {
        if (error) {
            detail::report_escaped(error);
        }
        std::lock_guard lock(state->mutex);
        state->finished = true;
        state->joiners.notify_all();
    };
    boost::asio::co_spawn(
        state->strand, std::move(task),
        boost::asio::bind_cancellation_slot(state->cancel_signal.slot(), std::move(on_end)));
    return JoinHandle(std::move(state));
}

void JoinHandle::cancel() {
    if (!state_) {
        return;
    }
    // Emitted on the task's strand, where the task's code runs, so the emit never runs alongside
    // that code.
    boost::asio::post(state_->strand, [state = state_] {
        state->cancel_signal.emit(boost::asio::cancellation_type::terminal);
    });
}

Task<void> JoinHandle::join() {
    // A default handle has no task, so join returns at once; is_finished also reports true for it.
    if (state_) {
        co_await select(*this);
    }
}

bool JoinHandle::is_finished() const {
    if (!state_) {
        return true;
    }
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

void JoinHandle::subscribe(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(state_->mutex);
    state_->joiners.add(waker);
}

void JoinHandle::unsubscribe(const std::shared_ptr<Waker>& waker) {
    std::lock_guard lock(state_->mutex);
    state_->joiners.remove(waker);
}

}  // namespace orderlens::runtime
