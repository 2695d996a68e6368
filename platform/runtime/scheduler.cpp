#include "platform/runtime/scheduler.hpp"

#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>

namespace orderlens::runtime {
namespace {

struct Scheduler {
    boost::asio::io_context context;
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
