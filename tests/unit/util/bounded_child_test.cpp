// The runner's bounds on a child that talks to a server: its address space, its watchdog
// (which ends the child's whole process group), what it keeps of the output, and the secret
// it may read on descriptor 3.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "util/process.hpp"

#include "support/process_state.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

ProcessSpec sh(const std::string& script) {
  return ProcessSpec{.program = "sh", .args = {"-c", script}};
}

using test::has_ended;

TEST(BoundedChild, AQuietChildIsKilledWithEverythingItStarted) {
  // The first window holds the start (the shell and sleep reading their files); then nothing
  // moves at all, as in a git whose helper waits on a server that trickles.
  ProcessSpec spec = sh("sleep 300 & echo $!; sleep 300");
  spec.watch = std::make_shared<TransferWatch>(
      TransferBounds{.floor_window = 1s, .floor_bytes = 64, .ceiling = 60s});
  const auto started = Clock::now();
  auto run = run_process(spec);
  ASSERT_TRUE(run) << run.error();
  EXPECT_LT(Clock::now() - started, 20s);
  EXPECT_EQ(run->stopped, "less than 64 bytes moved in 1 s");
  EXPECT_EQ(run->signal, SIGKILL);
  const pid_t grandchild = std::stoi(run->out);
  for (int i = 0; i < 200 && !has_ended(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(has_ended(grandchild)) << "the background sleep outlived the child";
}

TEST(BoundedChild, TheCeilingEndsAChildThatNeverStopsTalkingAndItsOutputIsCapped) {
  ProcessSpec spec = sh("yes");
  spec.watch = std::make_shared<TransferWatch>(
      TransferBounds{.floor_window = 60s, .floor_bytes = 1, .ceiling = 1s});
  auto run = run_process(spec);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stopped, "still running after 1 s");
  EXPECT_LE(run->out.size(), bounds::kChildOutputBytes);
}

TEST(BoundedChild, WhatAChildLeavesRunningEndsWithIt) {
  ProcessSpec spec = sh("sleep 300 >/dev/null 2>&1 & echo $!");
  spec.watch = std::make_shared<TransferWatch>(TransferBounds{});
  auto run = run_process(spec);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_FALSE(run->stopped);
  const pid_t left = std::stoi(run->out);
  for (int i = 0; i < 200 && !has_ended(left); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(has_ended(left));
}

TEST(BoundedChild, TheAddressSpaceLimitHoldsForTheChildAndWhatItStarts) {
  ProcessSpec spec = sh("ulimit -v; sh -c 'ulimit -v'");
  spec.address_space = std::size_t{128} << 20;
  auto run = run_process(spec);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, "131072\n131072\n");
  // 200 MB held in a shell variable cannot fit.
  ProcessSpec greedy = sh("x=$(head -c 200000000 /dev/zero | tr '\\0' a); echo held");
  greedy.address_space = std::size_t{128} << 20;
  auto held = run_process(greedy);
  ASSERT_TRUE(held) << held.error();
  EXPECT_NE(held->out, "held\n");
  EXPECT_FALSE(held->success());
}

TEST(BoundedChild, DescriptorThreeGivesItsTextOnceAndNowhereElse) {
  // The secret is spelt apart in the script, so that only the pipe can give it whole.
  ProcessSpec spec = sh("cat <&3; echo /; cat <&3; echo /; env | grep -c s3c''ret");
  spec.descriptor3_input = "password=s3cret\n";
  auto run = run_process(spec);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, "password=s3cret\n/\n/\n0\n");
  // Without it the child has no descriptor 3.
  auto plain = run_process(sh("cat <&3"));
  ASSERT_TRUE(plain);
  EXPECT_NE(plain->exit_code, 0);
}

TEST(BoundedChild, StartFailuresReadAsWithoutBounds) {
  ProcessSpec missing{.program = "vantrel-no-such-program", .address_space = 1 << 30};
  auto run = run_process(missing);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(),
            "Failed to start vantrel-no-such-program: No such file or directory (os error 2)");
  ProcessSpec nowhere = sh("true");
  nowhere.working_dir = "/nonexistent-folder";
  nowhere.address_space = 1 << 30;
  auto moved = run_process(nowhere);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Failed to start sh: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vantrel
