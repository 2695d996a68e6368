// The multi-threaded scheduler every task runs on, created on first use and kept for the
// life of the process. Each task runs on a strand of its own, so a task's code never runs on
// two threads at once while different tasks run in parallel.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orderlens::runtime {

template <typename T = void>
using Task = boost::asio::awaitable<T>;

using Executor = boost::asio::any_io_executor;

// Completion token for socket and timer operations: the error comes back as a value
// instead of an exception.
inline constexpr auto use_result = boost::asio::as_tuple(boost::asio::use_awaitable);

boost::asio::io_context& scheduler();

// A new strand on the scheduler, for one task.
Executor make_strand();

}  // namespace orderlens::runtime
