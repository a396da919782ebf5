// The one stamp every kept answer checks its files with: what it tells apart, and the racy
// rule (a file changed close to its stamp is compared by what it holds).
#include "util/file_stamp.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kLongAgo = std::numeric_limits<std::int64_t>::min();  // always racy
constexpr std::int64_t kFarAhead = std::numeric_limits<std::int64_t>::max();  // never racy

TEST(FileStamp, TellsWhereTheFileLivesItsSizeAndItsTimes) {
  test::TempDir dir;
  const fs::path file = dir / "config";
  EXPECT_EQ(file_stamp(file), FileStamp{});
  EXPECT_FALSE(file_stamp(file).exists);

  test::write_file(file, "one\n");
  const FileStamp first = file_stamp(file);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first.device, static_cast<std::uint64_t>(info.st_dev));
  EXPECT_EQ(first.inode, static_cast<std::uint64_t>(info.st_ino));
  EXPECT_EQ(first.size, 4u);
  EXPECT_EQ(file_stamp(file), first);
  EXPECT_EQ(file_stamp(file).text(), first.text());

  // Replaced by a file of the same size (as git writes: a new file renamed over the old one).
  test::write_file(dir / "config.lock", "two\n");
  fs::rename(dir / "config.lock", file);
  EXPECT_NE(file_stamp(file), first);
  EXPECT_NE(file_stamp(file).text(), first.text());
  EXPECT_TRUE(first.changed_since(first.mtime_ns));
  EXPECT_FALSE(first.changed_since(std::max(first.mtime_ns, first.ctime_ns) + 1));
  EXPECT_FALSE(FileStamp{}.changed_since(kLongAgo));
}

TEST(StampedFile, ARacyFileIsComparedByWhatItHolds) {
  test::TempDir dir;
  const fs::path file = dir / "config";
  test::write_file(file, "[core]\n\tfilemode = false\n");

  const StampedFile settled = stamp_file(file, kFarAhead);
  EXPECT_FALSE(settled.racy);
  EXPECT_FALSE(settled.content.has_value());
  EXPECT_TRUE(still_as_read(file, settled));

  const StampedFile racy = stamp_file(file, kLongAgo);
  ASSERT_TRUE(racy.racy);
  EXPECT_EQ(racy.content, "[core]\n\tfilemode = false\n");
  EXPECT_TRUE(still_as_read(file, racy));
  EXPECT_EQ(stamp_file(file, kLongAgo), racy);

  // A second write within the clock's tick leaves the stamp as it was: only the content tells.
  StampedFile before_the_write = racy;
  before_the_write.content = "[core]\n\tfilemode = true\n";
  EXPECT_FALSE(still_as_read(file, before_the_write));
  EXPECT_NE(stamp_file(file, kLongAgo), before_the_write);
  EXPECT_NE(stamp_file(file, kLongAgo).text(), before_the_write.text());

  // A reading after the margin has passed still compares by content where the earlier was
  // racy with the same stamp; without that earlier reading it is settled.
  const StampedFile later = stamp_file(file, kFarAhead, RacyContent::whole, &before_the_write);
  EXPECT_TRUE(later.racy);
  EXPECT_NE(later, before_the_write);
  EXPECT_EQ(stamp_file(file, kFarAhead, RacyContent::whole, &racy), racy);
  EXPECT_EQ(stamp_file(file, kFarAhead, RacyContent::whole, &settled), settled);
}

TEST(StampedFile, ContentThatCannotBeKeptNeverComparesEqual) {
  test::TempDir dir;
  const struct {
    const char* what;
    std::string content;  // nothing written when empty and `folder`
    bool folder;
    RacyContent kept;
    bool kept_any;
  } cases[] = {
      {"a checksum at the end", std::string(12, 'x') + std::string(20, '\x01'), false,
       RacyContent::trailing_checksum, true},
      {"a checksum of zeros (written without one)", std::string(12, 'x') + std::string(20, '\0'),
       false, RacyContent::trailing_checksum, false},
      {"shorter than a checksum", "short", false, RacyContent::trailing_checksum, false},
      {"a folder", "", true, RacyContent::whole, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = dir / ("f" + std::to_string(n++));
    if (c.folder) {
      fs::create_directory(file);
    } else {
      test::write_file(file, c.content);
    }
    const StampedFile racy = stamp_file(file, kLongAgo, c.kept);
    ASSERT_TRUE(racy.racy);
    EXPECT_EQ(racy.content.has_value(), c.kept_any);
    EXPECT_EQ(racy == stamp_file(file, kLongAgo, c.kept), c.kept_any);
    EXPECT_EQ(still_as_read(file, racy, c.kept), c.kept_any);
    if (c.kept_any) {
      EXPECT_EQ(racy.content, c.content.substr(c.content.size() - 20));
    }
  }
}

}  // namespace
}  // namespace vantrel
