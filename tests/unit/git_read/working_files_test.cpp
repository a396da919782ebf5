/*
 * Reads paths from one prepared directory and expects either exact content or an exact error text
 * for each. A second directory stands for everything outside the working tree, reached through
 * links. The sizes are checked on the same tree afterwards, and they treat a link differently from
 * a read.
 */
#include "git/working_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

TEST(ReadWorkingFile, ReadsWhatGitWouldRecordAndNothingBeyondALink) {
  test::TempDir outside;
  test::write_file(outside / "secret.txt", "outside\n");
  test::TempDir work;
  test::write_file(work / "plain.txt", "plain\n");
  test::write_file(work / "dir/inner.txt", "inner\n");
  // Git records a link as the text of its target, so reading "link" must give the target's path
  // and not "outside\n".
  fs::create_symlink(outside / "secret.txt", work / "link");
  fs::create_symlink(outside.path(), work / "ld");
  // This link stays inside the tree, yet paths through it are refused as well: a link on the way
  // is enough, wherever it leads.
  fs::create_symlink("dir", work / "inner-ld");
  // A plain blocking open of a FIFO without a writer would wait forever, so the reader must refuse
  // it without hanging.
  ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
  // Sparse: one byte over the bound costs no disk.
  test::write_file(work / "big.bin", "");
  ASSERT_EQ(::truncate((work / "big.bin").c_str(), kMaxWorkingFileBytes + 1), 0);

  struct Case {
    std::string path;
    std::string content;  // when `error` is empty
    std::string error;
  } cases[] = {
      {"plain.txt", "plain\n", ""},
      {"dir/inner.txt", "inner\n", ""},
      {"./dir//inner.txt", "inner\n", ""},
      {"link", (outside / "secret.txt").string(), ""},
      {"ld/secret.txt", "", "Invalid path 'ld/secret.txt': it is beyond a symbolic link"},
      {"ld/./secret.txt", "", "Invalid path 'ld/./secret.txt': it is beyond a symbolic link"},
      {"inner-ld/inner.txt", "", "Invalid path 'inner-ld/inner.txt': it is beyond a symbolic link"},
      {"ld/", "", "Invalid path 'ld/': it is beyond a symbolic link"},
      {"../x", "", "Invalid path '../x': '..' components are not allowed"},
      {"dir", "", "Is a directory (os error 21)"},
      {"fifo", "", "not a regular file"},
      {"missing.txt", "", "No such file or directory (os error 2)"},
      {"plain.txt/x", "", "Not a directory (os error 20)"},
      {"big.bin", "", "file is larger than 104857600 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto read = read_working_file(work.path(), c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, c.content);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    }
  }
  // "plain\n" is six bytes. A link has no size here, although reading the link itself succeeds.
  EXPECT_EQ(working_file_size(work.path(), "plain.txt"), 6u);
  EXPECT_EQ(working_file_size(work.path(), "link"), std::nullopt);
  EXPECT_EQ(working_file_size(work.path(), "ld/secret.txt"), std::nullopt);
}

}  // namespace
}  // namespace vantrel::git
