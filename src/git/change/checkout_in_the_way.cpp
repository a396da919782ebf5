/*
 * Works out what moving from HEAD to a commit touches, and which files block it. The changed paths
 * from switch_trees feed the scan on disk, the choice of reach and the narrowing of the checkout.
 * files_in_the_way merges that scan with the conflicts of a libgit2 dry run, while
 * checkout_naming_files_in_the_way gathers conflicts through the same callback during the checkout
 * it is given.
 */
#include "git/change/checkout_in_the_way.hpp"

#include <algorithm>

#include "git/lg2/handles.hpp"
#include "git/change/unsafe_entries.hpp"
#include "git/status/ignore_sources.hpp"
#include "git/working_files.hpp"
#include "util/git_error_text.hpp"
#include "util/text.hpp"

namespace vantrel::git {

namespace {

constexpr std::size_t kNamesShown = 10;

// Returning 0 lets libgit2 go on to the next conflict; any other value would cancel the checkout
// with the list incomplete. `payload` must be the vector set by collect_into.
int collect_in_the_way(git_checkout_notify_t why, const char* path, const git_diff_file*,
                       const git_diff_file*, const git_diff_file*, void* payload) {
  if (why == GIT_CHECKOUT_NOTIFY_CONFLICT && path != nullptr) {
    static_cast<std::vector<std::string>*>(payload)->push_back(lossy_utf8(path));
  }
  return 0;
}

// `options` keeps a bare pointer to `files`, which must stay in place until the checkout returns.
void collect_into(git_checkout_options& options, std::vector<std::string>& files) {
  options.notify_flags |= GIT_CHECKOUT_NOTIFY_CONFLICT;
  options.notify_cb = collect_in_the_way;
  options.notify_payload = &files;
}

// libgit2's dry run does not see a pipe, socket or device (its walk of the working folder
// passes over them) and does not look at the folders on the way: those are found on disk.
Result<std::vector<std::string>> unsafe_on_the_way(git_repository* repo, const SwitchTrees& trees) {
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  return unsafe_entries(*workdir, trees.changed, trees.target.get(), trees.head.get());
}

// Can widen what was asked but never narrow it: with changed {"a/b"} and nothing unsafe,
// changed_paths stands; with "a" found unsafe it becomes whole_tree.
CheckoutReach reach_given(const SwitchTrees& trees, const std::vector<std::string>& unsafe,
                          CheckoutReach asked) {
  return trees.changed.empty() || !unsafe.empty() ? CheckoutReach::whole_tree : asked;
}

}  // namespace

git_checkout_options guarded_checkout_options(unsigned strategy) {
  git_checkout_options options;
  git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  options.checkout_strategy = strategy;
  // A non-zero value replaces libgit2's own open flags instead of adding to them, so
  // checkout_open_flags() has to supply the complete set.
  options.file_open_flags = checkout_open_flags();
  return options;
}

Result<SwitchTrees> switch_trees(git_repository* repo, git_commit* target) {
  SwitchTrees trees;
  if (int code = git_commit_tree(lg2::out(trees.target), target); code < 0) {
    return fail(git_error_text(code));
  }
  lg2::Object head_object;
  // The `^{tree}` suffix peels HEAD down to its tree, which is what makes the cast below valid.
  if (git_revparse_single(lg2::out(head_object), repo, "HEAD^{tree}") == 0) {
    trees.head.reset(reinterpret_cast<git_tree*>(head_object.release()));
  } else {
    git_error_clear();  // no commits yet: every file of the target is new
  }
  auto paths = paths_changed_between(repo, trees.head.get(), trees.target.get());
  if (!paths) return fail(paths.error());
  trees.changed = std::move(*paths);
  return trees;
}

Result<CheckoutReach> usable_reach(git_repository* repo, const SwitchTrees& trees,
                                   CheckoutReach asked) {
  // Either condition already settles the answer, which spares the scan on disk.
  if (asked == CheckoutReach::whole_tree || trees.changed.empty()) return CheckoutReach::whole_tree;
  auto unsafe = unsafe_on_the_way(repo, trees);
  if (!unsafe) return fail(unsafe.error());
  return reach_given(trees, *unsafe, asked);
}

// Has no early return as usable_reach does, because the caller wants the unsafe files even when
// the reach is already settled. On failure `unsafe` keeps its old content.
Result<CheckoutReach> reach_and_unsafe(git_repository* repo, const SwitchTrees& trees,
                                       CheckoutReach asked, std::vector<std::string>& unsafe) {
  auto found = unsafe_on_the_way(repo, trees);
  if (!found) return fail(found.error());
  unsafe = std::move(*found);
  return reach_given(trees, unsafe, asked);
}

Result<std::vector<std::string>> files_in_the_way(git_repository* repo, git_commit* commit,
                                                  const SwitchTrees& trees, CheckoutReach reach,
                                                  CheckoutReach* taken) {
  auto files = unsafe_on_the_way(repo, trees);
  if (!files) return fail(files.error());
  // The reach comes from the scan just made, so `taken` may report whole_tree although `reach`
  // asked for less.
  const CheckoutReach used = reach_given(trees, *files, reach);
  if (taken != nullptr) *taken = used;
  std::vector<std::string> refused;
  // libgit2 writes the index at the end of a dry run too (with its conflict data cleared):
  // a look that writes nothing leaves the file alone.
  git_checkout_options options = guarded_checkout_options(
      GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DRY_RUN | GIT_CHECKOUT_DONT_WRITE_INDEX);
  std::vector<char*> specs;
  if (used == CheckoutReach::changed_paths) limit_checkout_to(options, trees.changed, specs);
  collect_into(options, refused);
  const int code =
      git_checkout_tree(repo, reinterpret_cast<const git_object*>(commit), &options);
  // A conflict is an answer here, not a failure: the callback has already put the names in
  // `refused`.
  if (code < 0 && code != GIT_ECONFLICT) return fail(git_error_text(code));
  git_error_clear();
  // Both looks can report the same file: "p" from disk and "p", "b" from the dry run give "b", "p"
  // after sorting.
  for (auto& file : refused) {
    if (std::find(files->begin(), files->end(), file) == files->end()) {
      files->push_back(std::move(file));
    }
  }
  std::sort(files->begin(), files->end());
  return files;
}

void limit_checkout_to(git_checkout_options& options, const std::vector<std::string>& paths,
                       std::vector<char*>& specs) {
  if (paths.empty()) return;
  specs.clear();
  // These point into the strings of `paths`, so that list too must stay unchanged until the
  // checkout is over.
  for (const auto& path : paths) specs.push_back(const_cast<char*>(path.c_str()));
  // Without this flag a file named "a[1].txt" would be read as a pattern and select "a1.txt".
  options.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  options.paths = {specs.data(), specs.size()};
}

// `options` is taken by value, so the pointer to the local `files` never reaches the caller's
// copy. Names are added only if conflicts were reported; other failures give the libgit2 text
// alone.
Status checkout_naming_files_in_the_way(git_repository* repo, git_commit* commit,
                                        git_checkout_options options) {
  std::vector<std::string> files;
  collect_into(options, files);
  const int code =
      git_checkout_tree(repo, reinterpret_cast<const git_object*>(commit), &options);
  if (code == 0) return {};
  std::string text = git_error_text(code);
  if (!files.empty()) text += ". In the way: " + listed_files(files);
  return fail(std::move(text));
}

Status incoming_ignore_files_readable(git_repository* repo, git_commit* commit) {
  auto trees = switch_trees(repo, commit);
  if (!trees) return {};  // the checkout itself tells what is wrong
  return check_incoming_ignore_files(repo, trees->target.get(), trees->changed);
}

std::string listed_files(const std::vector<std::string>& files) {
  std::string text;
  for (std::size_t i = 0; i < files.size() && i < kNamesShown; ++i) {
    if (i > 0) text += ", ";
    text += files[i];
  }
  // Twelve files give ten names and " and 2 more"; exactly ten give no tail.
  if (files.size() > kNamesShown) {
    text += " and " + std::to_string(files.size() - kNamesShown) + " more";
  }
  return text;
}

}  // namespace vantrel::git
