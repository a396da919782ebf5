#pragma once
// The branch menu: listing local and remote-tracking branches, switching (carrying
// uncommitted changes across by an auto-stash) and creating a branch at HEAD.
#include <git2.h>

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "git/change/checkout_in_the_way.hpp"
#include "util/json_writer.hpp"
#include "util/result.hpp"

namespace vantrel::git {

struct BranchEntry {
  std::string name;  // "main", "feature/x", or "origin/main" for a remote-tracking branch
  bool is_current = false;
  bool is_remote = false;
};

void to_json(nlohmann::ordered_json& json, const BranchEntry& branch);

// The list written straight as JSON text (the same bytes as to_json's), for long lists.
void write_json(JsonWriter& out, const std::vector<BranchEntry>& branches);

// How the names were found: read from git's files, or by libgit2's branch iteration.
enum class BranchListRoute { read, iterated };

// Local branches first, then the remote-tracking branches of every remote (without their
// symbolic HEAD), each group in libgit2's order. Read from git's files where they are all of
// the plain form, else by libgit2's iteration; `route`, when given, says which.
Result<std::vector<BranchEntry>> list_branches(git_repository* repo,
                                               BranchListRoute* route = nullptr);

// The same list by libgit2's iteration alone: the answer the read route must give.
Result<std::vector<BranchEntry>> list_branches_iterated(git_repository* repo);

// Makes the local branch `name` current, creating it from "origin/{name}" when only origin has
// it. Uncommitted changes are stashed before and popped after. True when changes were stashed.
// The branch is resolved before anything is stashed; when a later step fails while HEAD and
// the working files are still where they were, the stash is restored before the error answers.
// `reach`: how far its checkouts may reach (the whole tree only to check the narrowing
// against, every step then taken one after the other on `repo`); `route`, when given, says
// how far they did reach.
struct SwitchRoute {
  CheckoutReach look = CheckoutReach::whole_tree;      // the look for files in the way
  CheckoutReach checkout = CheckoutReach::whole_tree;  // the checkout itself, when it came to one
};
Result<bool> switch_to_branch(git_repository* repo, const std::string& name,
                              CheckoutReach reach = CheckoutReach::changed_paths,
                              SwitchRoute* route = nullptr);

// Creates `name` at HEAD's commit and makes it current; uncommitted changes stay as they are.
// Nothing differs between HEAD and the new branch, so only HEAD moves: the working files and
// the index are left untouched. `reach` whole_tree: a safe checkout of the whole tree runs
// first all the same (the route the other must answer as).
Status create_and_switch_branch(git_repository* repo, const std::string& name,
                                CheckoutReach reach = CheckoutReach::changed_paths);

}  // namespace vantrel::git
