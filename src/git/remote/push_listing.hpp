#pragma once
// What libgit2 is shown of the server's references before a push. libgit2 hides every
// reference the server lists from the walk that picks the objects to send, and reads the whole
// tree of each one first: a server with a thousand tags costs a thousand tree walks on every
// push, even a push of nothing. When the server holds the pushed branch, the push is shown the
// server's branches alone: the commits to send are then those of the pushed branch that none
// of the server's branches reaches, the same commits as with every reference listed, since
// each branch of the server already reaches what its tags and other references name in all
// but rare cases; the server takes again what it already has, should it be sent.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::git {

struct NarrowedListing {
  std::string bytes;       // the listing libgit2 reads, then whatever followed it unchanged
  std::size_t listed = 0;  // references the server listed
  std::size_t kept = 0;    // references kept
};

// `received`: the start of receive-pack's answer, holding at least its whole listing (pkt-lines
// up to the flush). The listing with only the branches (refs/heads/...) and alternates'
// ".have" lines, the capabilities moved onto the first line kept, when it lists `target`;
// none when it does not, or cannot be read whole.
std::optional<NarrowedListing> branches_only_listing(std::string_view received,
                                                     std::string_view target);

}  // namespace vantrel::git
