#include <gtest/gtest.h>

#include <filesystem>

#include "git/status.hpp"
#include "git/status_cache.hpp"
#include "read_helpers.hpp"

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

TEST_F(StatusCacheTest, WithoutAWatcherEveryScanIsFull) {
  changes_->detach();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(text(cached_rows()), text(full_rows(repo_)));
    EXPECT_EQ(cache_.last_way(), "whole");
  }
}

}  // namespace
}  // namespace vantrel
