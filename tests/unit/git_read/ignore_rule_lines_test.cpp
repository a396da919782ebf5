// Where libgit2's ignore reader stalls, told without letting it: a table of lines around the
// edges, and a seeded differential against libgit2 itself run in a child process that a
// CPU-time limit ends when it does not finish.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "git/status/ignore_rule_lines.hpp"
#include "read_helpers.hpp"

namespace vantrel {
namespace {

TEST(IgnoreRuleLines, TheLinesTheReaderStallsOnAndNoOthers) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::size_t line;
  } cases[] = {
      {"\f", 1},          {"\v", 1},         {" \f", 1},         {"\t\v", 1},
      {"!\f", 1},         {"! \f", 1},       {"/\f", 1},         {"!/\f", 1},
      {"/ \f", 1},        {"\r\f", 1},       {" \r\f", 1},       {"\f\f", 1},
      {"a\n\f", 2},       {"a\n\n\v", 3},    {"#c\n\r\f", 2},    {"a\r\n\f", 2},
      {"a\n\r \f", 2},    {"\r\n \f", 2},    {"\xEF\xBB\xBF\f", 1},
      // Read fine: pattern text before the blank, escapes, comments, a second `!` or `/`.
      {"a\f", 0},         {"a \f", 0},       {"\\\f", 0},        {"\\\\\f", 0},
      {"\\ \f", 0},       {"#\f", 0},        {" !\f", 0},        {"!!\f", 0},
      {"//\f", 0},        {" /\f", 0},       {"\r \f", 0},       {"\r\r\f", 0},
      {"\\\n\f", 0},      {" \t!\vc\n", 0},      {"a\n\n", 0},      {"\r\n", 0},        {"", 0},
      {"\xEF\xBB\xBF", 0}, {"x\0\f"s, 0},  // nothing past a NUL is read
  };
  for (const auto& item : cases) {
    EXPECT_EQ(git::ignore_reader_stall_line(item.text), item.line)
        << testing::PrintToString(item.text);
  }
  EXPECT_EQ(git::ignore_stall_text("sub/.gitignore", 3),
            "Cannot read sub/.gitignore: line 3 starts with a form feed or vertical tab, which Git's ignore "
            "rules cannot hold");
}

// True when libgit2 does not finish reading `text` as ignore rules: the child gets 150 ms
// of CPU time (a text of a few bytes takes microseconds), however loaded the machine.
bool libgit2_stalls(git_repository* repo, const std::string& text) {
  const pid_t child = ::fork();
  if (child == 0) {
    timer_t timer;
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGKILL;
    itimerspec limit{};
    limit.it_value.tv_nsec = 150'000'000;
    if (::timer_create(CLOCK_PROCESS_CPUTIME_ID, &event, &timer) != 0 ||
        ::timer_settime(timer, 0, &limit, nullptr) != 0) {
      ::_exit(2);
    }
    git_ignore_add_rule(repo, text.c_str());
    ::_exit(0);
  }
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the child neither finished nor ran out of CPU time";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "no CPU timer";
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

TEST(IgnoreRuleLines, AgreesWithLibgit2OnRandomTexts) {
  test::isolate_environment();
  test::TestRepo repo;
  auto handle = test::open_fixture(repo.path());
  const std::string alphabet = std::string(" \t\r\n\f\v!/\\#a*.");
  std::mt19937 random(20261217);
  int stalled = 0;
  for (int round = 0; round < 160; ++round) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 7);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    // The texts that can stall are the interesting ones: most rounds hold a form feed or tab.
    if (round % 4 != 0) text.insert(random() % (text.size() + 1), 1, round % 2 ? '\f' : '\v');
    const bool stalls = libgit2_stalls(handle.get(), text);
    stalled += stalls;
    ASSERT_EQ(git::ignore_reader_stall_line(text) != 0, stalls) << testing::PrintToString(text);
  }
  EXPECT_GT(stalled, 15) << "the texts reach the stalling lines";
  EXPECT_LT(stalled, 145) << "and the lines read fine";
}

}  // namespace
}  // namespace vantrel
