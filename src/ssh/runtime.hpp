#pragma once
// The process-wide runtime every SSH session of the program runs on: one Asio io_context
// served by two worker threads named "vantrel-ssh". It is built on first use and lives until
// the process ends; a failed build is tried again at the next use. When the process exits,
// the workers stop (after the step they are in) before the libraries they use are torn down.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <functional>
#include <thread>
#include <vector>

#include "util/result.hpp"

namespace vantrel::ssh {

class SshRuntime {
 public:
  using Strand = asio::strand<asio::io_context::executor_type>;

  asio::io_context& context() { return context_; }
  // A strand of its own for one session, so that its steps never run on both workers at once.
  Strand make_strand() { return asio::make_strand(context_); }

  // Starts `task` on a new strand; nobody waits for it.
  template <class Task>
  void spawn(Task task) {
    auto strand = make_strand();
    asio::co_spawn(strand, std::move(task)(strand), asio::detached);
  }

  // Runs `task` to its end on a new strand while the calling thread (which must not be a
  // worker of this runtime) waits for it.
  template <class T, class Task>
  T block_on(Task task) {
    auto strand = make_strand();
    return asio::co_spawn(strand, std::move(task)(strand), asio::use_future).get();
  }

 private:
  friend Result<SshRuntime*> ssh_runtime();
  friend void stop_ssh_runtime_at_exit();
  SshRuntime() = default;
  asio::io_context context_{2};
  std::vector<std::thread> workers_;
  // Keeps the workers running while no session is under way.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running_{
      context_.get_executor()};
};

// The runtime, built on first use. Fails with "Failed to create SSH runtime: {cause}".
Result<SshRuntime*> ssh_runtime();

}  // namespace vantrel::ssh
