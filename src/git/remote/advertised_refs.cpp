/*
 * Copies a remote's listing into owned storage, then answers lookups by scanning it in listing
 * order.
 */
#include "git/remote/advertised_refs.hpp"

#include "util/git_error_text.hpp"

namespace vantrel::git {

Result<AdvertisedRefs> AdvertisedRefs::of(git_remote* remote) {
  // The array and its names belong to the remote and may go with its next connection, hence the
  // copies below.
  const git_remote_head** heads = nullptr;
  size_t count = 0;
  if (const int code = git_remote_ls(&heads, &count, remote); code != 0) {
    return fail(git_error_text(code));
  }
  AdvertisedRefs listing;
  listing.refs_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (heads[i]->name != nullptr) listing.refs_.emplace_back(heads[i]->name, heads[i]->oid);
  }
  return listing;
}

std::optional<git_oid> AdvertisedRefs::id_of(std::string_view name) const {
  for (const auto& [listed, id] : refs_) {
    if (listed == name) return id;
  }
  return std::nullopt;
}

}  // namespace vantrel::git
