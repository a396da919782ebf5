// A change of the index holds index.lock only for its write: while the new index is built,
// other Git programs may work and a stopped program leaves no lock behind; what they write
// meanwhile is never written over.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "change_fixture.hpp"
#include "git/change/locked_index.hpp"
#include "git/change/staging.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using test::porcelain;
using test::index_work_files;
using test::TestRepo;

constexpr auto kPatience = std::chrono::seconds(120);

void commit_two_files(const TestRepo& repo) {
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("first");
  repo.write("a.txt", "changed\n");
  repo.write("b.txt", "changed\n");
}

// What another program does while our change stages a.txt, and what must come of it.
struct Meanwhile {
  const char* name;
  std::function<void(const TestRepo&)> act;
  const char* answer;  // "ok", or a piece of the error
  const char* status;
  int builds;          // how often the change ran: again under the lock when the index moved
  bool lock_stays;
};

TEST(LockedIndex, TheLockIsTakenOnlyToWriteWhatWasBuilt) {
  const fs::path lock_name = ".git/index.lock";
  const std::vector<Meanwhile> cases = {
      {"nothing", [](const TestRepo&) {}, "ok", "M  a.txt\n M b.txt\n", 1, false},
      {"git stages another file", [](const TestRepo& r) { r.git({"add", "b.txt"}); }, "ok",
       "M  a.txt\nM  b.txt\n", 2, false},
      {"git commits another file",
       [](const TestRepo& r) { r.git({"commit", "-q", "-m", "b", "--", "b.txt"}); }, "ok",
       "M  a.txt\n", 2, false},
      {"git stages our file with other content",
       [](const TestRepo& r) {
         r.write("a.txt", "theirs\n");
         r.git({"add", "a.txt"});
         r.write("a.txt", "changed\n");
       },
       "ok", "M  a.txt\n M b.txt\n", 2, false},
      {"another program takes the lock and keeps it",
       [&](const TestRepo& r) { vantrel::test::write_file(r.path() / lock_name, ""); },
       "' exists: another Git program may be working in this repository", " M a.txt\n M b.txt\n",
       1, true},
  };
  for (const auto& meanwhile : cases) {
    SCOPED_TRACE(meanwhile.name);
    TestRepo repo;
    commit_two_files(repo);
    auto handle = test::open_lg2(repo);
    KeptIndex kept;
    int builds = 0;
    std::promise<void> inside;
    std::promise<void> go;
    auto change = [&](git_index* index) -> Status {
      if (git_index_add_bypath(index, "a.txt") < 0) return fail("add failed");
      if (++builds == 1) {
        inside.set_value();
        go.get_future().wait();
      }
      return {};
    };
    auto staging = std::async(std::launch::async, [&] {
      return change_index_under_lock(handle.get(), kept, change);
    });
    {
      // The change goes on whatever the other program's step does (a failed git throws).
      struct LetGo {
        std::promise<void>& go;
        ~LetGo() { go.set_value(); }
      } let_go{go};
      auto building = inside.get_future();
      ASSERT_EQ(building.wait_for(kPatience), std::future_status::ready);
      EXPECT_FALSE(fs::exists(repo.path() / lock_name)) << "the lock is held while building";
      EXPECT_NO_THROW(meanwhile.act(repo));
    }
    ASSERT_EQ(staging.wait_for(kPatience), std::future_status::ready);
    const Status outcome = staging.get();
    const std::string answer = outcome ? "ok" : outcome.error();
    EXPECT_NE(answer.find(meanwhile.answer), std::string::npos) << answer;
    EXPECT_EQ(porcelain(repo), meanwhile.status);
    EXPECT_EQ(builds, meanwhile.builds);
    EXPECT_EQ(fs::exists(repo.path() / lock_name), meanwhile.lock_stays);
    EXPECT_EQ(index_work_files(repo), std::vector<std::string>{});
    EXPECT_EQ(repo.git({"fsck", "--no-dangling", "--no-progress"}), "");
  }
}

// A process killed while it builds a change leaves the index as it was and no lock; the files
// it built under its own name go with the next change of a running program, and the files
// of a running process (this one) stay.
TEST(LockedIndex, AProgramKilledWhileBuildingLeavesNoLockAndItsFilesAreCleared) {
  TestRepo repo;
  commit_two_files(repo);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto handle = test::open_lg2(repo);
    (void)change_index_under_lock(handle.get(), [&](git_index* index) -> Status {
      if (git_index_add_bypath(index, "a.txt") == 0 && ::write(ready[1], "x", 1) == 1) {
        ::pause();
      }
      return {};
    });
    ::_exit(1);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool building = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(building) << "the child never reached its change";

  EXPECT_FALSE(fs::exists(repo.path() / ".git/index.lock"));
  const std::string killed = "index.vantrel-" + std::to_string(child) + "-";
  const auto left = index_work_files(repo);
  ASSERT_FALSE(left.empty());
  for (const auto& name : left) EXPECT_TRUE(name.starts_with(killed)) << name;
  const std::string ours = "index.vantrel-" + std::to_string(::getpid()) + "-0123";
  vantrel::test::write_file(repo.path() / ".git" / ours, "");
  vantrel::test::write_file(repo.path() / ".git/index.vantrel-new", "");  // an earlier version's

  auto handle = test::open_lg2(repo);
  ASSERT_TRUE(stage_paths(handle.get(), {"b.txt"}));
  EXPECT_EQ(porcelain(repo), " M a.txt\nM  b.txt\n");
  EXPECT_EQ(index_work_files(repo), std::vector<std::string>{ours});
}

}  // namespace
}  // namespace vantrel::git
