#pragma once
// The shape most repository commands share: read at most one argument, run one engine
// operation on the current repository inside the task, answer its value or error text.
// Operations that change the index or HEAD pass Access::change and run under the
// repository's change lock.
#include <string_view>

#include "commands/call.hpp"
#include "commands/repo_body.hpp"
#include "commands/repo_change.hpp"

namespace vantrel::commands {

// Operation(git_repository*).
template <auto Operation, Access access = Access::read>
void answer_on_current_repo(const CallPtr& call) {
  on_current_path(call, access, [call](const std::string& path) {
    answer(*call, on_repo_at(path, [](git_repository* repo) { return Operation(repo); }));
  });
}

// Operation(git_repository*, const std::string&) with the text argument `key`.
template <auto Operation, Access access = Access::read>
void answer_on_current_repo_with_text(const CallPtr& call, std::string_view key) {
  auto value = call->args.text(key);
  if (!value) return reject(*call, value.error());
  on_current_path(call, access, [call, value = *value](const std::string& path) {
    answer(*call, on_repo_at(path, [&](git_repository* repo) { return Operation(repo, value); }));
  });
}

// Operation(git_repository*, const std::vector<std::string>&) with the list argument `key`.
template <auto Operation, Access access = Access::read>
void answer_on_current_repo_with_texts(const CallPtr& call, std::string_view key) {
  auto values = call->args.texts(key);
  if (!values) return reject(*call, values.error());
  on_current_path(call, access, [call, values = *values](const std::string& path) {
    answer(*call, on_repo_at(path, [&](git_repository* repo) { return Operation(repo, values); }));
  });
}

// Operation(git_repository*, git::KeptIndex&, const Arg&) with the argument `key` read by
// `Read`, under the change lock, on the handle and index kept for changes.
template <auto Operation, auto Read>
void answer_change_on_kept_index(const CallPtr& call, std::string_view key) {
  auto value = (call->args.*Read)(key);
  if (!value) return reject(*call, value.error());
  on_current_path(call, Access::change, [call, value = *value](const std::string& path) {
    answer(*call, on_repo_for_change(call->state(), path,
                                     [&](git_repository* repo, git::KeptIndex& kept) {
                                       return Operation(repo, kept, value);
                                     }));
  });
}

}  // namespace vantrel::commands
