#include "git/change/checkout_in_the_way.hpp"

#include <algorithm>
#include <exception>
#include <optional>

#include "git/lg2/handles.hpp"
#include "git/change/unsafe_entries.hpp"
#include "git/status/ignore_sources.hpp"
#include "git/working_files.hpp"
#include "util/git_error_text.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace vantrel::git {

namespace {

constexpr std::size_t kNamesShown = 10;
constexpr std::size_t kPathsAsked = 64;

int collect_in_the_way(git_checkout_notify_t why, const char* path, const git_diff_file*,
                       const git_diff_file*, const git_diff_file*, void* payload) {
  if (why == GIT_CHECKOUT_NOTIFY_CONFLICT && path != nullptr) {
    static_cast<std::vector<std::string>*>(payload)->push_back(lossy_utf8(path));
  }
  return 0;
}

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

CheckoutReach reach_given(const SwitchTrees& trees, const std::vector<std::string>& unsafe,
                          CheckoutReach asked) {
  return trees.changed.empty() || !unsafe.empty() ? CheckoutReach::whole_tree : asked;
}

// A file's mode in a tree: a plain or executable file, not a link nor a repository.
bool is_file_mode(git_filemode_t mode) {
  return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE;
}

// The mode `tree` holds at `path`; nothing when it holds nothing there.
std::optional<git_filemode_t> mode_at(git_tree* tree, const std::string& path) {
  if (tree == nullptr) return std::nullopt;
  lg2::TreeEntry entry;
  if (git_tree_entry_bypath(lg2::out(entry), tree, path.c_str()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  return git_tree_entry_filemode(entry.get());
}

// What the looking checkout's callbacks share. libgit2 works out every action (and names the
// conflicts) before it reports its first progress, and only then writes.
struct Gate {
  const std::function<bool()>* may_write = nullptr;
  enum class Asked { not_yet, yes, no } asked = Asked::not_yet;
  bool writing = false;
  std::vector<std::string> in_the_way;
  std::exception_ptr fault;

  bool ask() {
    if (asked == Asked::not_yet) {
      try {
        asked = (*may_write)() ? Asked::yes : Asked::no;
      } catch (...) {
        fault = std::current_exception();
        asked = Asked::no;
      }
    }
    return asked == Asked::yes;
  }
};

int gate_notify(git_checkout_notify_t why, const char* path, const git_diff_file*,
                const git_diff_file*, const git_diff_file*, void* payload) {
  auto& gate = *static_cast<Gate*>(payload);
  if (!gate.ask()) return GIT_EUSER;
  if (why == GIT_CHECKOUT_NOTIFY_CONFLICT && path != nullptr) {
    gate.in_the_way.push_back(lossy_utf8(path));
  }
  return 0;
}

void gate_progress(const char* path, size_t, size_t, void* payload) {
  auto& gate = *static_cast<Gate*>(payload);
  if (path != nullptr || gate.writing) return;
  // The first report, before the first write. A checkout that asks before writing has asked
  // by now; should one not have, it is asked here, though the writes can no longer be held.
  if (gate.asked == Gate::Asked::not_yet && !gate.ask()) {
    log::repo().error("switch: a checkout wrote files that it was told not to write");
  }
  gate.writing = true;
}

}  // namespace

git_checkout_options guarded_checkout_options(unsigned strategy) {
  git_checkout_options options;
  git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  options.checkout_strategy = strategy;
  options.file_open_flags = checkout_open_flags();
  return options;
}

Result<SwitchTrees> switch_trees(git_repository* repo, git_commit* target) {
  SwitchTrees trees;
  if (int code = git_commit_tree(lg2::out(trees.target), target); code < 0) {
    return fail(git_error_text(code));
  }
  lg2::Object head_object;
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
  if (asked == CheckoutReach::whole_tree || trees.changed.empty()) return CheckoutReach::whole_tree;
  auto unsafe = unsafe_on_the_way(repo, trees);
  if (!unsafe) return fail(unsafe.error());
  return reach_given(trees, *unsafe, asked);
}

Result<CheckoutReach> reach_and_unsafe(git_repository* repo, const SwitchTrees& trees,
                                       CheckoutReach asked, std::vector<std::string>& unsafe) {
  auto found = unsafe_on_the_way(repo, trees);
  if (!found) return fail(found.error());
  unsafe = std::move(*found);
  return reach_given(trees, unsafe, asked);
}

bool checkout_asks_before_writing(const SwitchTrees& trees) {
  // Such a path is added or modified: the checkout updates it or refuses it, and names it to
  // the callback either way, before anything is written. Only the first few paths are looked
  // up, so that a switch that removes a great many files does not pay for the question.
  const auto end = trees.changed.begin() +
                   static_cast<std::ptrdiff_t>(std::min(trees.changed.size(), kPathsAsked));
  return std::any_of(trees.changed.begin(), end, [&](const std::string& path) {
    const auto target = mode_at(trees.target.get(), path);
    if (!target || !is_file_mode(*target)) return false;
    const auto head = mode_at(trees.head.get(), path);
    return !head || is_file_mode(*head);
  });
}

LookingCheckout checkout_looking_first(git_repository* repo, git_commit* commit,
                                       const SwitchTrees& trees, CheckoutReach reach,
                                       const std::function<bool()>& may_write) {
  Gate gate;
  gate.may_write = &may_write;
  git_checkout_options options = guarded_checkout_options(GIT_CHECKOUT_SAFE);
  std::vector<char*> specs;
  if (reach == CheckoutReach::changed_paths) limit_checkout_to(options, trees.changed, specs);
  options.notify_flags = GIT_CHECKOUT_NOTIFY_CONFLICT | GIT_CHECKOUT_NOTIFY_UPDATED;
  options.notify_cb = gate_notify;
  options.notify_payload = &gate;
  options.progress_cb = gate_progress;
  options.progress_payload = &gate;
  const int code =
      git_checkout_tree(repo, reinterpret_cast<const git_object*>(commit), &options);
  if (gate.fault) std::rethrow_exception(gate.fault);
  LookingCheckout done;
  if (gate.asked != Gate::Asked::yes && !gate.writing) {
    git_error_clear();
    return done;  // declined
  }
  if (code == 0) {
    done.outcome = LookingCheckout::Outcome::checked_out;
    return done;
  }
  std::string text = git_error_text(code);
  if (!gate.writing && code == GIT_ECONFLICT && !gate.in_the_way.empty()) {
    done.outcome = LookingCheckout::Outcome::refused;
    done.in_the_way = std::move(gate.in_the_way);
    std::sort(done.in_the_way.begin(), done.in_the_way.end());
    done.in_the_way.erase(std::unique(done.in_the_way.begin(), done.in_the_way.end()),
                          done.in_the_way.end());
  } else if (!gate.writing && code != GIT_ECONFLICT) {
    done.outcome = LookingCheckout::Outcome::look_failed;
    done.error = std::move(text);
  } else {
    // A look that names nothing passes, and the checkout after it fails alike.
    done.outcome = LookingCheckout::Outcome::checkout_failed;
    if (!gate.in_the_way.empty()) text += ". In the way: " + listed_files(gate.in_the_way);
    done.error = std::move(text);
  }
  return done;
}

Result<std::vector<std::string>> files_in_the_way(git_repository* repo, git_commit* commit,
                                                  const SwitchTrees& trees, CheckoutReach reach,
                                                  CheckoutReach* taken) {
  auto files = unsafe_on_the_way(repo, trees);
  if (!files) return fail(files.error());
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
  if (code < 0 && code != GIT_ECONFLICT) return fail(git_error_text(code));
  git_error_clear();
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
  for (const auto& path : paths) specs.push_back(const_cast<char*>(path.c_str()));
  options.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  options.paths = {specs.data(), specs.size()};
}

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
  if (files.size() > kNamesShown) {
    text += " and " + std::to_string(files.size() - kNamesShown) + " more";
  }
  return text;
}

}  // namespace vantrel::git
