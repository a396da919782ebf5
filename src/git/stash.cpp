/*
 * Sets uncommitted changes aside and brings them back through libgit2's stash, and marks HEAD's
 * commit with a dated tag. Failures come back as results carrying libgit2's text. A false from
 * auto_stash means no entry was made, so popping after it would take an older entry.
 */
#include "git/stash.hpp"

#include "git/lg2/handles.hpp"
#include "git/peel.hpp"
#include "git/signature.hpp"
#include "util/git_error_text.hpp"
#include "util/log.hpp"

namespace vantrel::git {

Result<bool> auto_stash(git_repository* repo) {
  auto stasher = user_signature(repo);
  if (!stasher) return fail(stasher.error());
  git_oid stash_id;
  const std::string message(kAutoStashMessage);
  int code = git_stash_save(&stash_id, repo, stasher->get(), message.c_str(), GIT_STASH_DEFAULT);
  if (code == 0) return true;
  if (code == GIT_ENOTFOUND) {
    git_error_clear();
    log::repo().info("Nothing to stash (workdir clean, index may have staged changes)");
    return false;
  }
  return fail("Failed to stash: " + git_error_text(code));
}

Status pop_stash(git_repository* repo) {
  git_stash_apply_options options;
  git_stash_apply_options_init(&options, GIT_STASH_APPLY_OPTIONS_VERSION);
  // Entry 0 is the newest. The default options leave out GIT_STASH_APPLY_REINSTATE_INDEX, so
  // staged edits to existing files come back unstaged.
  if (int code = git_stash_pop(repo, 0, &options); code < 0) {
    return fail("Failed to pop stash: " + git_error_text(code));
  }
  return {};
}

// Local time 14:07:09 on 5 March 2024 gives "safety/2024-03-05-140709", so names differ only from
// one second to the next.
std::string safety_tag_name(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  return std::string("safety/") + stamp;
}

Result<std::string> create_safety_tag(git_repository* repo) {
  lg2::Reference head;
  if (int code = git_repository_head(lg2::out(head), repo); code < 0) {
    return fail(git_error_text(code));
  }
  auto commit = peel_to_commit(head.get());
  if (!commit) return fail(commit.error());
  const std::string name = safety_tag_name(std::time(nullptr));
  auto tagger = tagger_signature(repo);
  if (!tagger) return fail(tagger.error());
  git_oid tag_id;
  const std::string message(kSafetySnapshotMessage);
  // The final 0 forbids overwriting: a second tag within the same second fails and the first
  // stays.
  if (int code = git_tag_create(&tag_id, repo, name.c_str(),
                                reinterpret_cast<const git_object*>(commit->get()), tagger->get(),
                                message.c_str(), 0);
      code < 0) {
    return fail("Failed to create safety tag: " + git_error_text(code));
  }
  return name;
}

}  // namespace vantrel::git
