// Large answers reuse the memory of the ones before them: once a diff of a big file has been
// answered, the next ones fault in few pages, where a process that hands its heap back after
// each call faults in more pages than the whole answer holds, every time.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "driver_session.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"

namespace vantrel::commands {
namespace {

// The minor page faults of a process so far, from /proc.
long minor_faults(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  // After the name in parentheses: state, ppid, pgrp, session, tty, tpgid, flags, minflt.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 8; ++i) fields >> field;
  return std::stol(field);
}

std::string numbered_lines(int count, const std::string& words) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "line " + std::to_string(i) + words + "\n";
  return text;
}

TEST(LargeAnswers, RepeatedDiffsOfABigFileReuseTheirPages) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator sets freed memory aside instead of reusing it";
#endif
  vantrel::test::isolate_environment();
  vantrel::test::TestRepo repo;
  repo.write("big.txt", numbered_lines(20'000, " of the original text, unchanged words around it"));
  repo.commit_all("big file");
  repo.write("big.txt", numbered_lines(20'000, " of the rewritten text, \"quoted\"\tand tabbed \\ here"));

  test::DriverSession driver;
  ASSERT_TRUE(driver.call("open_repository", {{"path", repo.path_string()}})["ok"]);
  const nlohmann::json args = {{"filePath", "big.txt"}, {"staged", false}};
  for (const char* command : {"get_working_diff", "get_working_full_diff"}) {
    ASSERT_TRUE(driver.call(command, args)["ok"]) << command;  // the first one grows the heap
    // A call may run on a worker whose heap has not answered one yet and grow that one too:
    // once among these at most, while a process that hands its heap back faults in more pages
    // than the answer holds on every call.
    constexpr int kCalls = 4;
    std::size_t answer_pages = 0;
    const long before = minor_faults(driver.pid());
    for (int i = 0; i < kCalls; ++i) {
      const auto answer = driver.call(command, args);
      ASSERT_GE(answer["value"]["lines"].size(), 40'000u) << command;
      answer_pages = answer["value"].dump().size() / 4096;
    }
    const long faults = minor_faults(driver.pid()) - before;
    EXPECT_LT(faults, static_cast<long>(2 * answer_pages))
        << command << ": " << faults << " page faults in " << kCalls << " calls, the answer fills "
        << answer_pages << " pages";
  }
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace vantrel::commands
