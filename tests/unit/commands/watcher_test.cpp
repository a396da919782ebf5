/*
 * Runs the working tree watcher against real folders and checks what reaches its two outlets. One
 * is the debounced "files-changed" event sent through the app handle; the other is the change log,
 * which collects paths relative to the root and is emptied by take(). Paths under the root's .git
 * are kept out of both. The event tests depend on timing, so they wait for a count and then leave
 * a quiet period in which a stray event would show. The last test calls the batch handler
 * directly, with no watcher running.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "commands/watcher/working_tree_watcher.hpp"
#include "git/status/change_log.hpp"
#include "host_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/log.hpp"

namespace vantrel::commands {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vantrel::test::TempDir;
using vantrel::test::write_file;

// The watcher is declared last and so destroyed first, while the event log and handle it reports
// to still exist. The emit callback captures this, so the object must not be moved. The starting
// folders are made before the watcher, which keeps their creation out of the events.
struct WatchedFolder {
  TempDir folder;
  test::EventLog events;
  AppHandle app;
  std::unique_ptr<WorkingTreeWatcher> watcher;

  WatchedFolder() {
    fs::create_directories(folder / ".git" / "objects");
    fs::create_directories(folder / "src" / "deep");
    app.emit = [this](const std::string& e, const std::string& p) { events.add(e, p); };
    auto started = start_watcher(folder.path().string(), app);
    if (!started) throw std::runtime_error(started.error());
    watcher = std::move(*started);
  }
  // True when no event arrives within `quiet`.
  bool stays_quiet(std::chrono::milliseconds quiet = 900ms) {
    // The total must also be zero, so an event that came before the call makes this false even if
    // the window itself is quiet.
    return events.wait_for(events.count() + 1, quiet) == events.count() && events.count() == 0;
  }
};

TEST(Watcher, OneWriteGivesOneEventAfterTheDebounce) {
  WatchedFolder w;
  const auto start = std::chrono::steady_clock::now();
  write_file(w.folder / "src" / "deep" / "a.txt", "one\n");
  ASSERT_EQ(w.events.wait_for(1, 3s), 1u);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the event was held back for the debounce and not sent on the first
  // notice.
  EXPECT_GE(waited, 380ms);
  EXPECT_EQ(w.events.all(), std::vector<std::string>{"files-changed:null"});
  std::this_thread::sleep_for(600ms);  // nothing else follows
  EXPECT_EQ(w.events.count(), 1u);
}

TEST(Watcher, SeveralFilesWrittenTogetherGiveOneEvent) {
  WatchedFolder w;
  for (int i = 0; i < 10; ++i) write_file(w.folder / ("f" + std::to_string(i)), "x");
  ASSERT_EQ(w.events.wait_for(1, 3s), 1u);
  // A second event for the same ten writes would show up in this pause.
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(w.events.count(), 1u);
}

TEST(Watcher, ChangesUnderGitGiveNoEventButGitignoreDoes) {
  WatchedFolder w;
  // Writes to files and a new folder below .git must all stay silent; .gitignore shares the prefix
  // but is an ordinary file of the tree, so it does count.
  write_file(w.folder / ".git" / "index", "x");
  write_file(w.folder / ".git" / "objects" / "ab", "x");
  fs::create_directories(w.folder / ".git" / "refs" / "heads");
  EXPECT_TRUE(w.stays_quiet());
  write_file(w.folder / ".gitignore", "build/\n");
  EXPECT_EQ(w.events.wait_for(1, 3s), 1u);
}

TEST(Watcher, FoldersThatAppearOrMoveInAreWatched) {
  WatchedFolder w;
  // Waits for at least one more event, then lets the rest of its burst arrive.
  auto another_event = [&] {
    // The count is read after the change was made. That is early enough because the debounce holds
    // the event back.
    const auto before = w.events.count();
    const bool arrived = w.events.wait_for(before + 1, 3s) > before;
    std::this_thread::sleep_for(600ms);
    return arrived;
  };
  fs::create_directories(w.folder / "new" / "inner");
  ASSERT_TRUE(another_event());
  // The file lands in a folder that did not exist when the watcher started, so an event here
  // proves that the nested new folder got a watch too.
  write_file(w.folder / "new" / "inner" / "late.txt", "x");
  ASSERT_TRUE(another_event());

  TempDir outside;
  write_file(outside / "moved" / "sub" / "f.txt", "x");
  // The filled tree arrives in one rename, for which inotify reports only the top folder. The
  // write to sub/f.txt below is noticed only if the watcher went through the moved tree itself.
  fs::rename(outside / "moved", w.folder / "moved");
  ASSERT_TRUE(another_event());
  write_file(w.folder / "moved" / "sub" / "f.txt", "changed");
  EXPECT_TRUE(another_event());
}

TEST(Watcher, NothingIsEmittedAfterAStop) {
  WatchedFolder w;
  write_file(w.folder / "a.txt", "x");
  // Long enough for the write to be noticed, yet well short of the debounce, so an event is still
  // pending when the watcher is stopped.
  std::this_thread::sleep_for(100ms);
  w.watcher.reset();  // stops inside the debounce window
  write_file(w.folder / "b.txt", "x");
  EXPECT_TRUE(w.stays_quiet());
}

TEST(Watcher, EveryFolderOfAWideDeepTreeIsWatchedFromTheStart) {
  TempDir folder;
  TempDir outside;
  fs::create_directories(folder / ".git" / "objects");
  std::vector<std::string> deepest;
  // Builds 60 branches four folders deep; for i = 10 the path is d10/a/b3/c, since 10 % 7 is 3.
  for (int i = 0; i < 60; ++i) {
    deepest.push_back("d" + std::to_string(i) + "/a/b" + std::to_string(i % 7) + "/c");
    fs::create_directories(folder / deepest.back());
    write_file(folder / ("d" + std::to_string(i)) / "file", "x");
  }
  fs::create_directories(outside / "elsewhere");
  // The link leads out of the tree. A file written in its target must not turn up among the
  // changes, so links are not followed.
  fs::create_directory_symlink(outside / "elsewhere", folder / "link");
  AppHandle app;
  auto watcher = start_watcher(folder.path().string(), app);
  ASSERT_TRUE(watcher) << watcher.error();
  auto changes = std::make_shared<git::ChangeLog>(folder.path());
  (*watcher)->track_changes(changes);
  changes->take();  // the start: everything counts as changed

  for (const auto& path : deepest) write_file(folder / path / "new", "n");
  write_file(outside / "elsewhere" / "through-the-link", "n");
  write_file(folder / ".git" / "objects" / "ab", "x");
  // Taking the changes delivers what inotify holds: no wait is needed.
  const auto noted = changes->take();
  ASSERT_FALSE(noted.everything);
  std::set<std::string> written;
  // Expects exactly the 60 new files, relative to the root. The file behind the link and the one
  // under .git would make the sets differ.
  for (const auto& path : deepest) written.insert(path + "/new");
  EXPECT_EQ(noted.paths, written);
}

// The watched folder itself goes, with or without a notice from the system: until it is
// watched afresh everything counts as changed, and from then on the new folder's own changes
// are told path by path while the old folder's are not told at all.
TEST(Watcher, AFolderReplacedUnderTheWatchIsWatchedAfresh) {
  struct Case {
    const char* name;
    // Puts another folder at base/p/repo; answers where the old one went (empty: gone).
    std::function<fs::path(const fs::path& base)> replace;
  };
  const auto copy_tree = [](const fs::path& from, const fs::path& to) {
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  };
  const Case cases[] = {
      {"moved away and a copy put back",
       [&](const fs::path& base) {
         // inotify watches belong to the inode, not the name, so the old watches move along to
         // p/away while the copy at p/repo starts without any.
         fs::rename(base / "p/repo", base / "p/away");
         copy_tree(base / "p/away", base / "p/repo");
         return base / "p/away";
       }},
      {"deleted and made again",
       [](const fs::path& base) {
         fs::remove_all(base / "p/repo");
         fs::create_directories(base / "p/repo/sub/deep");
         return fs::path();
       }},
      {"its parent moved away and a copy put back (no notice for the folder itself)",
       [&](const fs::path& base) {
         fs::rename(base / "p", base / "q");
         copy_tree(base / "q", base / "p");
         return base / "q/repo";
       }},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    TempDir base;
    const fs::path root = base / "p/repo";
    fs::create_directories(root / ".git");
    fs::create_directories(root / "sub/deep");
    AppHandle app;
    auto watcher = start_watcher(root.string(), app);
    ASSERT_TRUE(watcher) << watcher.error();
    auto changes = std::make_shared<git::ChangeLog>(root);
    (*watcher)->track_changes(changes);
    changes->take();  // the start: everything counts as changed
    write_file(root / "sub/deep/before", "b");
    // Confirms that changes are told path by path before the folder is replaced, so the later
    // "everything" can be put down to the replacement.
    ASSERT_EQ(changes->take().paths, std::set<std::string>{"sub/deep/before"});

    const fs::path old_place = each.replace(base.path());
    write_file(root / "sub/deep/d.txt", "edited");
    // The edit falls in the time when the new folder was not yet watched, so its path cannot be
    // relied on and the whole tree counts as changed. This take also leaves the new folder
    // watched, which the next edit depends on.
    EXPECT_TRUE(changes->take().everything);
    write_file(root / "sub/deep/d.txt", "edited again");
    // Written where the old folder now lies; a leftover watch there would add sub/deep/old.txt to
    // the set.
    if (!old_place.empty()) write_file(old_place / "sub/deep/old.txt", "not ours");
    const auto after = changes->take();
    EXPECT_FALSE(after.everything);
    EXPECT_EQ(after.paths, std::set<std::string>{"sub/deep/d.txt"});
  }
}

TEST(Watcher, AFolderThatCannotBeWatchedFailsToStart) {
  TempDir folder;
  std::filesystem::create_directories(folder / "sub" / "deeper");
  AppHandle app;
  // Past a NUL the system reads the folder's own name: listed again at every level.
  const std::string cut = folder.path().string() + std::string("\0", 1) + "x";
  for (const std::string& path : {(folder / "missing").string(), cut}) {
    auto watcher = start_watcher(path, app);
    ASSERT_FALSE(watcher);
    // rfind with position 0 tests for the prefix only, leaving the system's own wording after it
    // open.
    EXPECT_EQ(watcher.error().rfind("Failed to watch directory: ", 0), 0u) << watcher.error();
  }
}

TEST(WatchEvents, ABatchEmitsOnceWhenAnyPathLiesOutsideGit) {
  std::ostringstream captured;
  log::install_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(captured)});
  test::EventLog events;
  AppHandle app;
  app.emit = [&](const std::string& e, const std::string& p) { events.add(e, p); };
  // The doubled slash is deliberate: the batches below spell the root differently, and the match
  // with .git must not depend on that.
  const fs::path git_dir = fs::path("/work/repo//") / ".git";

  WatchBatch mostly_git;
  // Eleven paths inside .git and one outside give a single event, while the log line counts the
  // whole batch of 12.
  for (int i = 0; i < 11; ++i) mostly_git.push_back("/work/repo/.git/objects/" + std::to_string(i));
  mostly_git.push_back("/work/repo/src/main.cpp");
  on_watch_events(mostly_git, git_dir, app);
  EXPECT_EQ(events.count(), 1u);
  EXPECT_NE(captured.str().find("file watcher: emitting files-changed (12 events)"),
            std::string::npos)
      << captured.str();

  // Only the root's own .git is ignored, and only as a whole name: .gitignore, .github and a
  // nested sub/.git each give an event. An empty batch gives none.
  struct Case {
    WatchBatch batch;
    std::size_t events;
  } cases[] = {
      {{"/work/repo/.git", "/work/repo//.git/HEAD", "/work/repo/./.git/refs/x"}, 0},
      {{"/work/repo/.gitignore"}, 1},
      {{"/work/repo/.github/workflows/ci.yml"}, 1},
      {{"/work/repo/sub/.git/HEAD"}, 1},
      {{}, 0},
  };
  for (const auto& c : cases) {
    const auto before = events.count();
    on_watch_events(c.batch, git_dir, app);
    EXPECT_EQ(events.count() - before, c.events) << (c.batch.empty() ? "" : c.batch[0].string());
  }

  on_watch_events(WatchError{"Generic(\"queue overflow\")", {"/work/repo/a"}}, git_dir, app);
  log::install_sinks({});
  // One event from the mixed batch and three from the cases make 4, so the watch error was logged
  // without emitting anything.
  EXPECT_EQ(events.count(), 4u);
  EXPECT_NE(captured.str().find(
                "[WARN] file watcher error: Error { kind: Generic(\"queue overflow\"), paths: "
                "[\"/work/repo/a\"] }"),
            std::string::npos)
      << captured.str();
}

}  // namespace
}  // namespace vantrel::commands
