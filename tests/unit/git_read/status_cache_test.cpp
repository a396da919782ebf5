#include <fcntl.h>
#include <git2/sys/alloc.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "git/status/status.hpp"
#include "git/status/status_cache.hpp"
#include "read_helpers.hpp"
#include "support/heap_in_use.hpp"

namespace vantrel {
namespace {

using test::TestRepo;

// The rows of a status read afresh, without any cache.
std::vector<git::FileChange> full_rows(const TestRepo& repo) {
  auto handle = test::open_fixture(repo.path());
  auto status = git::get_status(handle.get());
  EXPECT_TRUE(status.has_value());
  return status ? status->files : std::vector<git::FileChange>{};
}

std::string text(const std::vector<git::FileChange>& rows) {
  std::string all;
  for (const auto& row : rows) all += row.path + " " + row.status + (row.staged ? " staged\n" : "\n");
  return all;
}

class StatusCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolate_environment();
    // Names whose order is easy to get wrong: '-' and '.' sort before '/', capitals before
    // small letters, and a folder name that is the start of another.
    for (const char* file : {"a-b/x", "a/b", "a.b", "ab/c", "A/x", "dir with space/f", "d/e/f",
                             "d/e2", "top.txt", "z/deep/er/file"}) {
      repo_.write(file, "one\n");
    }
    repo_.commit_all("first");
    repo_.write("a/b", "changed\n");
    repo_.write("d/new/untracked", "u\n");
    handle_ = test::open_fixture(repo_.path());
    changes_->attach([] {});
  }

  std::vector<git::FileChange> cached_rows() {
    auto rows = cache_.rows(handle_.get());
    EXPECT_TRUE(rows.has_value()) << rows.error();
    return rows.value_or(std::vector<git::FileChange>{});
  }

  void changed(const std::string& relative) { changes_->note_change(repo_.path() / relative); }

  TestRepo repo_;
  lg2::Repository handle_;
  std::shared_ptr<git::ChangeLog> changes_ = std::make_shared<git::ChangeLog>(repo_.path());
  git::StatusCache cache_{changes_};
};

TEST_F(StatusCacheTest, RescanningChangedFoldersGivesWhatAFullScanGives) {
  ASSERT_EQ(text(cached_rows()), text(full_rows(repo_)));
  EXPECT_EQ(cache_.last_way(), "whole");

  struct Step {
    std::string name;
    std::function<void()> change;
    std::vector<std::string> noted;  // paths the watcher reports
  } steps[] = {
      {"a file changed back and another changed",
       [&] { repo_.write("a/b", "one\n"); repo_.write("a-b/x", "two\n"); }, {"a/b", "a-b/x"}},
      {"untracked files in a new folder deep down",
       [&] { repo_.write("z/deep/new/one", "1"); repo_.write("z/deep/new/two", "2"); },
       {"z/deep/new"}},
      {"a tracked file removed", [&] { repo_.remove("A/x"); }, {"A/x"}},
      {"a folder's whole untracked subtree removed",
       [&] { std::filesystem::remove_all(repo_.path() / "d/new"); }, {"d/new"}},
      {"changes in a folder and in one below it",
       [&] { repo_.write("d/e/f", "3"); repo_.write("d/e2", "4"); }, {"d/e/f", "d/e2"}},
      {"a name with a space", [&] { repo_.write("dir with space/g", "g"); }, {"dir with space/g"}},
      {"a change at the top folder", [&] { repo_.write("top.txt", "x"); }, {"top.txt"}},
      {"a new folder at the top, noted with what it holds",
       [&] { repo_.write("new top/f", "1"); }, {"new top", "new top/f"}},
      {"a tracked folder moved away whole", [&] {
         std::filesystem::rename(repo_.path() / "z", repo_.path() / ".git" / "moved-z");
       }, {"z"}},
      {"an ignore file below the top",
       [&] { repo_.write("d/.gitignore", "e2\n"); }, {"d/.gitignore"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    for (const auto& path : step.noted) changed(path);
    EXPECT_EQ(text(cached_rows()), text(full_rows(repo_)));
    EXPECT_EQ(cache_.last_way(), "narrowed");
  }
  // Nothing noted: the last answer stands.
  EXPECT_EQ(text(cached_rows()), text(full_rows(repo_)));
  EXPECT_EQ(cache_.last_way(), "kept");
}

TEST_F(StatusCacheTest, WhatAWatcherCannotSeeMakesTheNextScanAFullOne) {
  struct Step {
    std::string name;
    std::function<void()> change;
  } steps[] = {
      {"a file staged (the index changed)", [&] { repo_.git({"add", "a/b"}); }},
      {"a commit (HEAD moved)", [&] { repo_.git({"commit", "-q", "-m", "second"}); }},
      {"an ignore file at the top folder",
       [&] { repo_.write(".gitignore", "*.b\n"); changed(".gitignore"); }},
      {"the exclude file changed",
       [&] { repo_.write(".git/info/exclude", "*.b\n"); }},
      {"the watcher lost changes", [&] { changes_->note_lost(); }},
  };
  ASSERT_EQ(text(cached_rows()), text(full_rows(repo_)));
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(text(cached_rows()), text(full_rows(repo_)));
    EXPECT_EQ(cache_.last_way(), "whole");
  }
  // After a lost change the watcher is not trusted again.
  changed("a/b");
  cached_rows();
  EXPECT_EQ(cache_.last_way(), "whole");
}

// A tracked repository that the first status knew unmodified without asking libgit2 (never
// checked out) is still watched through its state: checked out later, where no watcher of
// the outer tree sees it, it is rescanned; left as it was, the answer is kept.
TEST(StatusCacheRepositories, ARepositoryCheckedOutAfterTheFirstStatusIsRescanned) {
  test::isolate_environment();
  TestRepo repo;
  for (int i = 0; i < 1100; ++i) repo.write("fill" + std::to_string(i % 4) + "/" + std::to_string(i), "x\n");
  repo.write("mod/f", "1\n");
  test::run_git(repo.path() / "mod", {"init", "-q"});
  test::run_git(repo.path() / "mod", {"add", "f"});
  test::run_git(repo.path() / "mod", {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "1"});
  repo.write(".gitmodules", "[submodule \"mod\"]\n\tpath = mod\n\turl = ./mod\n");
  repo.commit_all("first");
  std::filesystem::rename(repo.path() / "mod/.git", repo.path() / ".git/mod-repository");
  auto handle = test::open_fixture(repo.path());
  auto changes = std::make_shared<git::ChangeLog>(repo.path());
  changes->attach([] {});
  git::StatusCache cache(changes);
  auto rows = [&] {
    auto answer = cache.rows(handle.get());
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return text(answer.value_or(std::vector<git::FileChange>{}));
  };
  EXPECT_EQ(rows(), "");
  EXPECT_EQ(cache.last_way(), "candidates");
  EXPECT_EQ(rows(), "");
  EXPECT_EQ(cache.last_way(), "kept");
  // Checked out again, then moved on to another commit.
  std::filesystem::rename(repo.path() / ".git/mod-repository", repo.path() / "mod/.git");
  test::run_git(repo.path() / "mod",
                {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "2", "--allow-empty"});
  EXPECT_EQ(rows(), "mod modified\n");
  EXPECT_EQ(cache.last_way(), "narrowed");
  EXPECT_EQ(rows(), text(full_rows(repo)));
}

TEST_F(StatusCacheTest, WithoutAWatcherEveryScanIsFull) {
  changes_->detach();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(text(cached_rows()), text(full_rows(repo_)));
    EXPECT_EQ(cache_.last_way(), "whole");
  }
}

// Counts the bytes libgit2 holds while it is installed as libgit2's allocator, and their peak.
class Libgit2Bytes {
 public:
  Libgit2Bytes() {
    git_allocator counting{};
    counting.gmalloc = [](size_t n, const char*, int) { return counted(std::malloc(n)); };
    counting.gcalloc = [](size_t count, size_t size, const char*, int) {
      return counted(std::calloc(count, size));
    };
    counting.gstrdup = [](const char* text, const char*, int) {
      return static_cast<char*>(counted(::strdup(text)));
    };
    counting.gstrndup = [](const char* text, size_t n, const char*, int) {
      return static_cast<char*>(counted(::strndup(text, n)));
    };
    counting.gsubstrdup = [](const char* text, size_t n, const char*, int) {
      auto* copy = static_cast<char*>(std::malloc(n + 1));
      if (copy != nullptr) {
        std::memcpy(copy, text, n);
        copy[n] = '\0';
      }
      return static_cast<char*>(counted(copy));
    };
    counting.grealloc = [](void* old, size_t n, const char*, int) { return resized(old, n); };
    counting.greallocarray = [](void* old, size_t count, size_t size, const char*, int) {
      size_t n = 0;
      return __builtin_mul_overflow(count, size, &n) ? nullptr : resized(old, n);
    };
    counting.gmallocarray = [](size_t count, size_t size, const char*, int) {
      size_t n = 0;
      return __builtin_mul_overflow(count, size, &n) ? nullptr : counted(std::malloc(n));
    };
    counting.gfree = [](void* block) {
      if (block != nullptr) held_ -= static_cast<long long>(::malloc_usable_size(block));
      std::free(block);
    };
    held_ = 0;
    peak_ = 0;
    EXPECT_EQ(git_libgit2_opts(GIT_OPT_SET_ALLOCATOR, &counting), 0);
  }
  ~Libgit2Bytes() { git_libgit2_opts(GIT_OPT_SET_ALLOCATOR, nullptr); }
  // The most held at once since installed; blocks from before that are freed meanwhile count
  // as less held.
  long long peak() const { return peak_; }

 private:
  static void* counted(void* block) {
    if (block != nullptr) {
      held_ += static_cast<long long>(::malloc_usable_size(block));
      peak_ = std::max(peak_.load(), held_.load());
    }
    return block;
  }
  static void* resized(void* old, size_t n) {
    const auto before = old != nullptr ? static_cast<long long>(::malloc_usable_size(old)) : 0;
    void* block = std::realloc(old, n);
    if (block == nullptr) return nullptr;
    held_ -= before;
    return counted(block);
  }
  static inline std::atomic<long long> held_{0};
  static inline std::atomic<long long> peak_{0};
};

// The first status of a large tree (the open's) compares every tracked file with its index
// entry, yet neither libgit2 nor the cache holds every entry in libgit2's form meanwhile, and
// nothing per tracked file stays on the heap afterwards.
TEST(StatusCacheMemory, TheFirstStatusOfALargeTreeHoldsNoEntryOfEveryFile) {
  test::isolate_environment();
  TestRepo repo;
  constexpr int kFolders = 300;
  constexpr int kFiles = 100;
  constexpr std::size_t kTracked = std::size_t{kFolders} * kFiles;
  // Written an hour back, so that the index written next vouches for every file's stat data.
  timespec past[2];
  ::clock_gettime(CLOCK_REALTIME, &past[0]);
  past[0].tv_sec -= 3600;
  past[1] = past[0];
  for (int folder = 0; folder < kFolders; ++folder) {
    const auto dir = repo.path() / ("d" + std::to_string(folder));
    std::filesystem::create_directories(dir);
    for (int file = 0; file < kFiles; ++file) {
      const auto path = dir / ("f" + std::to_string(file));
      std::ofstream(path) << "x\n";
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
    }
  }
  repo.commit_all("many");
  repo.write("d7/f7", "changed\n");
  repo.write("d7/new", "u\n");

  auto handle = test::open_fixture(repo.path());
  auto changes = std::make_shared<git::ChangeLog>(repo.path());
  changes->attach([] {});
  git::StatusCache cache(changes);
  const std::size_t before = test::heap_in_use();
  Result<std::vector<git::FileChange>> rows;
  long long libgit2_peak = 0;
  {
    Libgit2Bytes counting;
    rows = cache.rows(handle.get());
    libgit2_peak = counting.peak();
  }
  const std::size_t after = test::heap_in_use();
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(text(*rows), "d7/f7 modified\nd7/new untracked\n");
  EXPECT_EQ(cache.last_way(), "candidates");
  // libgit2's index keeps over a hundred bytes per entry.
  EXPECT_LT(libgit2_peak, static_cast<long long>(kTracked * 24)) << "libgit2 held that many bytes";
  const std::size_t kept = after > before ? after - before : 0;
  EXPECT_LT(kept, kTracked * 8) << kept << " bytes kept";
}

}  // namespace
}  // namespace vantrel
