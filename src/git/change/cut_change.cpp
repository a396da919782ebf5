#include "git/change/cut_change.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "git/change/checkout_in_the_way.hpp"
#include "git/lg2/handles.hpp"
#include "git/open/repository.hpp"
#include "git/change/stash.hpp"
#include "git/change/unsafe_entries.hpp"
#include "git/working_files.hpp"
#include "util/file_descriptor.hpp"
#include "util/git_error_text.hpp"
#include "util/io_error_text.hpp"
#include "util/log.hpp"
#include "util/small_file.hpp"
#include "util/wait_bounds.hpp"

namespace vantrel::git {

namespace {

// A pop's outcome as a plain success or failure.
Status as_status(const Result<PoppedStash>& popped) {
  if (!popped) return fail(popped.error());
  return {};
}

namespace fs = std::filesystem;

fs::path marker_path(git_repository* repo) {
  return fs::path(git_repository_path(repo)) / kChangeMarkerName;
}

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
  if (marker.to) text += "to " + hex(*marker.to) + "\n";
  if (marker.stash_before) text += "stash_before " + hex(*marker.stash_before) + "\n";
  if (marker.stash) text += "stash " + hex(*marker.stash) + "\n";
  return text;
}

// Through a temporary file and a rename: a crash leaves the old marker or the new one whole.
Status write_marker(git_repository* repo, const ChangeMarker& marker) {
  const fs::path file = marker_path(repo);
  const fs::path temp = file.string() + ".tmp";
  const std::string text = marker_text(marker);
  util::FileDescriptor fd(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) return fail("Failed to write " + file.string() + ": " + io_error_text(errno));
  if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      fd.close() != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail("Failed to write " + file.string() + ": " + io_error_text(error));
  }
  return {};
}

void remove_marker(git_repository* repo) {
  if (::unlink(marker_path(repo).c_str()) != 0 && errno != ENOENT) {
    log::repo().warn("could not remove the change marker: {}", io_error_text(errno));
  }
}

// Nothing for a missing marker; a marker that does not parse is reported and removed. Only a
// regular file of a bounded size is read (a pipe in its place would hold every open up); what
// cannot be read is reported and left in place, and the next change's marker replaces it.
std::optional<ChangeMarker> read_marker(git_repository* repo) {
  const fs::path file = marker_path(repo);
  auto text = read_small_file(file, bounds::kGitStateFileBytes);
  if (!text) {
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(file, ignored))) {
      log::repo().warn("the change marker {} cannot be read: {}", file.string(), text.error());
    }
    return std::nullopt;
  }
  ChangeMarker marker;
  bool has_from = false;
  std::string_view rest = *text;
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
  if (!has_from || marker.operation.empty()) {
    log::repo().warn("a change marker that cannot be read was left in the Git folder; removed");
    remove_marker(repo);
    return std::nullopt;
  }
  return marker;
}

bool same(const std::optional<git_oid>& a, const std::optional<git_oid>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || git_oid_equal(&*a, &*b);
}

// The position of the stash entry `id` in the stash list, if it is there.
std::optional<size_t> stash_position(git_repository* repo, const git_oid& id) {
  struct Search {
    const git_oid* wanted;
    std::optional<size_t> found;
  } search{&id, std::nullopt};
  auto each = [](size_t index, const char*, const git_oid* entry, void* payload) {
    auto* s = static_cast<Search*>(payload);
    if (git_oid_equal(entry, s->wanted)) {
      s->found = index;
      return 1;
    }
    return 0;
  };
  if (git_stash_foreach(repo, each, &search) < 0) git_error_clear();
  return search.found;
}

// The auto-stash the change made: the one the marker names, or a newer entry than the one it
// found when the crash came between the stash and the marker's update.
std::optional<git_oid> change_stash(git_repository* repo, const ChangeMarker& marker) {
  if (marker.stash) {
    if (stash_position(repo, *marker.stash)) return marker.stash;
    return std::nullopt;
  }
  auto newest = newest_stash_id(repo);
  if (!newest || same(newest, marker.stash_before)) return std::nullopt;
  lg2::Commit entry;
  if (git_commit_lookup(lg2::out(entry), repo, &*newest) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  const char* message = git_commit_message(entry.get());
  if (message == nullptr || std::string_view(message).find(kAutoStashMessage) == std::string::npos) {
    return std::nullopt;
  }
  return newest;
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

Result<lg2::Tree> tree_of_commit(git_repository* repo, const git_oid& id) {
  lg2::Commit commit;
  if (int code = git_commit_lookup(lg2::out(commit), repo, &id); code != 0) {
    return fail(git_error_text(code));
  }
  lg2::Tree tree;
  if (int code = git_commit_tree(lg2::out(tree), commit.get()); code != 0) {
    return fail(git_error_text(code));
  }
  return tree;
}

// Writes `paths` with their content in `target`, whatever the working files hold there now;
// `baseline` is what they were taken from (a path it has and `target` lacks is removed).
Status write_paths_from(git_repository* repo, git_tree* target, git_tree* baseline,
                        const std::vector<std::string>& paths, unsigned extra_strategy) {
  if (paths.empty()) return {};  // an empty list would mean every path
  auto workdir = working_folder(repo);
  if (!workdir) return fail(workdir.error());
  auto unsafe = unsafe_entries(*workdir, paths, target, baseline);
  if (!unsafe.empty()) return fail(unsafe_entries_text(unsafe));
  git_checkout_options options = guarded_checkout_options(GIT_CHECKOUT_FORCE | extra_strategy);
  std::vector<char*> specs;
  limit_checkout_to(options, paths, specs);
  options.baseline = baseline;
  if (int code = git_checkout_tree(repo, reinterpret_cast<git_object*>(target), &options);
      code != 0) {
    return fail(git_error_text(code));
  }
  return {};
}

Status set_index_to(git_repository* repo, git_tree* tree) {
  lg2::Index index;
  if (int code = git_repository_index(lg2::out(index), repo); code != 0) {
    return fail(git_error_text(code));
  }
  if (int code = git_index_read_tree(index.get(), tree); code != 0) {
    return fail(git_error_text(code));
  }
  if (int code = git_index_write(index.get()); code != 0) return fail(git_error_text(code));
  return {};
}

// The working files the change took toward `to` get HEAD's content back.
Status roll_back_files(git_repository* repo, const ChangeMarker& marker) {
  if (!marker.to) return {};
  auto from_tree = tree_of_commit(repo, marker.from);
  if (!from_tree) return fail(from_tree.error());
  auto to_tree = tree_of_commit(repo, *marker.to);
  if (!to_tree) return fail(to_tree.error());
  auto paths = paths_changed_between(repo, from_tree->get(), to_tree->get());
  if (!paths) return fail(paths.error());
  if (auto written = write_paths_from(repo, from_tree->get(), to_tree->get(), *paths, 0);
      !written) {
    return written;
  }
  if (git_repository_state(repo) != GIT_REPOSITORY_STATE_NONE) {
    if (int code = git_repository_state_cleanup(repo); code != 0) {
      return fail(git_error_text(code));
    }
  }
  return set_index_to(repo, from_tree->get());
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

// The stashed changes written back exactly as they were when the change stashed them: the
// working files from the entry's tree and, with `restore_index`, the index from its index
// commit. Then the entry goes.
Status put_stash_back_exactly(git_repository* repo, const git_oid& stash, bool restore_index) {
  lg2::Commit entry;
  if (int code = git_commit_lookup(lg2::out(entry), repo, &stash); code != 0) {
    return fail(git_error_text(code));
  }
  lg2::Commit base;
  lg2::Commit staged;
  lg2::Tree entry_tree;
  lg2::Tree base_tree;
  lg2::Tree staged_tree;
  if (int code = git_commit_parent(lg2::out(base), entry.get(), 0); code != 0) {
    return fail(git_error_text(code));
  }
  if (int code = git_commit_parent(lg2::out(staged), entry.get(), 1); code != 0) {
    return fail(git_error_text(code));
  }
  if (git_commit_tree(lg2::out(entry_tree), entry.get()) != 0 ||
      git_commit_tree(lg2::out(base_tree), base.get()) != 0 ||
      git_commit_tree(lg2::out(staged_tree), staged.get()) != 0) {
    return fail(git_error_text(-1));
  }
  auto paths = paths_changed_between(repo, base_tree.get(), entry_tree.get());
  if (!paths) return fail(paths.error());
  if (auto written = write_paths_from(repo, entry_tree.get(), base_tree.get(), *paths,
                                      GIT_CHECKOUT_DONT_WRITE_INDEX);
      !written) {
    return written;
  }
  if (restore_index) {
    if (auto indexed = set_index_to(repo, staged_tree.get()); !indexed) return indexed;
  }
  auto position = stash_position(repo, stash);
  if (position) {
    if (int code = git_stash_drop(repo, *position); code != 0) {
      log::repo().warn("changes put back, but their stash entry stays: {}", git_error_text(code));
    }
  }
  return {};
}

struct HeadNow {
  std::string ref;
  std::optional<git_oid> commit;
};

HeadNow head_now(git_repository* repo) {
  HeadNow now;
  lg2::Reference head;
  if (git_reference_lookup(lg2::out(head), repo, "HEAD") == 0 &&
      git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) {
    now.ref = git_reference_symbolic_target(head.get());
  }
  git_oid id;
  if (git_reference_name_to_id(&id, repo, "HEAD") == 0) now.commit = id;
  git_error_clear();
  return now;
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
  if (auto written = write_marker(repo, marker); !written) return fail(written.error());
  return ChangeInProgress(repo, std::move(marker));
}

ChangeInProgress::ChangeInProgress(ChangeInProgress&& other) noexcept
    : repo_(other.repo_), marker_(std::move(other.marker_)) {
  other.repo_ = nullptr;
}

ChangeInProgress::~ChangeInProgress() {
  if (repo_ != nullptr) remove_marker(repo_);
}

void ChangeInProgress::note_stash() {
  // Should this fail, the entry is still told apart from the one noted before the stash.
  marker_.stash = newest_stash_id(repo_);
  if (auto written = write_marker(repo_, marker_); !written) {
    log::repo().warn("{}", written.error());
  }
}

Status ChangeInProgress::note_target(const git_oid& to) {
  marker_.to = to;
  return write_marker(repo_, marker_);
}

Result<std::optional<std::string>> recover_cut_change(git_repository* repo) {
  auto marker = read_marker(repo);
  if (!marker) return std::nullopt;
  const std::string what = described(*marker);
  log::repo().warn("{} was cut off before it finished; recovering", what);
  const auto stash = change_stash(repo, *marker);
  const HeadNow head = head_now(repo);
  const bool moved = head.ref != marker->from_ref || !same(head.commit, marker->from);

  if (!moved) {
    // Rolled back: the files first (the marker stays when they cannot be, so that the next
    // call tries again), then the stashed changes.
    if (auto back = roll_back_files(repo, *marker); !back) {
      return fail(what + " was cut off and could not be rolled back: " + back.error() + "." +
                  kept_in_stash_text(repo, stash));
    }
    remove_marker(repo);
    if (stash) {
      if (auto put = put_stash_back_exactly(repo, *stash, true); !put) {
        return fail(what + " was cut off; it was rolled back, but your uncommitted changes could "
                    "not be put back (" + put.error() + ")." + kept_in_stash_text(repo, stash));
      }
      return what + " was cut off; it was rolled back and your uncommitted changes are back in "
                    "the working files.";
    }
    return what + " was cut off; it was rolled back.";
  }

  // HEAD's branch moved, so the files had reached it: what is left is the stash.
  if (marker->operation == "sync" && git_repository_state(repo) == GIT_REPOSITORY_STATE_MERGE) {
    lg2::Commit commit;
    if (head.commit && git_commit_lookup(lg2::out(commit), repo, &*head.commit) == 0 &&
        git_commit_parentcount(commit.get()) > 1) {
      if (git_repository_state_cleanup(repo) != 0) git_error_clear();
    }
    git_error_clear();
  }
  remove_marker(repo);
  if (stash) {
    if (stash_position(repo, *stash) != 0) {
      return fail(what + " was cut off after it had moved the branch; newer stash entries stand "
                  "above your uncommitted changes, so they were not put back." +
                  kept_in_stash_text(repo, stash));
    }
    // A pop cut half-way wrote some of the files already, which a second pop would take for
    // changes in its way. Where the branch did not touch the stashed files, they are written.
    Status put = head_keeps_stash_base(repo, *stash) ? put_stash_back_exactly(repo, *stash, false)
                                                     : as_status(pop_stash(repo));
    if (auto popped = std::move(put); !popped) {
      return fail(what + " was cut off after it had moved the branch; your uncommitted changes "
                  "could not be put back (" + popped.error() + ")." +
                  kept_in_stash_text(repo, stash));
    }
    return what + " was cut off; it was finished and your uncommitted changes are back in the "
                  "working files.";
  }
  return what + " was cut off; it was finished.";
}

Result<std::optional<std::string>> recover_cut_change_at(const std::string& path) {
  std::error_code ignored;
  const fs::path git_folder = fs::path(path) / ".git";
  // The usual layout answers without opening the repository.
  if (fs::is_directory(fs::symlink_status(git_folder, ignored)) &&
      !fs::exists(fs::symlink_status(git_folder / kChangeMarkerName, ignored))) {
    return std::nullopt;
  }
  auto repo = open_repo(path);
  if (!repo) return std::nullopt;  // the caller reports what it cannot open
  return recover_cut_change(repo->get());
}

}  // namespace vantrel::git
