/*
 * Checks git::open_packs and git::PackFile against what git itself says of the same pack. The
 * fixture gathers a small history into one pack, and listed() parses git's listing of it, so that
 * the first test can look up each id, follow the offset to the entry and compare the two. The
 * second test writes matching and mismatched index and pack bytes under one pair of names and
 * checks which pairs open.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>

#include "git/store/pack_file.hpp"
#include "read_helpers.hpp"

namespace vantrel {
namespace {

using test::TestRepo;

// Gives back an empty path when nothing matches. A second match fails the test, since the callers
// count on a single pack.
std::filesystem::path only_file(const std::filesystem::path& folder, const std::string& extension) {
  std::filesystem::path found;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    if (item.path().extension() == extension) {
      EXPECT_TRUE(found.empty()) << "more than one " << extension;
      found = item.path();
    }
  }
  return found;
}

// One packed repository with commits, trees, blobs, an annotated tag and deltas.
class PackFile : public ::testing::Test {
 protected:
  void SetUp() override {
    test::isolate_environment();
    for (int i = 0; i < 3; ++i) {
      repo_.write("f" + std::to_string(i), std::string(2000, static_cast<char>('a' + i)));
      repo_.commit_all("commit " + std::to_string(i));
    }
    // -a makes the tag an object of its own; a lightweight tag would be a mere ref and put nothing
    // in the pack.
    repo_.git({"tag", "-a", "-m", "a tag", "v1"});
    test::commit_similar_messages(repo_, 5);
    // -a and -d leave a single pack, which only_file and the packs.size() check rely on; -f
    // computes the deltas afresh.
    repo_.git({"repack", "-adfq", "--window=50", "--depth=50"});
    pack_folder_ = repo_.path() / ".git/objects/pack";
    index_ = only_file(pack_folder_, ".idx");
    pack_ = only_file(pack_folder_, ".pack");
  }

  struct Listed {
    std::string id;
    int type;
    std::uint64_t size;
    std::uint64_t offset;
    bool delta;
  };
  // What git lists of the pack: id, type, size, size in the pack, offset [, depth, base].
  std::vector<Listed> listed() const {
    std::vector<Listed> objects;
    std::istringstream lines(repo_.git({"verify-pack", "-v", index_.string()}));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string id, type;
      std::uint64_t size = 0, stored = 0, offset = 0;
      // verify-pack ends with summary lines such as "non delta: 15 objects". They fail here
      // because a word stands where a number is expected, or because the first field is not a full
      // id.
      if (!(fields >> id >> type >> size >> stored >> offset) || id.size() != GIT_OID_HEXSZ) continue;
      std::string depth;
      // Only objects stored as deltas have fields after the offset, so one more readable field
      // marks a delta.
      const bool delta = static_cast<bool>(fields >> depth);
      objects.push_back({id, git_object_string2type(type.c_str()), size, offset, delta});
    }
    return objects;
  }

  TestRepo repo_;
  std::filesystem::path pack_folder_;
  std::filesystem::path index_;
  std::filesystem::path pack_;
};

TEST_F(PackFile, FindsEveryObjectWhereGitListsIt) {
  struct Case {
    std::string name;
    std::string index_version;  // empty: as repack wrote it
  } cases[] = {{"32-bit offsets", ""}, {"every offset in the 64-bit table", "--index-version=2,64"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.index_version.empty()) {
      std::filesystem::remove(index_);
      // The number after the comma is a limit: an offset above 64 goes into the 64-bit table
      // although it would fit the 32-bit one, so a tiny pack exercises what otherwise takes one
      // past 2 GiB. The new index lands beside the pack under the old name, so index_ stays valid.
      repo_.git({"index-pack", c.index_version, pack_.string()});
    }
    auto packs = git::open_packs(repo_.path() / ".git/objects");
    ASSERT_EQ(packs.size(), 1u);
    const auto objects = listed();
    ASSERT_GT(objects.size(), 10u);
    std::size_t deltas = 0;
    for (const auto& object : objects) {
      SCOPED_TRACE(object.id);
      git_oid id;
      ASSERT_EQ(git_oid_fromstr(&id, object.id.c_str()), 0);
      const auto offset = packs[0].offset_of(id);
      // Compares the optional itself: an empty one never equals a number, so the test stops here
      // before the dereference below.
      ASSERT_EQ(offset, object.offset);
      const auto entry = packs[0].entry_at(*offset);
      ASSERT_TRUE(entry.has_value());
      // git lists a delta under the type it resolves to, while the pack entry says only that it is
      // a delta, so the listed type and size are compared for whole objects alone.
      if (object.delta) {
        ++deltas;
        EXPECT_EQ(entry->type, GIT_OBJECT_OFS_DELTA);
      } else {
        EXPECT_EQ(entry->type, object.type);
        EXPECT_EQ(entry->size, object.size);
      }
      EXPECT_GT(entry->available, 0u);
    }
    // Without this the delta branch could go unused and the test would still pass.
    EXPECT_GT(deltas, 0u);
    git_oid absent;
    ASSERT_EQ(git_oid_fromstr(&absent, std::string(40, 'e').c_str()), 0);
    EXPECT_FALSE(packs[0].offset_of(absent).has_value());
  }
}

TEST_F(PackFile, APairThatDoesNotHoldTogetherIsNotOpened) {
  const std::string index = test::read_file(index_);
  const std::string pack = test::read_file(pack_);
  // Its index is well formed, but an index carries the checksum of the pack it was made for, and
  // that is not this pack.
  TestRepo other;
  other.write("x", "x");
  other.commit_all("another history");
  other.git({"repack", "-adq"});
  const std::string other_index = test::read_file(only_file(other.path() / ".git/objects/pack", ".idx"));
  test::TempDir folder;
  // Written to a separate folder so that the fixture's own index stays in place.
  repo_.git({"index-pack", "--index-version=1", "-o", (folder / "v1.idx").string(), pack_.string()});
  const std::string version_1 = test::read_file(folder / "v1.idx");

  struct Case {
    std::string name;
    std::string index;
    std::string pack;
    bool opens;
  } cases[] = {
      {"as written", index, pack, true},
      {"an index cut short", index.substr(0, index.size() / 2), pack, false},
      {"an empty index", "", pack, false},
      {"an index of the first version", version_1, pack, false},
      {"the index of another pack", other_index, pack, false},
      {"a pack cut short", index, pack.substr(0, pack.size() - 1), false},
      {"a pack without its signature", index, "JUNK" + pack.substr(4), false},
      {"fan-out counts that go down", [&] {
         std::string broken = index;
         // The fan-out table follows 8 bytes of signature and version, in 4-byte big-endian
         // counts. Byte 8 + 3 is the lowest of the first count, so that count becomes at least
         // 127.
         broken[8 + 3] = '\x7f';  // the first count larger than the ones after it
         return broken;
       }(), pack, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are rewritten for each row. The first row opens with unchanged bytes, so a later
    // refusal is due to that row's change and not to the file names or the folder.
    test::write_file(folder / "p.idx", c.index);
    test::write_file(folder / "p.pack", c.pack);
    EXPECT_EQ(git::PackFile::open(folder / "p.idx", folder / "p.pack").has_value(), c.opens);
  }
}

}  // namespace
}  // namespace vantrel
