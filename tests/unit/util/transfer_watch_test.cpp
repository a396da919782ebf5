/*
 * Checks when a TransferWatch gives up on a transfer: too few bytes in a window of waiting, or a
 * total running time past the ceiling. Callers report time waited and bytes moved, then ask
 * stalled() for a reason and next_check() for when to ask again. Further tests cover how a watch
 * is made current for a thread and how bounds are worded in the reasons.
 */
#include "util/transfer_watch.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = TransferWatch::Clock;

TEST(TransferWatch, EndsOnAWindowBelowTheFloorOrPastTheCeiling) {
  const TransferBounds bounds{.floor_window = 60s, .floor_bytes = 1024, .ceiling = 2h};
  struct Case {
    const char* what;
    // Sets the start back in time, so that hours can be tested without sleeping.
    Clock::duration since_start;
    // Only this time fills a window: 90 s since the start with 59 s waited is not judged yet, and
    // 30 minutes of own work with no waiting is no stall.
    Clock::duration waited;  // on the server
    std::size_t moved;
    std::optional<std::string> stalled;
  };
  const std::vector<Case> cases = {
      {"a window not waited through yet", 90s, 59s, 0, std::nullopt},
      {"a window waited through with enough moved", 61s, 61s, 1024, std::nullopt},
      {"a window waited through one byte short", 61s, 61s, 1023, "less than 1 KiB moved in 60 s"},
      {"several windows overslept with too little for them", 185s, 185s, 1023,
       "less than 1 KiB moved in 60 s"},
      {"long at its own work, never waiting on the server", 30min, 0s, 0, std::nullopt},
      {"past the ceiling however much moved", 2h + 1s, 0s, 1 << 30, "still running after 2 h"},
  };
  for (const Case& c : cases) {
    TransferWatch watch(bounds, Clock::now() - c.since_start);
    watch.waited(c.waited);
    watch.moved(c.moved);
    EXPECT_EQ(watch.stalled(), c.stalled) << c.what;
    // The first reason stays.
    watch.moved(1 << 20);
    EXPECT_EQ(watch.stalled(), c.stalled) << c.what;
  }
}

TEST(TransferWatch, EachWindowIsJudgedOnItsOwnBytes) {
  TransferWatch watch({.floor_window = 60s, .floor_bytes = 100, .ceiling = 2h});
  watch.waited(61s);
  watch.moved(500);
  // This call also closes the window: 61 s waited fills the 60 s, 500 bytes meet the floor of 100,
  // and counting starts afresh.
  ASSERT_EQ(watch.stalled(), std::nullopt);
  // A new window: the 500 bytes do not count for it, and nothing has been waited in it yet.
  EXPECT_GT(watch.next_check(), Clock::now() + 58s);
  watch.waited(60s);
  EXPECT_EQ(watch.stalled(), "less than 100 bytes moved in 60 s");
}

TEST(TransferWatch, AWaitUnderWayCountsWhileItLasts) {
  TransferWatch watch({.floor_window = 200ms, .floor_bytes = 100, .ceiling = 2h});
  // Needs a name, since a temporary would end the wait at once. No waited() call follows, so the
  // reason below can come only from the wait still under way.
  const TransferWatch::Waiting waiting(&watch);
  // The next check is due when the wait under way has filled the window.
  EXPECT_LE(watch.next_check(), Clock::now() + 200ms);
  std::this_thread::sleep_until(watch.next_check() + 10ms);
  EXPECT_EQ(watch.stalled(), "less than 100 bytes moved in 0.2 s");
}

TEST(TransferWatch, TheCeilingIsTheLastCheck) {
  TransferWatch watch({.floor_window = 60s, .floor_bytes = 1, .ceiling = 10s});
  // The 10 s ceiling falls before the 60 s window could fill, so it sets the time of the check.
  EXPECT_LE(watch.next_check(), Clock::now() + 10s);
}

TEST(TransferWatch, TheCurrentWatchBelongsToTheThreadAndTheScope) {
  EXPECT_EQ(current_transfer_watch(), nullptr);
  auto outer = std::make_shared<TransferWatch>(TransferBounds{});
  {
    ScopedTransferWatch scope(outer);
    EXPECT_EQ(current_transfer_watch(), outer);
    // Joined inside the scope, so the other thread looks while the outer watch is still current on
    // this one.
    std::thread([] { EXPECT_EQ(current_transfer_watch(), nullptr); }).join();
    {
      auto inner = std::make_shared<TransferWatch>(TransferBounds{});
      ScopedTransferWatch nested(inner);
      EXPECT_EQ(current_transfer_watch(), inner);
    }
    EXPECT_EQ(current_transfer_watch(), outer);
  }
  EXPECT_EQ(current_transfer_watch(), nullptr);
}

TEST(TransferWatch, BoundsAreSaidInPlainUnits) {
  // A larger unit is used where it divides evenly: 65536 is 64 KiB, but 1000 stays in bytes.
  const std::vector<std::pair<std::size_t, std::string>> sizes = {
      {1, "1 byte"}, {1000, "1000 bytes"}, {1024, "1 KiB"}, {65536, "64 KiB"},
      {128 << 20, "128 MiB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(bytes_text(bytes), text);
  // 90 minutes is not a whole number of hours, so it is told in seconds: 90 * 60 = 5400.
  const std::vector<std::pair<std::chrono::milliseconds, std::string>> durations = {
      {60s, "60 s"}, {2500ms, "2.5 s"}, {2h, "2 h"}, {90min, "5400 s"}};
  for (const auto& [duration, text] : durations) EXPECT_EQ(duration_text(duration), text);
}

}  // namespace
}  // namespace vantrel
