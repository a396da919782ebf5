#include "git/remote/push_listing.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace vantrel::git {
namespace {

std::string pkt(const std::string& payload) {
  char header[5];
  std::snprintf(header, sizeof header, "%04zx", payload.size() + 4);
  return header + payload;
}

const std::string kA(40, 'a'), kB(40, 'b'), kC(40, 'c'), kZero(40, '0');
const std::string kCaps = std::string("\0report-status side-band-64k ofs-delta\n", 39);

TEST(PushListing, KeepsTheBranchesAndMovesTheCapabilitiesOntoTheFirstKept) {
  const std::string received = pkt(kA + " refs/tags/v1" + kCaps) + pkt(kB + " refs/heads/main\n") +
                               pkt(kC + " refs/tags/v1^{}\n") + pkt(kC + " .have\n") +
                               pkt(kB + " refs/notes/commits\n") + pkt(kC + " refs/heads/topic\n") +
                               "0000" + "after";
  auto narrowed = branches_only_listing(received, "refs/heads/main");
  ASSERT_TRUE(narrowed);
  EXPECT_EQ(narrowed->bytes, pkt(kB + " refs/heads/main" + kCaps) + pkt(kC + " .have\n") +
                                 pkt(kC + " refs/heads/topic\n") + "0000" + "after");
  EXPECT_EQ(narrowed->listed, 6u);
  EXPECT_EQ(narrowed->kept, 3u);
}

TEST(PushListing, LeavesTheListingAsItIsWhereItCannotNarrowIt) {
  const std::string listed = pkt(kA + " refs/heads/main" + kCaps) + pkt(kB + " refs/tags/v1\n");
  const struct {
    const char* why;
    std::string received;
  } cases[] = {
      {"the pushed branch is new", listed + "0000"},
      {"an empty repository", pkt(kZero + " capabilities^{}" + kCaps) + "0000"},
      {"no flush yet", listed},
      {"a line cut short", listed.substr(0, listed.size() - 3) + "0000"},
      {"no capabilities", pkt(kA + " refs/heads/topic\n") + "0000"},
      {"not pkt-lines", "ERR access denied"},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(branches_only_listing(c.received, "refs/heads/topic")) << c.why;
  }
}

}  // namespace
}  // namespace vantrel::git
