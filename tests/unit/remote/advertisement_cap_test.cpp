/*
 * Composes the reference listing a git server sends and feeds it to AdvertisementReader under
 * small caps. The verdict must not depend on how the bytes are cut, so each listing is replayed in
 * pieces of several sizes. The caps apply up to the flush that ends the listing; bytes after it
 * are not held against them.
 */
#include "git/remote/advertisement_cap.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace vantrel::git {
namespace {

// The four hex digits count themselves as well as the payload: "abc" becomes "0007abc". Four
// digits reach 65535, so a payload may be at most 65531 bytes.
std::string pkt(const std::string& payload) {
  char header[5];
  std::snprintf(header, sizeof header, "%04zx", payload.size() + 4);
  return header + payload;
}

const std::string kId(40, 'a');

std::string ref_line(const std::string& name, bool first = false) {
  // The first line carries the capabilities after a NUL byte. The length 24 is needed because a
  // string made from the bare literal would end at that NUL and be empty.
  return pkt(kId + " " + name + (first ? std::string("\0multi_ack side-band-64k", 24) : "") + "\n");
}

// An HTTP advertisement (service line and its flush first) of `names`, and what follows it.
std::string http_listing(const std::vector<std::string>& names) {
  std::string text = pkt("# service=git-upload-pack\n") + "0000";
  for (size_t i = 0; i < names.size(); ++i) text += ref_line(names[i], i == 0);
  return text + "0000" + "PACK and whatever comes after the listing";
}

// The running number comes before the padding, so the names differ. Padding only lengthens: with
// length 20, "refs/heads/0" gets eight x's.
std::vector<std::string> names(size_t count, size_t length = 20) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string name = "refs/heads/" + std::to_string(i);
    name.resize(std::max(name.size(), length), 'x');
    out.push_back(name);
  }
  return out;
}

TEST(AdvertisementReader, HoldsWhatTheServerListsToItsCapsInPiecesOfAnySize) {
  // The first case meets two caps exactly, ten references with names of 100 bytes, and at about
  // 1500 bytes stays well under the third. The 65000-byte name exceeds the byte cap too, but the
  // name is what must be reported.
  const AdvertisementCaps caps{.bytes = 4096, .refs = 10, .name_bytes = 100};
  struct Case {
    const char* what;
    std::string listing;
    std::string error;  // empty: within the caps
  };
  const std::vector<Case> cases = {
      {"within every cap", http_listing(names(10, 100)), ""},
      {"one reference too many", http_listing(names(11)),
       "the server lists more than 10 references"},
      {"a name one byte too long", http_listing({"refs/heads/a", std::string(101, 'n')}),
       "the server lists a reference name longer than 100 bytes"},
      {"a name as long as a line may be", http_listing({std::string(65000, 'n')}),
       "the server lists a reference name longer than 100 bytes"},
      {"no service line (git://, ssh)", ref_line("HEAD", true) + ref_line("refs/heads/main") + "0000" +
           std::string(10000, 'p'), ""},
      {"an empty repository", "0000" + std::string(10000, 'p'), ""},
  };
  for (const Case& c : cases) {
    // Pieces of one and three bytes split the four-digit length itself, so the reader has to carry
    // a partial header from one call to the next.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4}, size_t{1000}, c.listing.size()}) {
      AdvertisementReader reader(caps);
      Status status;
      // Feeding stops at the first error, so `status` still holds it after the loop.
      for (size_t at = 0; at < c.listing.size() && status; at += piece) {
        status = reader.take(std::string_view(c.listing).substr(at, piece));
      }
      EXPECT_EQ(status ? "" : status.error(), c.error) << c.what << " in pieces of " << piece;
      if (c.error.empty()) {
        EXPECT_TRUE(reader.finished()) << c.what;
      }
    }
  }
}

TEST(AdvertisementReader, TheSizeCapCountsTheWholeListing) {
  AdvertisementReader reader({.bytes = 1000, .refs = 1000, .name_bytes = 100});
  // Twenty references with 40-byte names keep within the other two caps, so the size is the one
  // limit that can be hit.
  const std::string listing = http_listing(names(20, 40));
  ASSERT_GT(listing.size(), 1000u);
  EXPECT_EQ(reader.take(listing).error(), "the server's list of references is larger than 1000 bytes");
}

}  // namespace
}  // namespace vantrel::git
