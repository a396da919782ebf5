#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "config/config_file.hpp"
#include "host_fixture.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::commands {
namespace {
using vantrel::test::TestRepo;

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// The index file as it stands: its inode, its time to the nanosecond and its bytes. A checkout
// writes the index anew even where nothing in it changes.
std::string index_file_state(const TestRepo& repo) {
  const std::filesystem::path index = repo.path() / ".git" / "index";
  struct stat info {};
  ::stat(index.c_str(), &info);
  return std::to_string(info.st_ino) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
         std::to_string(info.st_mtim.tv_nsec) + " " + vantrel::test::read_file(index);
}

class BranchCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    vantrel::test::isolate_environment();
    std::filesystem::remove(config::config_file_path());
  }
  test::Host host;
};

// The command as the page sends it: a new branch at HEAD moves HEAD alone. The staged and
// unstaged changes stay, and the index file is not even written again (a checkout of the
// same commit would write it).
TEST_F(BranchCommands, CreateBranchMovesOnlyHead) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("first");
  // The open puts the index back to HEAD: the changes come after it.
  host.ok("open_repository", R"({"path":)" + quoted(repo.path_string()) + "}");
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  repo.write("b.txt", "unstaged\n");
  repo.write("new.txt", "untracked\n");
  const std::string status_before = host.ok("get_repo_status");
  const std::string index_before = index_file_state(repo);

  host.ok("create_branch", R"({"name":"feature/x"})");

  EXPECT_EQ(repo.git({"symbolic-ref", "HEAD"}), "refs/heads/feature/x\n");
  EXPECT_EQ(repo.rev("feature/x"), repo.rev("main"));
  EXPECT_EQ(index_file_state(repo), index_before);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "M  a.txt\n M b.txt\n?? new.txt\n");
  EXPECT_EQ(repo.git({"reflog", "show", "-1", "--format=%gs", "HEAD"}),
            "checkout: moving from main to feature/x\n");
  EXPECT_NE(host.ok("get_repo_status"), status_before);  // the branch it names changed
}

}  // namespace
}  // namespace vantrel::commands
