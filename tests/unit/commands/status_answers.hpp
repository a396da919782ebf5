#pragma once
// The status answers that must agree: the one of a repository kept open (its status cache fed
// by the real watcher), a fresh open's, libgit2's whole scan, and git's own porcelain status.
// Each is given as sorted lines "path status[ staged]" so that they compare as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/app_handle.hpp"
#include "commands/repository_cache.hpp"
#include "commands/watcher/working_tree_watcher.hpp"
#include "git/open/repository.hpp"
#include "git/status/status.hpp"
#include "git/status/status_cache.hpp"
#include "support/git_fixture.hpp"

namespace vantrel::commands::test {

inline std::string rows_text(const std::vector<git::FileChange>& rows) {
  std::vector<std::string> lines;
  for (const auto& row : rows) lines.push_back(row.path + " " + row.status + (row.staged ? " staged" : ""));
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// A repository kept open as the application keeps it: kept handles, the status cache and the
// working-tree watcher that feeds it.
class LongLived {
 public:
  explicit LongLived(const std::filesystem::path& path, HandleChecks checks = {})
      : cache_(path.string(), checks) {
    auto watcher = start_watcher(path.string(), AppHandle{});
    if (!watcher) throw std::runtime_error(watcher.error());
    watcher_ = std::move(*watcher);
    watcher_->track_changes(cache_.changes());
  }

  std::string answer() {
    auto lease = cache_.lease();
    if (!lease) return "error: " + lease.error();
    auto status = git::get_status(lease->get(), &cache_.counter(), &cache_.status(), lease->settings());
    return status ? rows_text(status->files) : "error: " + status.error();
  }
  // The way the last answer was reached (see StatusCache::last_way).
  std::string way() { return cache_.status().last_way(); }
  RepositoryCache& cache() { return cache_; }

 private:
  RepositoryCache cache_;
  std::unique_ptr<WorkingTreeWatcher> watcher_;
};

// The answer of a repository opened afresh.
inline std::string fresh_answer(const std::filesystem::path& path) {
  auto repo = git::open_repo(path.string());
  if (!repo) return "error: " + repo.error();
  auto status = git::get_status(repo->get());
  return status ? rows_text(status->files) : "error: " + status.error();
}

// One libgit2 scan of everything, no shortcut taken.
inline std::string whole_answer(const std::filesystem::path& path) {
  auto repo = git::open_repo(path.string());
  if (!repo) return "error: " + repo.error();
  auto entries = git::scan_status_paths(repo->get(), {});
  if (!entries) return "error: " + entries.error();
  std::vector<git::FileChange> rows;
  for (const auto& entry : *entries) rows.insert(rows.end(), entry.rows.begin(), entry.rows.end());
  return rows_text(rows);
}

// git's porcelain status in the same rows. A type change gives no row on either side.
inline std::string git_answer(const std::filesystem::path& path) {
  std::string out;
  // Without refreshing the index: a rewritten index would change what the kept answer reads.
  vantrel::test::run_git_status(path, {"--no-optional-locks", "status", "--porcelain=v1", "-z", "-uall"}, &out);
  std::vector<git::FileChange> rows;
  for (std::size_t at = 0; at + 3 < out.size();) {
    const char x = out[at], y = out[at + 1];
    const std::size_t end = out.find('\0', at + 3);
    if (end == std::string::npos) break;
    std::string file = out.substr(at + 3, end - at - 3);
    at = end + 1;
    if (x == 'R' || x == 'C') {  // the path before the rename follows
      const std::size_t old_end = out.find('\0', at);
      if (old_end == std::string::npos) break;
      file = out.substr(at, old_end - at);
      at = old_end + 1;
    }
    const std::string xy{x, y};
    if (xy == "DD" || xy == "AU" || xy == "UD" || xy == "UA" || xy == "DU" || xy == "AA" ||
        xy == "UU") {
      rows.push_back({file, "conflicted", false});
      continue;
    }
    if (x == '?') {
      rows.push_back({file, "untracked", false});
      continue;
    }
    const char* staged = x == 'A' ? "added" : x == 'M' ? "modified" : x == 'D' ? "deleted"
                         : x == 'R' ? "renamed" : nullptr;
    if (staged != nullptr) rows.push_back({file, staged, true});
    // A submodule with changed or untracked content inside is modified as a whole.
    const char* unstaged = y == 'M' || y == 'm' || y == '?' ? "modified" : y == 'D' ? "deleted" : nullptr;
    if (unstaged != nullptr) rows.push_back({file, unstaged, false});
  }
  return rows_text(rows);
}

}  // namespace vantrel::commands::test
