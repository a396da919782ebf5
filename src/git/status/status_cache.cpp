#include "git/status/status_cache.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>

#include "git/lg2/handles.hpp"
#include "git/status/ignore_sources.hpp"
#include "util/git_error_text.hpp"

namespace vantrel::git {
namespace fs = std::filesystem;

namespace {

// Past this many noted entries, rescanning them one by one gains nothing over a whole scan.
constexpr std::size_t kNarrowedLimit = 4096;

bool at_or_below(const std::string& path, const std::string& top) {
  return path.compare(0, top.size(), top) == 0 &&
         (path.size() == top.size() || path[top.size()] == '/');
}

// True when `path` or a folder on the way to it is one of `paths`.
bool covered_by(const std::string& path, const std::vector<std::string>& paths, bool itself) {
  for (std::size_t end = path.find('/'); end != std::string::npos; end = path.find('/', end + 1)) {
    if (std::binary_search(paths.begin(), paths.end(), path.substr(0, end))) return true;
  }
  return itself && std::binary_search(paths.begin(), paths.end(), path);
}

// The paths without those that lie below another of them, sorted.
std::vector<std::string> outermost(const std::set<std::string>& paths) {
  const std::vector<std::string> all(paths.begin(), paths.end());
  std::vector<std::string> kept;
  for (const auto& path : all) {
    if (!covered_by(path, all, false)) kept.push_back(path);
  }
  return kept;
}

std::string file_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The repository inside the tree that `path` lies in (a folder holding `.git`), outermost
// first; nothing when it lies in none. `known` remembers the folders looked at.
std::optional<std::string> inner_repository(const fs::path& workdir, const std::string& path,
                                            std::map<std::string, bool>& known) {
  for (std::size_t end = path.find('/');; end = path.find('/', end + 1)) {
    const std::string folder = path.substr(0, end);
    auto [found, added] = known.emplace(folder, false);
    if (added) {
      struct stat info {};
      found->second = ::lstat((workdir / folder / ".git").c_str(), &info) == 0;
    }
    if (found->second) return folder;
    if (end == std::string::npos) return std::nullopt;
  }
}

// True when the entry at `path` is a regular file with more than one name, none of them a
// tracked file known to have several.
bool has_unknown_other_names(const fs::path& workdir, const std::string& path,
                             const TrackedFacts& facts) {
  struct stat info {};
  return ::lstat((workdir / path).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         info.st_nlink > 1 &&
         !std::binary_search(facts.linked_inodes.begin(), facts.linked_inodes.end(),
                             static_cast<std::uint64_t>(info.st_ino));
}

}  // namespace

void StatusCache::forget_attribute_files(git_repository* repo, const StatusSources& sources) {
  // libgit2 reads the paths of the outside ignore and attribute files once per handle, and
  // their content when first needed: a handle that last served other files, or the same
  // files before they changed, reads them afresh.
  std::string outside = sources.outside_paths;
  for (const StampedFile& file : sources.outside_files) outside += "\n" + file.text();
  auto [found, added] = attribute_files_.emplace(repo, outside);
  if (!added && found->second == outside) return;
  found->second = std::move(outside);
  git_attr_cache_flush(repo);
  git_error_clear();
}

std::optional<std::vector<std::string>> StatusCache::narrowed_paths(
    git_repository* repo, const ChangeLog::Changes& changes) {
  if (changes.everything || !facts_ || changes.paths.size() > kNarrowedLimit) return std::nullopt;
  const fs::path workdir(git_repository_workdir(repo));
  std::set<std::string> paths;
  std::map<std::string, bool> repositories;
  for (const std::string& path : changes.paths) {
    const std::string name = file_name(path);
    if (name == ".gitignore" || name == ".gitattributes") {
      // Its rules reach everything beside and below it.
      const std::string folder = parent_of(path);
      if (folder.empty()) return std::nullopt;
      paths.insert(folder);
      continue;
    }
    const auto gitlink = std::find_if(facts_->gitlinks.begin(), facts_->gitlinks.end(),
                                      [&](const std::string& link) { return at_or_below(path, link); });
    if (gitlink != facts_->gitlinks.end()) {
      paths.insert(*gitlink);
      continue;
    }
    if (auto inner = inner_repository(workdir, path, repositories)) {
      paths.insert(*inner);
      continue;
    }
    if (has_unknown_other_names(workdir, path, *facts_)) {
      // A new second name: which tracked file it shares its content with, only a look at
      // every tracked file tells.
      return std::nullopt;
    }
    paths.insert(path);
  }
  for (const std::string& gitlink : facts_->gitlinks) {
    std::string state = gitlink_state(workdir, gitlink);
    if (std::string& kept = gitlink_states_[gitlink]; kept != state) {
      kept = std::move(state);
      paths.insert(gitlink);
    }
  }
  paths.insert(facts_->linked.begin(), facts_->linked.end());
  return outermost(paths);
}

Result<std::vector<StatusEntry>> StatusCache::rescan(git_repository* repo,
                                                     const std::vector<std::string>& paths) {
  // Each path is scanned as itself and, when it is or was a folder, as all that lies below it.
  std::vector<std::string> literal;
  literal.reserve(paths.size() * 2);
  for (const auto& path : paths) {
    literal.push_back(path);
    literal.push_back(path + "/");
  }
  auto scanned = scan_status_paths(repo, literal);
  if (!scanned) return scanned;
  std::vector<StatusEntry> merged;
  merged.reserve(entries_.size() + scanned->size());
  auto fresh = scanned->begin();
  for (auto& entry : entries_) {
    if (covered_by(entry.key, paths, true)) continue;
    while (fresh != scanned->end() && std::strcmp(fresh->key.c_str(), entry.key.c_str()) < 0) {
      merged.push_back(std::move(*fresh++));
    }
    merged.push_back(std::move(entry));
  }
  while (fresh != scanned->end()) merged.push_back(std::move(*fresh++));
  return merged;
}

Result<std::vector<FileChange>> StatusCache::rows(git_repository* repo, std::string_view settings) {
  std::lock_guard lock(mutex_);
  // Taken before reading anything: a change from now on is noted for the next scan.
  ChangeLog::Changes changes = changes_->take();
  const StatusSources sources = read_status_sources(repo, sources_ ? &*sources_ : nullptr);
  forget_attribute_files(repo, sources);

  const bool renamed = std::any_of(entries_.begin(), entries_.end(),
                                   [](const StatusEntry& entry) { return entry.renamed; });
  std::optional<std::vector<std::string>> narrowed;
  if (sources_ && *sources_ == sources && settings_ == settings && !renamed &&
      !index_ignores_case(repo)) {
    narrowed = narrowed_paths(repo, changes);
  }
  // libgit2 reads the ignore files of whatever it scans: they are checked first. A kept or
  // narrowed answer builds on a scan whose sources were all readable, so only what changed
  // since can have become unreadable.
  // A whole scan checks them on its own walk, below.
  Status readable;
  if (!narrowed) {
    last_ignore_check_ = "whole";
  } else if (!narrowed->empty()) {
    readable = check_ignore_files_below(repo, *narrowed);
    last_ignore_check_ = "narrowed";
  } else {
    last_ignore_check_ = "none";
  }
  if (!readable) {
    changes_->give_back(changes);
    sources_.reset();
    return fail(readable.error());
  }
  if (!narrowed) {
    // The scan reads the tracked repositories' states before it looks at them (see
    // TrackedFacts::gitlink_states).
    gitlink_states_.clear();
    auto checked = scan_checked_tree(repo, true);
    last_ignore_check_ = checked.ignore_check;
    if (!checked.readable) {
      changes_->give_back(changes);
      sources_.reset();
      return fail(checked.readable.error());
    }
    auto& scanned = checked.scanned;
    if (!scanned) {
      changes_->give_back(ChangeLog::Changes{});
      sources_.reset();
      return fail(scanned.error());
    }
    entries_ = std::move(scanned->entries);
    facts_ = std::move(scanned->facts);
    if (facts_) gitlink_states_ = std::move(facts_->gitlink_states);
    last_way_ = scanned->way;
  } else if (!narrowed->empty()) {
    auto scanned = rescan(repo, *narrowed);
    if (!scanned) {
      changes_->give_back(changes);
      sources_.reset();
      return fail(scanned.error());
    }
    entries_ = std::move(*scanned);
    last_way_ = "narrowed";
  } else {
    last_way_ = "kept";
  }
  sources_ = sources;
  settings_ = settings;

  std::vector<FileChange> rows;
  for (const auto& entry : entries_) rows.insert(rows.end(), entry.rows.begin(), entry.rows.end());
  return rows;
}

}  // namespace vantrel::git
