#pragma once
// Sending the current branch to "origin" and proving that the server holds it.
#include <git2.h>

#include <filesystem>
#include <string_view>

#include "git/remote/remote_settings.hpp"
#include "util/result.hpp"

namespace vantrel::git {

// Pushes HEAD's branch to the same name on "origin" (libgit2 first, the system `git` when
// it fails), verifies the server's branch on a connection opened after the push, then moves "refs/remotes/origin/{branch}" and sets
// the branch's upstream when it has none. A reference that the server refuses ends the push
// with "Server rejected push to '{ref}': {status}" and nothing is retried. The SSH key and
// port of every connection, the check's included, come from `settings`.
Status push_branch(git_repository* repo, const RemoteSettings& settings);

// How a push went: the branch sent (its commands and pack), or nothing sent because the push's
// own connection listed the server's branch at HEAD's commit already (as `git push` says
// "Everything up-to-date"); the check after it runs either way.
enum class PushRoute { sent, held_already };

// push_branch, telling its route; with `skip_when_held` false the branch is always sent (the
// route the other must agree with).
Status push_branch_traced(git_repository* repo, const RemoteSettings& settings,
                          bool skip_when_held, PushRoute& route);

// Succeeds when the server's "refs/heads/{branch}" is the local HEAD commit of the
// repository at `workdir`. Lists the server's references through libgit2, and through
// `git ls-remote` only when that listing fails.
Status verify_push(const std::filesystem::path& workdir, std::string_view branch,
                   const RemoteSettings& settings);

}  // namespace vantrel::git
