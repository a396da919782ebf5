#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/process_state.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace vantrel {
namespace {

ProcessOutput run_sh(const std::string& script, ProcessSpec extra = {}) {
  extra.program = "sh";
  extra.args = {"-c", script};
  auto out = run_process(extra);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
  return out.value_or(ProcessOutput{});
}

TEST(RunProcess, ReportsExitCodesAndSignals) {
  EXPECT_EQ(run_sh("exit 0").exit_code, 0);
  EXPECT_EQ(run_sh("exit 3").exit_code, 3);
  auto killed = run_sh("kill -9 $$");
  EXPECT_EQ(killed.exit_code, -1);
  EXPECT_EQ(killed.signal, 9);
}

TEST(RunProcess, DrainsLargeOutputOnBothPipesAtOnce) {
  // 4 MiB on each pipe, interleaved: a runner that reads one pipe at a time deadlocks.
  auto out = run_sh("head -c 4194304 /dev/zero | tr '\\0' a & head -c 4194304 /dev/zero | tr '\\0' b >&2; wait");
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out.size(), 4194304u);
  EXPECT_EQ(out.err.size(), 4194304u);
  EXPECT_EQ(out.out.find_first_not_of('a'), std::string::npos);
}

TEST(RunProcess, MissingProgramIsAStartFailure) {
  auto out = run_process({.program = "vantrel-no-such-program"});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(),
            "Failed to start vantrel-no-such-program: No such file or directory (os error 2)");
}

TEST(RunProcess, ChildHasNoTerminalAndEmptyInput) {
  auto out = run_sh("cat; if (cat </dev/tty) 2>/dev/null; then echo tty; else echo notty; fi; cut -d' ' -f6 /proc/$$/stat; echo $$");
  EXPECT_EQ(out.out.substr(0, 6), "notty\n");
  // The child leads its own session.
  const auto rest = out.out.substr(6);
  const auto nl = rest.find('\n');
  EXPECT_EQ(rest.substr(0, nl), rest.substr(nl + 1, rest.size() - nl - 2));
}

TEST(RunProcess, ArgumentsAreNeverReadByAShell) {
  auto out = run_process({.program = "printf", .args = {"%s|", "a b", "$(echo no)", "; rm -rf x"}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->out, "a b|$(echo no)|; rm -rf x|");
}

TEST(RunProcess, EnvironmentWorkingFolderAndInput) {
  test::TempDir dir;
  setenv("VANTREL_TEST_REMOVED", "present", 1);
  ProcessSpec spec;
  spec.working_dir = dir.path();
  spec.env = {{"VANTREL_TEST_SET", "yes"}, {"VANTREL_TEST_REMOVED", std::nullopt}};
  spec.input = std::string(1 << 20, 'z');
  auto out = run_sh("pwd; echo ${VANTREL_TEST_SET}-${VANTREL_TEST_REMOVED:-gone}; wc -c", spec);
  EXPECT_EQ(out.out, dir.path().string() + "\nyes-gone\n1048576\n");
  // A child that ignores its input does not hang or kill the caller.
  spec.input = std::string(8 << 20, 'z');
  EXPECT_EQ(run_sh("exit 0", spec).exit_code, 0);
  unsetenv("VANTREL_TEST_REMOVED");
}

using test::has_ended;

// A child that ends while a process it started still holds its output: the answer comes a
// bounded time after the child's end, not when that process lets go, and the process ends
// with the call, whether it stayed in the child's group or left it (a session of its own).
TEST(RunProcess, ALeftoverHoldingTheOutputHoldsTheAnswerBrieflyAndEndsWithTheCall) {
  struct Case {
    const char* what;
    std::string script;
  };
  const Case cases[] = {
      {"a process in its group", "sleep 30 & echo $!"},
      {"a process in a session of its own", "setsid sleep 30 & echo $!"},
      {"a process in a session of its own holding the error output only",
       "setsid sleep 30 >/dev/null & echo $!"},
  };
  for (const Case& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    const ProcessOutput out = run_sh(c.script);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << c.what;
    EXPECT_EQ(out.exit_code, 0) << c.what;
    const pid_t left = std::atoi(out.out.c_str());
    ASSERT_GT(left, 0) << c.what << ": " << out.out;
    for (int i = 0; i < 500 && !has_ended(left); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(has_ended(left)) << c.what << " outlived the call";
  }
}

}  // namespace
}  // namespace vantrel
