// generate_gitignore, write_gitignore, has_gitignore, check_large_files.
#include "commands/handlers.hpp"
#include "commands/repo_command.hpp"
#include "git/change/gitignore.hpp"
#include "git/diff/large_files.hpp"

namespace vantrel::commands {

namespace {

constexpr std::uint64_t kDefaultLargeFileThreshold = 52'428'800;  // 50 MiB

}  // namespace

void generate_gitignore(const CallPtr& call) {
  answer_on_current_repo<git::generate_gitignore_text>(call);
}

// The new text comes whole from the "content" argument; the template reads it before calling the
// git function.
void write_gitignore(const CallPtr& call) {
  answer_on_current_repo_with_text<git::write_gitignore_file>(call, "content");
}

void has_gitignore(const CallPtr& call) { answer_on_current_repo<git::has_gitignore_file>(call); }

// Both arguments are read before the repository is used. The threshold has two layers: a failed
// read rejects the call, while an empty optional falls back to the default. An explicit 0 is a
// value, so it is passed on as 0.
void check_large_files(const CallPtr& call) {
  auto paths = call->args.texts("paths");
  if (!paths) return reject(*call, paths.error());
  auto threshold = call->args.optional_count("thresholdBytes");
  if (!threshold) return reject(*call, threshold.error());
  answer(*call, on_current_repo(call->state(), [&](git_repository* repo) {
           return git::find_large_files(repo, *paths,
                                        threshold->value_or(kDefaultLargeFileThreshold));
         }));
}

}  // namespace vantrel::commands
