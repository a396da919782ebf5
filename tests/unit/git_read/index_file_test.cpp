/*
 * Tests for the program's own reading of Git index files: whether an index records a given tree,
 * and what its entries hold. Entries are read in three ways, through libgit2, through
 * read_index_file() and through a mapped file, and each way is printed in the same text form so
 * that plain string comparison finds a difference. The git command builds the indexes in several
 * format versions, while damaged ones are cut from a good file and one is assembled by hand. What
 * cannot be read or settled must come out as "no" or as no result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "git/store/index_file.hpp"
#include "util/big_endian.hpp"
#include "read_helpers.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::TestRepo;

// Lets git resolve the revision to a hex id and parses that, so the expected tree id does not come
// from the code under test.
git_oid id_of(const TestRepo& repo, const std::string& rev) {
  git_oid id;
  EXPECT_EQ(git_oid_fromstr(&id, repo.rev(rev).c_str()), 0);
  return id;
}

bool records_head_tree(const TestRepo& repo) {
  return git::index_records_tree(repo.path() / ".git/index", id_of(repo, "HEAD^{tree}"));
}

// Each test starts with two commits that differ just in "top". The names a/b and a-b are a sorting
// trap: "-" sorts before "/", so a-b precedes a/b in the index, although the bare folder name "a"
// would come before "a-b".
class IndexFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolate_environment();
    for (const char* file : {"a/b", "a-b", "top", "deep/er/file"}) repo_.write(file, "one\n");
    repo_.commit_all("first");
    repo_.write("top", "two\n");
    repo_.commit_all("second");
  }
  TestRepo repo_;
};

TEST_F(IndexFileTest, AFreshCommitsIndexRecordsItsTreeInEveryIndexForm) {
  EXPECT_TRUE(records_head_tree(repo_));
  // The tree of the commit before differs in one file, so the check must compare ids and not
  // merely find some recorded tree.
  EXPECT_FALSE(git::index_records_tree(repo_.path() / ".git/index", id_of(repo_, "HEAD~1^{tree}")));
  for (const char* version : {"2", "3", "4"}) {
    SCOPED_TRACE(std::string("index version ") + version);
    repo_.git({"update-index", "--index-version", version});
    EXPECT_TRUE(records_head_tree(repo_));
  }
  // A working file changed but not staged leaves the record as it is.
  repo_.write("a/b", "changed, not staged\n");
  EXPECT_TRUE(records_head_tree(repo_));
}

// Every entry as libgit2 reads it: path, stat data, the flags that matter.
std::string entries_by_libgit2(const fs::path& file) {
  // The wrapper owns the index, and the entry pointers below belong to it, so they are used before
  // it goes out of scope.
  lg2::Index index;
  EXPECT_EQ(git_index_open(lg2::out(index), file.c_str()), 0);
  std::string all;
  for (size_t i = 0; i < git_index_entrycount(index.get()); ++i) {
    const git_index_entry* e = git_index_get_byindex(index.get(), i);
    // The mask keeps the assume-unchanged bit and the merge stage. It drops the path length, which
    // shares the same 16 bits and says nothing that the path itself does not.
    all += std::string(e->path) + " " + std::to_string(e->ctime.seconds) + "." +
           std::to_string(e->ctime.nanoseconds) + " " + std::to_string(e->mtime.seconds) + "." +
           std::to_string(e->mtime.nanoseconds) + " " + std::to_string(e->dev) + " " +
           std::to_string(e->ino) + " " + std::to_string(e->mode) + " " + std::to_string(e->uid) +
           " " + std::to_string(e->gid) + " " + std::to_string(e->file_size) + " " +
           std::to_string(e->flags & (GIT_INDEX_ENTRY_VALID | GIT_INDEX_ENTRY_STAGEMASK)) + " " +
           std::to_string(e->flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS) + "\n";
  }
  return all;
}

// Prints the same fields in the same order as entries_by_libgit2(); a change to one of the
// printers has to be made in all three.
std::string entries_read(const fs::path& file) {
  auto index = git::read_index_file(file, true);
  if (!index) return "unreadable";
  std::string all;
  for (const auto& e : index->entries) {
    // Paths share one buffer, and an entry holds the offset of its own, so reading it with c_str()
    // relies on a NUL after each path. Seconds are cast to signed because libgit2 holds them so:
    // 0xffffffff has to print as -1 on both sides.
    all += std::string(index->paths.c_str() + e.path) + " " +
           std::to_string(static_cast<std::int32_t>(e.ctime_s)) + "." + std::to_string(e.ctime_ns) +
           " " + std::to_string(static_cast<std::int32_t>(e.mtime_s)) + "." +
           std::to_string(e.mtime_ns) + " " + std::to_string(e.dev) + " " +
           std::to_string(e.inode) + " " + std::to_string(e.mode) + " " + std::to_string(e.uid) +
           " " + std::to_string(e.gid) + " " + std::to_string(e.size) + " " +
           std::to_string(e.flags & (GIT_INDEX_ENTRY_VALID | GIT_INDEX_ENTRY_STAGEMASK)) + " " +
           std::to_string(e.flags_extended) + "\n";
  }
  return all;
}

// The same through the mapped file, each entry's stat data read where the walk says the entry
// lies; a path of a form that stores it whole must be the file's own bytes, ended by a NUL.
std::string entries_mapped(const fs::path& file) {
  using util::be16;
  using util::be32;
  auto mapping = git::IndexFileMapping::open(file);
  if (!mapping) return "unreadable";
  const auto* begin = reinterpret_cast<const char*>(mapping->data());
  const char* end = begin + mapping->size();
  // Version 4 stores a path as what differs from the one before it, so the full path has to be
  // built outside the mapping. The other versions store it whole.
  const bool in_place = mapping->version() != 4;
  std::string all;
  auto walked = git::walk_index_mapping(
      *mapping, [&](const git::IndexFileEntry&, std::string_view path, std::size_t at) {
        const unsigned char* e = mapping->data() + at;
        // The end must lie strictly before the end of the mapping, because the next line reads the
        // byte just after the path.
        const bool inside = path.data() >= begin && path.data() + path.size() < end;
        if (inside != in_place || (inside && path.data()[path.size()] != '\0')) {
          all += "(not where the form keeps it) ";
        }
        // An entry starts with ten 32-bit fields, bytes 0 to 39, then a 20-byte id up to byte 59,
        // and the flags at 60. The second flag word at 62 exists when bit 0x4000 is set; otherwise
        // the path begins there, so it must not be read as flags.
        const unsigned flags = be16(e + 60);
        all += std::string(path) + " " + std::to_string(static_cast<std::int32_t>(be32(e))) + "." +
               std::to_string(be32(e + 4)) + " " +
               std::to_string(static_cast<std::int32_t>(be32(e + 8))) + "." +
               std::to_string(be32(e + 12)) + " " + std::to_string(be32(e + 16)) + " " +
               std::to_string(be32(e + 20)) + " " + std::to_string(be32(e + 24)) + " " +
               std::to_string(be32(e + 28)) + " " + std::to_string(be32(e + 32)) + " " +
               std::to_string(be32(e + 36)) + " " +
               std::to_string(flags & (GIT_INDEX_ENTRY_VALID | GIT_INDEX_ENTRY_STAGEMASK)) + " " +
               std::to_string((flags & 0x4000) != 0 ? be16(e + 62) : 0) + "\n";
      });
  return walked ? all : "unreadable";
}

// Compares the three readings on entries with special marks, then on a merge in conflict. The
// literal with the accented letter is split because a hex escape would otherwise take the
// following "e" as one more digit.
TEST_F(IndexFileTest, EntriesReadAsLibgit2ReadsThemInEveryIndexForm) {
  // Paths that share long starts (what version 4 leaves out) and flags of every kind.
  for (const char* file : {"deep/er/file2", "deep/er/filf", "deep/est/x", "d\xc3\xa9" "ep/x", "e"}) {
    repo_.write(file, std::string(file) + "\n");
  }
  repo_.git({"add", "-A"});
  repo_.write("new", "n\n");
  // With -N the path is recorded without its content. This mark and skip-worktree are kept in the
  // extended flags, for which version 2 has no field.
  repo_.git({"add", "-N", "new"});
  repo_.git({"update-index", "--assume-unchanged", "top"});
  repo_.git({"update-index", "--skip-worktree", "a-b"});
  const fs::path index = repo_.path() / ".git/index";
  for (const char* version : {"3", "4", "2"}) {
    SCOPED_TRACE(std::string("index version ") + version);
    repo_.git({"update-index", "--index-version", version});
    const std::string expected = entries_by_libgit2(index);
    // Guards against all readings agreeing on an empty text.
    EXPECT_NE(expected.find("deep/er/filf"), std::string::npos);
    EXPECT_EQ(entries_read(index), expected);
    EXPECT_EQ(entries_mapped(index), expected);
    auto read = git::read_index_file(index, false);
    ASSERT_TRUE(read.has_value());
    // The marks set above are enough to stop the index from counting as plain, also when it is
    // read with false as the second argument.
    EXPECT_FALSE(read->plain);
  }

  // A conflicted path can appear several times, once per merge stage, so the stage bits in the
  // printed flags tell those entries apart.
  TestRepo conflicted;
  test::make_conflicted_merge(conflicted);
  EXPECT_EQ(entries_read(conflicted.path() / ".git/index"),
            entries_by_libgit2(conflicted.path() / ".git/index"));
  EXPECT_EQ(entries_mapped(conflicted.path() / ".git/index"),
            entries_by_libgit2(conflicted.path() / ".git/index"));
}

TEST_F(IndexFileTest, AnIndexSpanningManyReadWindowsReadsAsLibgit2ReadsIt) {
  // Paths of every length, so that the edges of the read window fall inside stat data, ids,
  // paths and padding alike, in an index several windows long.
  for (int i = 0; i < 2000; ++i) {
    // 7 and 90 share no factor, so the letter count takes every value from 1 to 90. For i = 13 it
    // is 1 + 91 % 90 = 2, which gives "d13/nn13"; the number at the end keeps names distinct.
    repo_.write("d" + std::to_string(i % 37) + "/" +
                    std::string(1 + (i * 7) % 90, static_cast<char>('a' + i % 26)) +
                    std::to_string(i),
                "x\n");
  }
  repo_.commit_all("many");
  const fs::path index = repo_.path() / ".git/index";
  for (const char* version : {"2", "3", "4"}) {
    SCOPED_TRACE(std::string("index version ") + version);
    repo_.git({"update-index", "--index-version", version});
    // Requires more than 131,072 bytes in each version, so the test cannot shrink unnoticed to an
    // index that fits into a few reads.
    EXPECT_GT(fs::file_size(index), std::uintmax_t{2} << 16);
    EXPECT_EQ(entries_read(index), entries_by_libgit2(index));
    EXPECT_EQ(entries_mapped(index), entries_by_libgit2(index));
    EXPECT_TRUE(records_head_tree(repo_));
  }
}

// The steps run in order on one repository. The second resets first, since the change staged by
// the first would otherwise be reason enough for the answer to be false.
TEST_F(IndexFileTest, AnythingStagedOrUnusualInTheIndexTellsNothing) {
  struct Step {
    std::string name;
    std::function<void()> change;
  } steps[] = {
      {"a change staged", [&] { repo_.write("a/b", "x\n"); repo_.git({"add", "a/b"}); }},
      {"a file meant to be added", [&] {
         repo_.git({"reset", "-q", "--hard"});
         repo_.write("new", "n\n");
         repo_.git({"add", "-N", "new"});
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_FALSE(records_head_tree(repo_));
  }
}

TEST(IndexFile, ConflictsAndDamagedFilesTellNothing) {
  test::isolate_environment();
  TestRepo conflicted;
  test::make_conflicted_merge(conflicted);
  EXPECT_FALSE(records_head_tree(conflicted));

  TestRepo repo;
  repo.write("f", "x\n");
  repo.commit_all("one");
  const fs::path index = repo.path() / ".git/index";
  // The intact bytes are kept in memory, because the file itself is overwritten with shorter
  // copies below.
  const std::string whole = repo.read(".git/index");
  const git_oid tree = id_of(repo, "HEAD^{tree}");
  ASSERT_TRUE(git::index_records_tree(index, tree));
  // The third argument is a size limit. One byte below the real size must refuse a file that was
  // accepted on the line before.
  EXPECT_FALSE(git::index_records_tree(index, tree, whole.size() - 1)) << "larger than allowed";
  // The cuts leave an empty file, one byte less than the 12-byte header, a first entry broken off
  // after 28 bytes, and a file without its 20-byte checksum and one byte more.
  for (std::size_t keep : {std::size_t{0}, std::size_t{11}, std::size_t{40}, whole.size() - 21}) {
    SCOPED_TRACE("cut to " + std::to_string(keep) + " bytes");
    std::ofstream(index, std::ios::binary | std::ios::trunc) << whole.substr(0, keep);
    EXPECT_FALSE(git::index_records_tree(index, tree));
    auto mapping = git::IndexFileMapping::open(index);
    // Either step may refuse: opening the mapping or walking it. A file too short to open never
    // reaches the walk.
    EXPECT_FALSE(mapping && git::walk_index_mapping(*mapping, [](auto&&...) {}));
  }
  // A link where the index should be is read by neither way.
  std::ofstream(repo.path() / "elsewhere", std::ios::binary) << whole;
  fs::remove(index);
  fs::create_symlink(repo.path() / "elsewhere", index);
  // The link points to a complete index, so the refusal comes from the link itself and not from
  // the content.
  EXPECT_FALSE(git::index_records_tree(index, tree));
  EXPECT_FALSE(git::IndexFileMapping::open(index));
  fs::remove(index);
  EXPECT_FALSE(git::index_records_tree(index, tree));
  EXPECT_FALSE(git::IndexFileMapping::open(index));
}

// An index file of version 2 made by hand: the entries with the given paths (stat data and
// ids left zero), no extension, and a checksum of zeros, which the reader does not check.
std::string index_with_paths(const std::vector<std::string>& paths) {
  // Appends the highest byte first, as the index format wants: 3 becomes 00 00 00 03.
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
  };
  std::string out = "DIRC";
  be32(out, 2);
  be32(out, static_cast<std::uint32_t>(paths.size()));
  for (const auto& path : paths) {
    std::string entry(60, '\0');
    // The length field has 12 bits, so longer paths store 4095. A reader then has to find the real
    // end by the NUL.
    const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(path.size(), 0xfff));
    entry += static_cast<char>(length >> 8);
    entry += static_cast<char>(length & 0xff);
    entry += path;
    // Pads to a multiple of 8 with at least one NUL. The path "a" makes 63 bytes, padded to 64; a
    // two-letter path makes 64 and grows to 72, because without padding it would have no end mark.
    entry.resize((entry.size() + 8) & ~std::size_t{7}, '\0');
    out += entry;
  }
  return out + std::string(20, '\0');
}

TEST(IndexFile, APathLongerThanTheReadWindowKeepsEveryByte) {
  // The window grows while it holds part of the path; what it held must carry over.
  std::string long_path;
  // The pattern repeats every 23 letters, so a block that is lost or moved by a power of two
  // changes the text. The short paths before and after show that the neighbours survive as well.
  for (std::size_t i = 0; i < 700'000; ++i) long_path += static_cast<char>('a' + i % 23);
  const std::vector<std::string> paths = {"a", long_path, "z"};
  // The process id keeps test processes running at the same time from sharing a file.
  const fs::path file = fs::temp_directory_path() / ("vantrel-index-" + std::to_string(::getpid()));
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the read below.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << index_with_paths(paths);
  auto read = git::read_index_file(file, true);
  // Removed before the first ASSERT, which would leave the test early and the file behind.
  fs::remove(file);
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->entries.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Compared inside EXPECT_TRUE so that a failure prints the entry number and not 700,000
    // letters.
    EXPECT_TRUE(std::string(read->paths.c_str() + read->entries[i].path) == paths[i]) << i;
  }
}

}  // namespace
}  // namespace vantrel
