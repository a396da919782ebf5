/*
 * Answers a status request by reusing the entries of the previous answer where it can. Each call
 * takes the noted changes, then stamps the sources the entries depend on, and from both picks a
 * full scan, a scan of the changed folders merged into the kept entries, or no scan. Entries and
 * stamps carry over to the next call, so the mutex is held throughout.
 */
#include "git/status_cache.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "git/lg2/handles.hpp"
#include "util/git_error_text.hpp"

namespace vantrel::git {
namespace {

// The slash test keeps "src2/a" from counting as below "src", and the size test, made first, keeps
// the index in range. A folder is not below itself.
bool below(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// The folders without those that lie below another of them.
std::vector<std::string> outermost(const std::set<std::string>& folders) {
  std::vector<std::string> kept;
  for (const auto& folder : folders) {  // sorted: a folder comes before what lies below it
    if (!kept.empty() && (kept.back() == folder || below(folder, kept.back()))) continue;
    kept.push_back(folder);
  }
  return kept;
}

bool lies_in_any(const std::string& path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const std::string& folder) { return below(path, folder); });
}

// A submodule is one entry whose state comes from files below it: a change deep inside it
// never lies in the folder of the entry itself.
bool may_hold_submodules(git_repository* repo) {
  // A bare repository has no working folder and counts as true here, which leads to a full scan.
  const char* workdir = git_repository_workdir(repo);
  std::error_code error;
  return workdir == nullptr ||
         std::filesystem::exists(std::filesystem::path(workdir) / ".gitmodules", error);
}

bool index_ignores_case(git_repository* repo) {
  lg2::Index index;
  if (git_repository_index(lg2::out(index), repo) < 0) {
    git_error_clear();
    // An index that cannot be opened counts as ignoring case, so doubt ends in a full scan.
    return true;
  }
  return (git_index_caps(index.get()) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0;
}

}  // namespace

StatusCache::Sources StatusCache::read_sources(git_repository* repo) {
  const std::filesystem::path git_dir(git_repository_path(repo));
  const std::filesystem::path common_dir(git_repository_commondir(repo));
  Sources sources{file_stamp(git_dir / "index"), file_stamp(common_dir / "config"),
                  file_stamp(common_dir / "info" / "exclude"), {}};
  lg2::Reference head;
  if (git_repository_head(lg2::out(head), repo) == 0) {
    const char* name = git_reference_name(head.get());
    const git_oid* target = git_reference_target(head.get());
    char hex[GIT_OID_HEXSZ + 1] = {};
    if (target != nullptr) git_oid_tostr(hex, sizeof hex, target);
    // The target id is part of the text because a commit on the same branch changes the id but not
    // the name.
    sources.head = std::string(name != nullptr ? name : "") + " " + hex;
  } else {
    git_error_clear();
    sources.head = "unborn";
  }
  return sources;
}

Result<std::vector<FileChange>> StatusCache::rows(git_repository* repo) {
  std::lock_guard lock(mutex_);
  // Taken before reading anything: a change from now on is noted for the next scan.
  ChangeLog::Changes changes = changes_->take();
  const Sources sources = read_sources(repo);

  const bool renamed = std::any_of(entries_.begin(), entries_.end(),
                                   [](const StatusEntry& entry) { return entry.renamed; });
  // The empty folder name needs a full scan: below() would look for paths starting with a slash
  // and match no entry.
  const bool full = changes.everything || !sources_ || *sources_ != sources ||
                    changes.folders.count("") != 0 || renamed || index_ignores_case(repo) ||
                    may_hold_submodules(repo);
  if (full) {
    auto scanned = scan_status_entries(repo, {});
    if (!scanned) {
      changes_->give_back(ChangeLog::Changes{});
      // Without stored sources the next call scans fully, whatever changes it takes.
      sources_.reset();
      return fail(scanned.error());
    }
    entries_ = std::move(*scanned);
    last_way_ = "full";
  } else if (!changes.folders.empty()) {
    const auto folders = outermost(changes.folders);
    auto scanned = scan_status_entries(repo, folders);
    if (!scanned) {
      // The taken folders go back so that the next call rescans them; entries_ is still untouched
      // here.
      changes_->give_back(changes);
      return fail(scanned.error());
    }
    std::vector<StatusEntry> merged;
    merged.reserve(entries_.size() + scanned->size());
    auto fresh = scanned->begin();
    for (auto& entry : entries_) {
      // Old entries below a rescanned folder give way to the fresh ones. With "b" rescanned, old
      // a/x, b/y, c/z and fresh b/w, b/y merge to a/x, b/w, b/y, c/z.
      if (lies_in_any(entry.key, folders)) continue;
      while (fresh != scanned->end() && std::strcmp(fresh->key.c_str(), entry.key.c_str()) < 0) {
        merged.push_back(std::move(*fresh++));
      }
      merged.push_back(std::move(entry));
    }
    while (fresh != scanned->end()) merged.push_back(std::move(*fresh++));
    entries_ = std::move(merged);
    last_way_ = "narrowed";
  } else {
    last_way_ = "kept";
  }
  // These stamps predate the scan, so a source that changes while it runs differs from them at the
  // next call.
  sources_ = sources;

  std::vector<FileChange> rows;
  for (const auto& entry : entries_) rows.insert(rows.end(), entry.rows.begin(), entry.rows.end());
  return rows;
}

}  // namespace vantrel::git
