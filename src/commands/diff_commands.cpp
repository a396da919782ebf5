// get_working_diff, get_working_full_diff, get_commit_file_diff, get_commit_full_diff.
#include "commands/handlers.hpp"
#include "commands/repo_body.hpp"
#include "git/diff/diff_full.hpp"
#include "git/diff/diff_patch.hpp"

namespace vantrel::commands {

namespace {

// Arguments shared by the two working-tree diffs, so both read and refuse them alike.
struct WorkingDiffArgs {
  std::string path;
  bool staged;
};

// Stops at the first argument that cannot be read: with both bad, the error is the one for
// "filePath".
Result<WorkingDiffArgs> read_working_diff_args(const Args& args) {
  auto path = args.text("filePath");
  if (!path) return fail(path.error());
  auto staged = args.flag("staged");
  if (!staged) return fail(staged.error());
  return WorkingDiffArgs{*path, *staged};
}

struct CommitDiffArgs {
  std::string commit;
  std::string path;
};

// Reads "commitId" before "filePath" and returns the first error, before the repository is
// touched. Neither text is checked further here; the git functions receive them as sent.
Result<CommitDiffArgs> read_commit_diff_args(const Args& args) {
  auto commit = args.text("commitId");
  if (!commit) return fail(commit.error());
  auto path = args.text("filePath");
  if (!path) return fail(path.error());
  return CommitDiffArgs{*commit, *path};
}

}  // namespace

// The lambda borrows args by reference, which holds because its result is needed before answer()
// can run. The repository cache is handed in but not used by the diffs, hence the unnamed
// parameter.
void get_working_diff(const CallPtr& call) {
  auto args = read_working_diff_args(call->args);
  if (!args) return reject(*call, args.error());
  answer(*call, on_current_kept_repo(call->state(), [&](git_repository* repo, RepositoryCache&) {
           return git::working_patch_json(repo, args->path, args->staged);
         }));
}

// Same arguments and path as get_working_diff; only the function that builds the JSON differs.
void get_working_full_diff(const CallPtr& call) {
  auto args = read_working_diff_args(call->args);
  if (!args) return reject(*call, args.error());
  answer(*call, on_current_kept_repo(call->state(), [&](git_repository* repo, RepositoryCache&) {
           return git::working_full_json(repo, args->path, args->staged);
         }));
}

void get_commit_file_diff(const CallPtr& call) {
  auto args = read_commit_diff_args(call->args);
  if (!args) return reject(*call, args.error());
  answer(*call, on_current_kept_repo(call->state(), [&](git_repository* repo, RepositoryCache&) {
           return git::commit_patch_json(repo, args->commit, args->path);
         }));
}

// Differs from get_commit_file_diff only in calling commit_full_json in place of
// commit_patch_json.
void get_commit_full_diff(const CallPtr& call) {
  auto args = read_commit_diff_args(call->args);
  if (!args) return reject(*call, args.error());
  answer(*call, on_current_kept_repo(call->state(), [&](git_repository* repo, RepositoryCache&) {
           return git::commit_full_json(repo, args->commit, args->path);
         }));
}

}  // namespace vantrel::commands
