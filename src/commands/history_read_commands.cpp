// get_commit_log, get_commit_count, get_commit_detail, detect_broken_merges.
#include <algorithm>
#include <limits>

#include "commands/handlers.hpp"
#include "commands/repo_command.hpp"
#include "git/history/broken_merges.hpp"
#include "git/history/history.hpp"

namespace vantrel::commands {

namespace {

constexpr std::uint64_t kDefaultLogCount = 20;

}  // namespace

// The count is capped while still 64 bits wide, then narrowed: 5,000,000,000 becomes
// 4,294,967,295, where a bare cast would wrap to 705,032,704. An absent count becomes 20, but an
// explicit 0 stays 0.
void get_commit_log(const CallPtr& call) {
  auto count = call->args.optional_count("count");
  if (!count) return reject(*call, count.error());
  // No repository holds more commits than the 32-bit count the history reader takes.
  const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      count->value_or(kDefaultLogCount), std::numeric_limits<std::uint32_t>::max()));
  answer(*call, on_current_kept_repo(call->state(), [&](git_repository* repo, RepositoryCache& kept) {
           return git::read_commit_log(repo, wanted, &kept.counter());
         }));
}

// Hands over the same cached counter that get_commit_log uses, so both commands work with one
// object kept beside the repository.
void get_commit_count(const CallPtr& call) {
  answer(*call, on_current_kept_repo(call->state(), [](git_repository* repo, RepositoryCache& kept) {
           return git::count_commits(repo, &kept.counter());
         }));
}

// The revision text goes to git::commit_changed_files as sent; deploy_commit builds its file list
// from that same function.
void get_commit_detail(const CallPtr& call) {
  auto revision = call->args.text("commitId");
  if (!revision) return reject(*call, revision.error());
  answer(*call, on_current_kept_repo(call->state(), [&](git_repository* repo, RepositoryCache&) {
           return git::commit_changed_files(repo, *revision);
         }));
}

void detect_broken_merges(const CallPtr& call) {
  answer_on_current_repo<git::detect_broken_merges_report>(call);
}

}  // namespace vantrel::commands
