#pragma once
// The names of the local and remote-tracking branches read straight from git's files (the
// loose files under refs/ and packed-refs), in the order libgit2's branch iteration gives
// them: every loose reference that reads as one, in name order, then every packed one that
// no loose file stands for, in name order. libgit2 reads every reference file of the
// repository twice to answer the same; this reads the folders once and only the branch files.
//
// A link that leads nowhere is passed over (and named in the log), as git passes it over; the
// iteration the caller falls back to does the same (libgit2's own ends at such an entry).
//
// It answers only where it is sure to agree with libgit2, and gives none otherwise (the caller
// then iterates with libgit2): a link that leads somewhere or anything but a file or folder
// under refs/, a branch file that is not exactly an object id or "ref: " and a name followed
// by a line feed, a packed-refs file out of the plain form (duplicate names, upper-case ids,
// carriage returns, NUL bytes, a missing last line feed), a folder that cannot be read, or a
// configuration that makes libgit2 compare names another way (core.ignorecase,
// core.precomposeunicode).
#include <git2.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel::git {

struct BranchRefNames {
  std::vector<std::string> local;   // without "refs/heads/"
  std::vector<std::string> remote;  // without "refs/remotes/"
};

std::optional<BranchRefNames> read_branch_ref_names(git_repository* repo);

}  // namespace vantrel::git
