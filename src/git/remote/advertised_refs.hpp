#pragma once
// The references a server advertised when a connection to it was opened. libgit2 keeps that
// listing on the remote after the connection has closed, so one connection can both fetch and
// answer what the server holds.
#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace vantrel::git {

class AdvertisedRefs {
 public:
  // A copy of the listing of `remote`, which must have connected at least once.
  static Result<AdvertisedRefs> of(git_remote* remote);

  // The id of the first listed reference named exactly `name`; none when the server lacks it.
  std::optional<git_oid> id_of(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, git_oid>> refs_;
};

}  // namespace vantrel::git
