#include "platform/runtime/scheduler.hpp"

#include <algorithm>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/strand.hpp>

namespace orderlens::runtime {
namespace {

struct Scheduler {
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
        context.get_executor()};

    Scheduler() {
        const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < threads; ++i) {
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
