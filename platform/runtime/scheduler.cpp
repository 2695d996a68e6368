#include "platform/runtime/scheduler.hpp"

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>

namespace orderlens::runtime {
namespace {

struct Scheduler {
    // Hint 1: work a handler posts runs next on the same worker, once that handler returns,
    // instead of waking the other worker for it. A task handing a record to the next one then
    // costs no wake-up; the other worker still takes what arrives from other threads and from
    // the sockets while this one is busy. Locking stays on, so every thread may use it.
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        context.get_executor()};

    // Two workers, whatever the number of cores. The feed's work is a chain of short steps
    // handed from task to task, and every hand-over to an idle worker wakes it; with one worker
    // a core the wake-ups cost the viewer more than the work (at 2000 QUIC messages a second
    // 85 % of a core with eight workers, 38 % with two). The second worker keeps tasks running
    // while one is blocked in a host-name resolution or a credential-store call.
    static constexpr unsigned kWorkers = 2;

    Scheduler() {
        for (unsigned i = 0; i < kWorkers; ++i) {
            std::thread([this] { context.run(); }).detach();
        }
    }
};

}  // namespace

boost::asio::io_context& scheduler() {
    // Never destroyed: its threads keep running until the process ends.
    static Scheduler* instance = new Scheduler;
    return instance->context;
}

Executor make_strand() {
    return boost::asio::make_strand(scheduler().get_executor());
}

}  // namespace orderlens::runtime
