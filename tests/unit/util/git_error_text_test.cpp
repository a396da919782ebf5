#include <git2.h>
#include <gtest/gtest.h>

#include "git/lg2/library.hpp"
#include "util/git_error_text.hpp"
#include "util/io_error_text.hpp"
#include "util/lock_file_text.hpp"

namespace vantrel {
namespace {

TEST(GitErrorText, AppendsNamedClassAndCode) {
  const struct {
    int klass;
    int code;
    std::string expected;
  } cases[] = {
      {0, -1, "msg"},
      {3, -1, "msg; class=Invalid (3)"},
      {0, -3, "msg; code=NotFound (-3)"},
      {4, -3, "msg; class=Reference (4); code=NotFound (-3)"},
      {34, -37, "msg; class=Http (34); code=Timeout (-37)"},
      {1, -33, "msg; class=NoMemory (1); code=HashsumMismatch (-33)"},
      {35, -30, "msg"},  // unlisted class, unnamed code
      {-2, -31, "msg"},
      {12, -32, "msg; class=Net (12)"},
      {0, -24, "msg; code=MergeConflict (-24)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_git_error("msg", c.klass, c.code), c.expected) << c.klass << "/" << c.code;
  }
  // A system failure without a system text: no colon left hanging.
  EXPECT_EQ(format_git_error("error reading file for hashing: ", 2, -1),
            "error reading file for hashing; class=Os (2)");
  EXPECT_EQ(format_git_error("failed: Permission denied", 2, -1),
            "failed: Permission denied; class=Os (2)");
}

TEST(GitErrorText, ReadsAndClearsTheThreadsLastError) {
  lg2::ensure_initialized();
  git_repository* repo = nullptr;
  const int code = git_repository_open(&repo, "/nonexistent/vantrel/path");
  ASSERT_LT(code, 0);
  const std::string text = git_error_text(code);
  EXPECT_NE(text.find("; code=NotFound (-3)"), std::string::npos) << text;
  EXPECT_NE(text.find("; class="), std::string::npos) << text;
  // Nothing recorded now: the fixed text stands in.
  EXPECT_EQ(git_error_text(-1), kNoGitErrorMessage);
}

// libgit2's texts for a lock file that is already there become one text that names the file
// and says when it may be removed; other messages are left to the caller.
TEST(LockFileText, LibgitLockMessagesNameTheFile) {
  const struct {
    const char* message;
    const char* file;  // nullptr: not a lock message
  } cases[] = {
      {"failed to lock file '/r/.git/refs/heads/main.lock' for writing: ",
       "/r/.git/refs/heads/main.lock"},
      {"failed to lock file '/r/.git/config.lock' for writing: File exists", "/r/.git/config.lock"},
      {"the index is locked; this might be due to a concurrent or crashed process",
       ".git/index.lock"},
      {"failed to lock file without a closing quote", nullptr},
      {"1 conflict prevents checkout", nullptr},
  };
  for (const auto& c : cases) {
    const std::string text = lock_message_as_text(c.message);
    if (c.file == nullptr) {
      EXPECT_EQ(text, "") << c.message;
      continue;
    }
    EXPECT_EQ(text, existing_lock_file_text(c.file)) << c.message;
    EXPECT_TRUE(text.starts_with("the lock file '" + std::string(c.file) + "' exists")) << text;
  }
}

TEST(IoErrorText, NamesTheSystemMessageAndCode) {
  EXPECT_EQ(io_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vantrel
