/*
 * Checks git::find_large_files, which gives back the files at or above a byte limit, largest
 * first. Candidates are the paths handed in or, when that list is empty, the rows of the
 * repository's status; the tests cover both ways, and also folders, missing files, links and paths
 * that lead outside. Results are compared as "path=size" strings made by found(), which turns an
 * error into a list of one string, so a single comparison covers either outcome.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "git/diff/large_files.hpp"
#include "read_helpers.hpp"

namespace vantrel {
namespace {

using test::TestRepo;

// A sparse file of `size` bytes: large without taking disk space or time.
void make_sized(const TestRepo& repo, const std::string& relative, std::uint64_t size) {
  // resize_file works only on a file that exists, hence the empty write first.
  repo.write(relative, "");
  std::filesystem::resize_file(repo.path() / relative, size);
}

std::vector<std::string> found(const Result<std::vector<git::LargeFile>>& files) {
  std::vector<std::string> out;
  if (!files) return {"error: " + files.error()};
  for (const auto& f : *files) out.push_back(f.path + "=" + std::to_string(f.size_bytes));
  return out;
}

class LargeFiles : public ::testing::Test {
 protected:
  void SetUp() override { test::isolate_environment(); }
};

// 50 * 1024 * 1024. A file of exactly this size is reported, as the two equal files in the first
// test show.
constexpr std::uint64_t kLimit = 52428800;

TEST_F(LargeFiles, GivenPathsAreCheckedLargestFirst) {
  TestRepo repo;
  make_sized(repo, "big.bin", 60'000'000);
  make_sized(repo, "small.bin", 10'000'000);
  make_sized(repo, "dir/equal-1.bin", kLimit);
  make_sized(repo, "equal-2.bin", kLimit);
  auto handle = test::open_fixture(repo.path());

  // missing.bin is passed over without an error, and small.bin is below the limit.
  EXPECT_EQ(found(git::find_large_files(handle.get(), {"small.bin", "missing.bin", "big.bin"}, kLimit)),
            std::vector<std::string>{"big.bin=60000000"});
  // Files of equal size keep the order they were given in: equal-2.bin stays first although
  // dir/equal-1.bin sorts before it by name.
  EXPECT_EQ(found(git::find_large_files(handle.get(), {"equal-2.bin", "dir/equal-1.bin", "big.bin"}, kLimit)),
            (std::vector<std::string>{"big.bin=60000000", "equal-2.bin=52428800", "dir/equal-1.bin=52428800"}));
  // With a limit of 0 size cannot rule anything out, so the empty result comes from these being
  // folders.
  EXPECT_EQ(found(git::find_large_files(handle.get(), {"dir", "."}, 0)), std::vector<std::string>{})
      << "folders never count";
  EXPECT_EQ(found(git::find_large_files(handle.get(), {"small.bin"}, 0)),
            std::vector<std::string>{"small.bin=10000000"});
}

TEST_F(LargeFiles, LinksCountAsWhatIsCommittedAndPathsOutsideAreRefused) {
  TestRepo repo;
  make_sized(repo, "big.bin", 60'000'000);
  std::filesystem::create_directory(repo.path() / "dir");
  make_sized(repo, "dir/big.bin", 60'000'000);
  std::filesystem::create_symlink("big.bin", repo.path() / "link.bin");
  std::filesystem::create_symlink("dir", repo.path() / "linked-dir");
  auto handle = test::open_fixture(repo.path());
  // A link is committed as its target text, and nothing is looked at through a linked folder.
  EXPECT_EQ(found(git::find_large_files(handle.get(), {"link.bin", "linked-dir/big.bin"}, kLimit)),
            std::vector<std::string>{});
  // This climbs out of the repository and back in by its folder name, so it names a real, large
  // file. With the limit at 0, only the form of the path can be why it is left out; the same goes
  // for the absolute path.
  const std::string outside = "../" + repo.path().filename().string() + "/big.bin";
  EXPECT_EQ(found(git::find_large_files(handle.get(), {outside, repo.path_string() + "/big.bin"}, 0)),
            std::vector<std::string>{});
}

TEST_F(LargeFiles, WithoutPathsEveryStatusRowIsACandidate) {
  TestRepo repo;
  repo.write("big.bin", "x");
  repo.commit_all("base");
  make_sized(repo, "big.bin", 60'000'000);
  repo.git({"add", "big.bin"});
  // Growing the file after staging gives it two status rows, one staged and one unstaged. Both
  // report the size on disk, 61000000, and not the staged 60000000.
  make_sized(repo, "big.bin", 61'000'000);
  make_sized(repo, "new.bin", 100);
  auto handle = test::open_fixture(repo.path());
  EXPECT_EQ(found(git::find_large_files(handle.get(), {}, kLimit)),
            (std::vector<std::string>{"big.bin=61000000", "big.bin=61000000"}));
}

TEST_F(LargeFiles, ErrorsOfTheStatusAndBareRepositories) {
  test::BareRepo bare;
  auto handle = test::open_fixture(bare.path());
  EXPECT_EQ(found(git::find_large_files(handle.get(), {}, kLimit)),
            std::vector<std::string>{"error: No working directory"});

  TestRepo repo;
  repo.commit_all("base");
  // Status has to read the index, so junk there makes it fail. The repository is opened
  // afterwards, so the handle cannot hold an index loaded earlier.
  test::write_file(repo.path() / ".git" / "index", "not an index");
  auto broken = test::open_fixture(repo.path());
  auto files = git::find_large_files(broken.get(), {}, kLimit);
  ASSERT_FALSE(files.has_value());
  EXPECT_TRUE(files.error().starts_with("Failed to get status: ")) << files.error();
  EXPECT_TRUE(git::find_large_files(broken.get(), {"a"}, kLimit).has_value()) << "given paths need no status";
}

TEST(LargeFileJson, PathAndSize) {
  // json_text keeps the keys in the order they were put in, so this also fixes path before
  // size_bytes.
  EXPECT_EQ(test::json_text(git::LargeFile{"a.bin", 60000000}), R"({"path":"a.bin","size_bytes":60000000})");
}

}  // namespace
}  // namespace vantrel
