#pragma once
// One command call as its task sees it, and the steps every wrapper shares: answering with a
// result or an error text, running work on the blocking pool, and looking up the current
// repository before such work.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <string>

#include "commands/app_handle.hpp"
#include "commands/app_state.hpp"
#include "commands/args.hpp"
#include "commands/json_text.hpp"
#include "commands/responder.hpp"
#include "commands/runtime.hpp"
#include "config/credential_store.hpp"
#include "util/result.hpp"

namespace vantrel::commands {

// What the shell lends every command: the state, the application handle and the runtime.
struct Services {
  AppState& state;
  AppHandle& app;
  Runtime& runtime;
  config::CredentialStore& secrets;  // where tokens and passwords live
};

struct Call {
  std::string name;
  std::uint64_t task_id;
  Args args;
  Services services;
  std::shared_ptr<Responder> responder;

  AppState& state() { return services.state; }
  AppHandle& app() { return services.app; }
};
using CallPtr = std::shared_ptr<Call>;

inline void reject(Call& call, std::string text) { call.responder->reject(std::move(text)); }

inline void resolve_json(Call& call, const nlohmann::ordered_json& value) {
  call.responder->resolve(compact_json(value));
}

// Answers with the value's JSON form, or rejects with the error text unchanged.
template <class T>
void answer(Call& call, const Result<T>& result) {
  if (!result) return reject(call, result.error());
  if constexpr (std::is_void_v<T>) {
    resolve_json(call, nullptr);
  } else {
    call.responder->resolve(result_text(*result));
  }
}

// Answers with JSON text written beforehand, handed on without a copy.
inline void answer(Call& call, Result<WrittenJson>&& result) {
  if (!result) return reject(call, std::move(result.error()));
  call.responder->resolve(std::move(result->text));
}

// Runs `step` in the call's task as long work that may wait (for the configuration lock, say):
// the worker stops counting as free meanwhile, so the runtime puts another in its place and
// no other command waits behind this one. Gives `step`'s value.
template <class Step>
auto held_on_worker(Call& call, Step&& step) -> std::invoke_result_t<Step> {
  std::optional<std::invoke_result_t<Step>> value;
  call.services.runtime.run_held_on_worker([&] { value.emplace(step()); });
  return std::move(*value);
}

// Runs `step` as part of the call's task: an exception that escapes it answers the call with
// the join-failure text, like blocking work that failed.
void run_guarded(const CallPtr& call, const std::function<void()>& step);

// Runs `work` on the blocking pool, then `then` back on a worker with its outcome. An
// exception that escapes `work` becomes the outcome "Task join error: ...".
template <class T>
void run_blocking(const CallPtr& call, std::function<Result<T>()> work,
                  std::function<void(const CallPtr&, Result<T>)> then) {
  Runtime& runtime = call->services.runtime;
  runtime.spawn_blocking([call, work = std::move(work), then = std::move(then), &runtime] {
    auto outcome = std::make_shared<Result<T>>(fail(""));
    try {
      *outcome = work();
    } catch (...) {
      *outcome = fail(join_error_from_current_exception(call->task_id));
    }
    runtime.spawn([call, outcome, then] {
      run_guarded(call, [&] { then(call, std::move(*outcome)); });
    });
  });
}

// Takes the current path in the task (its error rejects before the pool is used), runs
// `work` with a copy of it on the blocking pool and answers its value or error text.
template <class T>
void run_repo_blocking(const CallPtr& call, std::function<Result<T>(const std::string&)> work) {
  auto path = call->state().current_repo_path();
  if (!path) return reject(*call, path.error());
  run_blocking<T>(
      call, [path = *path, work = std::move(work)] { return work(path); },
      [](const CallPtr& done, Result<T> outcome) { answer(*done, outcome); });
}

}  // namespace vantrel::commands
