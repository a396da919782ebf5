#include "git/change/cut_change.hpp"

#include <filesystem>
#include <vector>

#include "git/change/cut_change_restore.hpp"
#include "git/change/stash.hpp"
#include "git/change/unsafe_entries.hpp"
#include "git/change/write_note.hpp"
#include "git/lg2/handles.hpp"
#include "git/open/repository.hpp"
#include "util/git_error_text.hpp"
#include "util/log.hpp"

namespace vantrel::git {

namespace {

namespace fs = std::filesystem;

fs::path git_folder(git_repository* repo) { return fs::path(git_repository_path(repo)); }

std::string hex(const git_oid& id) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &id);
  return text;
}

std::optional<git_oid> oid_of(const std::string& text) {
  git_oid id;
  if (git_oid_fromstr(&id, text.c_str()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

std::string marker_text(const ChangeMarker& marker) {
  std::string text = "operation " + marker.operation + "\nbranch " + marker.branch +
                     "\nfrom_ref " + marker.from_ref + "\nfrom " + hex(marker.from) + "\n";
  if (marker.stash_before) text += "stash_before " + hex(*marker.stash_before) + "\n";
  if (marker.to) text += "to " + hex(*marker.to) + "\n";
  if (marker.stash) text += "stash " + hex(*marker.stash) + "\n";
  return text;
}

// The marker's fields; nothing when it lacks the operation or the starting commit.
std::optional<ChangeMarker> parse_marker(std::string_view rest) {
  ChangeMarker marker;
  bool has_from = false;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    const std::string key(line.substr(0, space));
    const std::string value(line.substr(space + 1));
    if (key == "operation") marker.operation = value;
    if (key == "branch") marker.branch = value;
    if (key == "from_ref") marker.from_ref = value;
    if (key == "from") {
      if (auto id = oid_of(value)) {
        marker.from = *id;
        has_from = true;
      }
    }
    if (key == "to") marker.to = oid_of(value);
    if (key == "stash_before") marker.stash_before = oid_of(value);
    if (key == "stash") marker.stash = oid_of(value);
  }
  if (!has_from || marker.operation.empty()) return std::nullopt;
  return marker;
}

// The stash entries, newest first.
std::vector<git_oid> stash_ids(git_repository* repo) {
  std::vector<git_oid> ids;
  auto each = [](size_t, const char*, const git_oid* entry, void* payload) {
    static_cast<std::vector<git_oid>*>(payload)->push_back(*entry);
    return 0;
  };
  if (git_stash_foreach(repo, each, &ids) < 0) git_error_clear();
  return ids;
}

std::optional<size_t> stash_position(git_repository* repo, const git_oid& id) {
  const auto ids = stash_ids(repo);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (git_oid_equal(&ids[i], &id)) return i;
  }
  return std::nullopt;
}

// Whether the stash entry `id` is an auto-stash made on the commit `base`.
bool auto_stash_made_on(git_repository* repo, const git_oid& id, const git_oid& base) {
  lg2::Commit entry;
  if (git_commit_lookup(lg2::out(entry), repo, &id) != 0) {
    git_error_clear();
    return false;
  }
  const char* message = git_commit_message(entry.get());
  const git_oid* parent = git_commit_parent_id(entry.get(), 0);
  return message != nullptr && std::string_view(message).find(kAutoStashMessage) != std::string::npos &&
         parent != nullptr && git_oid_equal(parent, &base);
}

// The auto-stash the change made: the one the marker names, or, when the crash came between the
// stash and the marker's update, the auto-stash made on the change's starting commit right
// above the entry that was newest when the change began. Never an entry made by anyone else.
std::optional<git_oid> change_stash(git_repository* repo, const ChangeMarker& marker) {
  if (marker.stash) {
    if (stash_position(repo, *marker.stash)) return marker.stash;
    return std::nullopt;
  }
  const auto ids = stash_ids(repo);
  size_t above = ids.size();
  if (marker.stash_before) {
    auto before = stash_position(repo, *marker.stash_before);
    if (!before) return std::nullopt;
    above = *before;
  }
  if (above == 0) return std::nullopt;
  const git_oid candidate = ids[above - 1];
  if (!auto_stash_made_on(repo, candidate, marker.from)) return std::nullopt;
  return candidate;
}

std::string described(const ChangeMarker& marker) {
  if (marker.operation == "switch") return "A branch switch to '" + marker.branch + "'";
  return "A sync of '" + marker.branch + "'";
}

std::string kept_in_stash_text(git_repository* repo, const std::optional<git_oid>& stash) {
  if (!stash) return "";
  auto position = stash_position(repo, *stash);
  if (!position) return "";
  return " Your uncommitted changes are kept in the stash (\"Vantrel auto-stash\", stash@{" +
         std::to_string(*position) +
         "}). To get them back, run `git stash pop` in the repository and resolve what it reports.";
}

std::string left_text(const LeftPaths& left) {
  if (left.empty()) return "";
  return " Files that hold neither HEAD's version nor what the cut change wrote were left as "
         "they are: " + few_of(left) + ".";
}

// Whether HEAD's tree has every file the stash entry `stash` changes as the entry's own base
// has it: its changes then go back by writing its files, whatever part of them a cut pop wrote.
bool head_keeps_stash_base(git_repository* repo, const git_oid& stash) {
  lg2::Commit entry;
  lg2::Commit base;
  lg2::Tree entry_tree;
  lg2::Tree base_tree;
  lg2::Object head_tree;
  // One call a statement: a handle is filled only when its statement ends.
  int code = git_commit_lookup(lg2::out(entry), repo, &stash);
  if (code == 0) code = git_commit_parent(lg2::out(base), entry.get(), 0);
  if (code == 0) code = git_commit_tree(lg2::out(entry_tree), entry.get());
  if (code == 0) code = git_commit_tree(lg2::out(base_tree), base.get());
  if (code == 0) code = git_revparse_single(lg2::out(head_tree), repo, "HEAD^{tree}");
  if (code != 0) {
    git_error_clear();
    return false;
  }
  auto paths = paths_changed_between(repo, base_tree.get(), entry_tree.get());
  if (!paths) return false;
  auto* head = reinterpret_cast<git_tree*>(head_tree.get());
  for (const auto& path : *paths) {
    lg2::TreeEntry in_base;
    lg2::TreeEntry in_head;
    const bool base_has =
        git_tree_entry_bypath(lg2::out(in_base), base_tree.get(), path.c_str()) == 0;
    const bool head_has = git_tree_entry_bypath(lg2::out(in_head), head, path.c_str()) == 0;
    git_error_clear();
    if (base_has != head_has) return false;
    if (base_has &&
        (!git_oid_equal(git_tree_entry_id(in_base.get()), git_tree_entry_id(in_head.get())) ||
         git_tree_entry_filemode(in_base.get()) != git_tree_entry_filemode(in_head.get()))) {
      return false;
    }
  }
  return true;
}

struct HeadNow {
  std::string ref;
  std::optional<git_oid> commit;
};

HeadNow head_now(git_repository* repo) {
  HeadNow now;
  {
    lg2::Reference head;
    const int code = git_reference_lookup(lg2::out(head), repo, "HEAD");
    // The handle is filled once the statement above has ended.
    if (code == 0 && git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
      now.ref = git_reference_symbolic_target(head.get());
    }
  }
  git_oid id;
  if (git_reference_name_to_id(&id, repo, "HEAD") == 0) now.commit = id;
  git_error_clear();
  return now;
}

// Where HEAD stands against the cut change: where it began, where it was going, or elsewhere
// (the user moved it since, or the marker is stale or hand-made).
enum class HeadAt { start, end, elsewhere };

bool is_merge_of(git_repository* repo, const git_oid& commit_id, const git_oid& first,
                 const git_oid& second) {
  lg2::Commit commit;
  if (git_commit_lookup(lg2::out(commit), repo, &commit_id) != 0) {
    git_error_clear();
    return false;
  }
  if (git_commit_parentcount(commit.get()) != 2) return false;
  return git_oid_equal(git_commit_parent_id(commit.get(), 0), &first) &&
         git_oid_equal(git_commit_parent_id(commit.get(), 1), &second);
}

HeadAt where_head_is(git_repository* repo, const ChangeMarker& marker, const HeadNow& head) {
  if (!head.commit) return HeadAt::elsewhere;
  if (head.ref == marker.from_ref && git_oid_equal(&*head.commit, &marker.from)) {
    return HeadAt::start;
  }
  if (!marker.to) return HeadAt::elsewhere;
  if (marker.operation == "switch") {
    const bool there = head.ref == "refs/heads/" + marker.branch &&
                       git_oid_equal(&*head.commit, &*marker.to);
    return there ? HeadAt::end : HeadAt::elsewhere;
  }
  const bool merged = git_oid_equal(&*head.commit, &*marker.to) ||
                      is_merge_of(repo, *head.commit, marker.from, *marker.to);
  return head.ref == marker.from_ref && merged ? HeadAt::end : HeadAt::elsewhere;
}

// A cut change whose HEAD had not moved: its files back to HEAD's, then the stashed changes.
Result<std::optional<std::string>> roll_back(git_repository* repo, const ChangeMarker& marker,
                                             HeldMarker& held) {
  const std::string what = described(marker);
  const auto stash = change_stash(repo, marker);
  LeftPaths left;
  if (marker.to) {
    // The marker stays when the files cannot be rolled back, so that the next call tries again.
    // The note of the target is the marker's last write before the checkout.
    auto back = roll_back_paths(repo, marker.from, *marker.to, held.last_written());
    if (!back) {
      return fail(what + " was cut off and could not be rolled back: " + back.error() + "." +
                  kept_in_stash_text(repo, stash));
    }
    left = std::move(*back);
  }
  held.remove();
  const std::string rolled = what + " was cut off; it was rolled back";
  if (!stash) return rolled + "." + left_text(left);
  auto put = put_stash_back_where_untouched(repo, *stash, true);
  if (!put) {
    return fail(what + " was cut off; it was rolled back, but your uncommitted changes could "
                "not be put back (" + put.error() + ")." + left_text(left) +
                kept_in_stash_text(repo, stash));
  }
  if (!put->empty()) {
    return rolled + ", but your uncommitted changes were not put back: files they touch were "
                    "changed since the cut (" + few_of(*put) + ")." + left_text(left) +
           kept_in_stash_text(repo, stash);
  }
  return rolled + " and your uncommitted changes are back in the working files." + left_text(left);
}

// A cut sync that had committed its merge leaves MERGE_HEAD behind: the next sync would take
// it for an open merge and commit a second one.
void clear_committed_merge_state(git_repository* repo, const ChangeMarker& marker,
                                 const HeadNow& head) {
  if (marker.operation != "sync" || git_repository_state(repo) != GIT_REPOSITORY_STATE_MERGE ||
      !head.commit || !marker.to || !is_merge_of(repo, *head.commit, marker.from, *marker.to)) {
    return;
  }
  if (git_repository_state_cleanup(repo) != 0) git_error_clear();
}

// A cut change that had brought HEAD to its end: what is left is the stash.
Result<std::optional<std::string>> finish(git_repository* repo, const ChangeMarker& marker,
                                          const HeadNow& head, HeldMarker& held) {
  const std::string what = described(marker);
  const auto stash = change_stash(repo, marker);
  clear_committed_merge_state(repo, marker, head);
  held.remove();
  if (!stash) return what + " was cut off; it was finished.";
  if (stash_position(repo, *stash) != 0) {
    return fail(what + " was cut off after it had moved the branch; newer stash entries stand "
                "above your uncommitted changes, so they were not put back." +
                kept_in_stash_text(repo, stash));
  }
  // A pop cut half-way wrote some of the files already, which a second pop would take for
  // changes in its way. Where the branch did not touch the stashed files, they are written.
  if (head_keeps_stash_base(repo, *stash)) {
    auto put = put_stash_back_where_untouched(repo, *stash, false);
    if (put && !put->empty()) {
      return what + " was cut off; it was finished, but your uncommitted changes were not put "
                    "back: files they touch were changed since the cut (" + few_of(*put) + ")." +
             kept_in_stash_text(repo, stash);
    }
    if (!put) {
      return fail(what + " was cut off after it had moved the branch; your uncommitted changes "
                  "could not be put back (" + put.error() + ")." + kept_in_stash_text(repo, stash));
    }
  } else if (auto popped = pop_stash(repo); !popped) {
    return fail(what + " was cut off after it had moved the branch; your uncommitted changes "
                "could not be put back (" + popped.error() + ")." +
                kept_in_stash_text(repo, stash));
  }
  return what + " was cut off; it was finished and your uncommitted changes are back in the "
                "working files.";
}

// A marker whose change HEAD no longer reflects: nothing is rolled back or put back.
std::string leave_as_is(git_repository* repo, const ChangeMarker& marker, HeldMarker& held) {
  const auto stash = change_stash(repo, marker);
  log::repo().warn("a change marker names a change HEAD no longer reflects; removed");
  held.remove();
  return described(marker) + " was cut off, but the repository has changed since (HEAD is "
         "neither where it began nor where it was going): nothing was rolled back." +
         kept_in_stash_text(repo, stash);
}

}  // namespace

Result<ChangeInProgress> ChangeInProgress::begin(git_repository* repo, std::string operation,
                                                 std::string branch) {
  ChangeMarker marker;
  marker.operation = std::move(operation);
  marker.branch = std::move(branch);
  const HeadNow head = head_now(repo);
  if (!head.commit) return fail("Failed to get HEAD: " + git_error_text(GIT_ENOTFOUND));
  marker.from_ref = head.ref;
  marker.from = *head.commit;
  marker.stash_before = newest_stash_id(repo);
  auto held = HeldMarker::create(git_folder(repo));
  if (!held) return fail(held.error());
  // From the marker on: a stage of another program that began before it has ended.
  auto guard = ChangeGuard::exclusive(repo);
  if (!guard) {
    held->remove();
    return fail(guard.error());
  }
  if (auto written = held->write(marker_text(marker)); !written) {
    held->remove();
    return fail(written.error());
  }
  return ChangeInProgress(repo, std::move(marker), std::move(*held), std::move(*guard));
}

ChangeInProgress::ChangeInProgress(ChangeInProgress&& other) noexcept
    : repo_(other.repo_),
      marker_(std::move(other.marker_)),
      held_(std::move(other.held_)),
      guard_(std::move(other.guard_)) {
  other.repo_ = nullptr;
}

ChangeInProgress::~ChangeInProgress() { held_.remove(); }

void ChangeInProgress::note_stash() {
  // Should this fail, the entry is still told apart from the one noted before the stash.
  marker_.stash = newest_stash_id(repo_);
  if (auto written = held_.write(marker_text(marker_)); !written) {
    log::repo().warn("{}", written.error());
  }
}

Status ChangeInProgress::note_target(const git_oid& to) {
  marker_.to = to;
  return held_.write(marker_text(marker_));
}

Result<std::optional<std::string>> recover_cut_change(git_repository* repo) {
  // A killed change may have left lock files that the steps below would stop at.
  clear_locks_of_killed_writes(repo);
  auto held = HeldMarker::take_left_behind(git_folder(repo));
  if (!held) return fail(held.error());
  if (!*held) return std::nullopt;
  auto text = (*held)->read();
  if (!text) {
    // Left for the next change, which moves it aside.
    log::repo().warn("the change marker {} cannot be read: {}", (*held)->path().string(),
                     text.error());
    return std::nullopt;
  }
  auto marker = parse_marker(*text);
  if (!marker) {
    log::repo().warn("a change marker that cannot be read was left in the Git folder; removed");
    (*held)->remove();
    return std::nullopt;
  }
  log::repo().warn("{} was cut off before it finished; recovering", described(*marker));
  const WriteNote note(repo, {"index", "refs/stash", "logs/refs/stash"});
  const HeadNow head = head_now(repo);
  switch (where_head_is(repo, *marker, head)) {
    case HeadAt::start:
      return roll_back(repo, *marker, **held);
    case HeadAt::end:
      return finish(repo, *marker, head, **held);
    case HeadAt::elsewhere:
      break;
  }
  return leave_as_is(repo, *marker, **held);
}

Result<std::optional<std::string>> recover_cut_change_at(const std::string& path) {
  std::error_code ignored;
  const fs::path git_dir = fs::path(path) / ".git";
  // The usual layout answers without opening the repository.
  if (fs::is_directory(fs::symlink_status(git_dir, ignored)) &&
      !fs::exists(fs::symlink_status(git_dir / kChangeMarkerName, ignored)) &&
      !has_write_notes(git_dir)) {
    return std::nullopt;
  }
  auto repo = open_repo(path);
  if (!repo) return std::nullopt;  // the caller reports what it cannot open
  return recover_cut_change(repo->get());
}

}  // namespace vantrel::git
