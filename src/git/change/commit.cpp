#include "git/change/commit.hpp"

#include <filesystem>
#include <optional>
#include <vector>

#include "git/change/branches.hpp"
#include "git/change/index_file_tree.hpp"
#include "git/lg2/handles.hpp"
#include "git/change/lock_files.hpp"
#include "git/change/write_note.hpp"
#include "git/walk/peel.hpp"
#include "git/change/signature.hpp"
#include "util/git_error_text.hpp"
#include "util/small_file.hpp"
#include "util/text.hpp"
#include "util/wait_bounds.hpp"

namespace vantrel::git {

namespace {

// MERGE_HEAD's whole text, or nothing when it is missing, unreadable or not UTF-8.
// Only a regular file of a bounded size is read: a pipe there would hold the commit up, and a
// huge file would be read whole into memory.
std::optional<std::string> read_merge_head(git_repository* repo) {
  const std::filesystem::path file = std::filesystem::path(git_repository_path(repo)) / "MERGE_HEAD";
  auto content = read_small_file(file, bounds::kGitStateFileBytes);
  if (!content || !is_valid_utf8(*content)) return std::nullopt;
  return std::move(*content);
}

// The commits MERGE_HEAD names, in file order; lines that name no commit are passed over.
std::vector<lg2::Commit> merge_head_commits(git_repository* repo) {
  std::vector<lg2::Commit> commits;
  auto text = read_merge_head(repo);
  if (!text) return commits;
  std::string_view rest = *text;
  while (true) {
    const size_t end = rest.find('\n');
    std::string_view line = trim(rest.substr(0, end));
    if (!line.empty()) {
      git_oid id;
      lg2::Commit commit;
      if (git_oid_fromstrn(&id, line.data(), line.size()) == 0 &&
          git_commit_lookup(lg2::out(commit), repo, &id) == 0) {
        commits.push_back(std::move(commit));
      } else {
        git_error_clear();
      }
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return commits;
}

std::string oid_text(const git_oid& id) {
  char hex[GIT_OID_HEXSZ + 1] = {};
  git_oid_tostr(hex, sizeof hex, &id);
  return hex;
}

Result<std::string> uncommit_first_commit(git_repository* repo, const lg2::Reference& head,
                                          std::string message) {
  const char* name = git_reference_name(head.get());
  if (name == nullptr || !is_valid_utf8(name)) return fail("Cannot read HEAD ref name");
  lg2::Reference branch;
  if (int code = git_reference_lookup(lg2::out(branch), repo, name); code < 0) {
    return fail("Cannot find ref: " + git_error_text(code));
  }
  if (int code = git_reference_delete(branch.get()); code < 0) {
    return fail("Failed to uncommit initial commit: " + git_error_text(code));
  }
  lg2::Index index;
  if (int code = git_repository_index(lg2::out(index), repo); code < 0) {
    return fail("Index error: " + git_error_text(code));
  }
  if (int code = git_index_clear(index.get()); code < 0) {
    return fail("Failed to clear index: " + git_error_text(code));
  }
  if (int code = git_index_write(index.get()); code < 0) {
    return fail("Failed to write index: " + git_error_text(code));
  }
  return message;
}

}  // namespace

namespace {

// The tree of the index the repository handle works on.
Result<git_oid> write_handle_index_tree(git_repository* repo) {
  lg2::Index index;
  if (int code = git_repository_index(lg2::out(index), repo); code < 0) {
    return fail(git_error_text(code));
  }
  git_oid tree_id;
  if (int code = git_index_write_tree(&tree_id, index.get()); code < 0) {
    return fail("Failed to write tree: " + git_error_text(code));
  }
  return tree_id;
}

// Records `tree_id` as a new commit on HEAD, with the commits of MERGE_HEAD as further parents.
Result<std::string> commit_tree(git_repository* repo, const git_oid& tree_id,
                                const std::string& message) {
  lg2::Tree tree;
  if (int code = git_tree_lookup(lg2::out(tree), repo, &tree_id); code < 0) {
    return fail("Failed to find tree: " + git_error_text(code));
  }
  auto signature = user_signature(repo);
  if (!signature) return fail("Failed to create signature: " + signature.error());

  std::vector<lg2::Commit> parents;
  lg2::Reference head;
  if (git_repository_head(lg2::out(head), repo) == 0) {
    auto head_commit = peel_to_commit(head.get());
    if (!head_commit) return fail(head_commit.error());
    parents.push_back(std::move(*head_commit));
  } else {
    git_error_clear();
  }
  std::vector<lg2::Commit> merged = merge_head_commits(repo);
  const bool concludes_merge = !merged.empty();
  for (auto& commit : merged) parents.push_back(std::move(commit));

  // libgit2 takes the message as a C string: a NUL inside it would cut the message short.
  if (message.find('\0') != std::string::npos) {
    return fail("Failed to create commit: " + std::string(kNulByteMessage));
  }
  std::vector<const git_commit*> parent_pointers;
  for (const auto& parent : parents) parent_pointers.push_back(parent.get());
  git_oid commit_id;
  const WriteNote note(repo, current_branch_files(repo));
  if (int code = git_commit_create(&commit_id, repo, "HEAD", signature->get(), signature->get(),
                                   nullptr, message.c_str(), tree.get(), parent_pointers.size(),
                                   parent_pointers.data());
      code < 0) {
    return fail("Failed to create commit: " + git_error_text(code));
  }
  if (concludes_merge) {
    if (int code = git_repository_state_cleanup(repo); code < 0) return fail(git_error_text(code));
  }
  return oid_text(commit_id);
}

}  // namespace

Result<std::string> create_commit(git_repository* repo, const std::string& message) {
  if (auto free = refuse_while_locked(repo, "commit", current_branch_files(repo)); !free) {
    return fail(free.error());
  }
  auto tree = write_handle_index_tree(repo);
  if (!tree) return fail(tree.error());
  return commit_tree(repo, *tree, message);
}

Result<std::string> create_commit(git_repository* repo, KeptIndex& kept,
                                  const std::string& message) {
  if (git_index* index = kept.current(repo)) {
    lg2::HandleIndexSwap swap(repo, index);
    kept.note_route(KeptIndex::Route::kept);
    return create_commit(repo, message);
  }
  // Written by someone else since: the file's own recorded trees spare parsing it whole.
  if (kept.in_place_allowed()) {
    if (auto free = refuse_while_locked(repo, "commit", current_branch_files(repo)); !free) {
      return fail(free.error());
    }
    const auto index_path = std::filesystem::path(git_repository_path(repo)) / "index";
    if (auto tree = write_index_file_tree(repo, index_path, [&kept] { return kept.settings_stand(); })) {
      if (!*tree) return fail("Failed to write tree: " + tree->error());
      kept.note_route(KeptIndex::Route::in_place);
      return commit_tree(repo, **tree, message);
    }
  }
  lg2::HandleIndexSwap swap(repo, nullptr);
  kept.note_route(KeptIndex::Route::read);
  return create_commit(repo, message);
}

Result<std::string> uncommit_last(git_repository* repo) {
  lg2::Reference head;
  if (int code = git_repository_head(lg2::out(head), repo); code < 0) {
    return fail("No HEAD: " + git_error_text(code));
  }
  auto commit = peel_to_commit(head.get());
  if (!commit) return fail("No commit: " + commit.error());
  const char* raw_message = git_commit_message(commit->get());
  std::string message = raw_message != nullptr ? raw_message : "";
  if (!is_valid_utf8(message)) message.clear();
  if (auto free = refuse_while_locked(repo, "uncommit", current_branch_files(repo)); !free) {
    return fail(free.error());
  }

  if (git_commit_parentcount(commit->get()) == 0) {
    return uncommit_first_commit(repo, head, std::move(message));
  }
  lg2::Commit parent;
  if (int code = git_commit_parent(lg2::out(parent), commit->get(), 0); code < 0) {
    return fail("No parent commit: " + git_error_text(code));
  }
  if (int code = git_reset(repo, reinterpret_cast<git_object*>(parent.get()), GIT_RESET_SOFT,
                           nullptr);
      code < 0) {
    return fail("Failed to uncommit: " + git_error_text(code));
  }
  return message;
}

namespace {

constexpr std::string_view kCheckoutPrefix = "checkout: moving from ";

// The branch a checkout left: "main" of "checkout: moving from main to feat". Branch names
// hold no blank, so the first " to " ends it.
std::optional<std::string> checkout_source(std::string_view action) {
  if (!action.starts_with(kCheckoutPrefix)) return std::nullopt;
  const auto rest = action.substr(kCheckoutPrefix.size());
  const auto to = rest.find(" to ");
  if (to == std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, to));
}

// Undoing a switch switches back: a reset would move the branch now current to the other
// branch's commit, leaving its own commits on no branch.
Result<std::string> undo_checkout(git_repository* repo, const std::string& previous,
                                  const std::string& action_text) {
  lg2::Reference branch;
  if (git_reference_lookup(lg2::out(branch), repo, ("refs/heads/" + previous).c_str()) != 0) {
    git_error_clear();
    return fail("Cannot undo \"" + action_text + "\": '" + previous +
                "' is not a local branch. Switch branches from the branch menu instead.");
  }
  auto switched = switch_to_branch(repo, previous);
  if (!switched) return fail("Failed to undo: " + switched.error());
  return "Undid: " + action_text;
}

}  // namespace

Result<std::string> undo_via_reflog(git_repository* repo) {
  lg2::Reflog reflog;
  if (int code = git_reflog_read(lg2::out(reflog), repo, "HEAD"); code < 0) {
    return fail("Failed to read reflog: " + git_error_text(code));
  }
  if (git_reflog_entrycount(reflog.get()) < 2) return fail("Nothing to undo.");
  const git_reflog_entry* previous = git_reflog_entry_byindex(reflog.get(), 1);
  if (previous == nullptr) return fail("No previous state found.");
  lg2::Commit target;
  if (int code = git_commit_lookup(lg2::out(target), repo, git_reflog_entry_id_new(previous));
      code < 0) {
    return fail(git_error_text(code));
  }
  const git_reflog_entry* latest = git_reflog_entry_byindex(reflog.get(), 0);
  if (latest == nullptr) return fail("No current state");
  const char* action = git_reflog_entry_message(latest);
  const std::string action_text = action != nullptr ? lossy_utf8(action) : "unknown action";
  if (auto previous = checkout_source(action != nullptr ? action : "")) {
    return undo_checkout(repo, *previous, action_text);
  }
  // The reset moves HEAD before it writes the index: a held lock found only then would leave
  // HEAD moved and the next undo would undo this one.
  if (auto free = refuse_while_locked(repo, "undo", current_branch_files(repo)); !free) {
    return fail(free.error());
  }
  if (int code = git_reset(repo, reinterpret_cast<git_object*>(target.get()), GIT_RESET_MIXED,
                           nullptr);
      code < 0) {
    return fail("Failed to undo: " + git_error_text(code));
  }
  return "Undid: " + action_text;
}

}  // namespace vantrel::git
