/*
 * Looks for commits that claim to merge a remote-tracking branch but have a single parent, and
 * writes a request for help with repairing them. The search covers what HEAD reaches and the
 * branch's upstream does not. Each commit found there is tested by is_broken_merge, and only when
 * one matches are the repository's facts gathered and put into the text. No usable HEAD, branch or
 * upstream, or no match, gives an empty result; an error is returned only when peeling HEAD or
 * setting up the walk fails.
 */
#include "git/history/broken_merges.hpp"

#include <cstring>

#include "git/lg2/handles.hpp"
#include "git/walk/revision.hpp"
#include "git/status/status.hpp"
#include "util/git_error_text.hpp"
#include "util/text.hpp"

namespace vantrel::git {
namespace {

constexpr std::string_view kMergeSubject = "Merge remote-tracking branch";

// The upstream's target of the local branch `name`; none when any step fails.
std::optional<git_oid> upstream_target(git_repository* repo, const std::string& name) {
  // Copied by value, since the id that git_reference_target returns belongs to a handle freed on
  // return. The pointer is null for a symbolic reference, which leaves the target empty.
  std::optional<git_oid> target;
  lg2::Reference branch;
  const bool found = git_branch_lookup(lg2::out(branch), repo, name.c_str(), GIT_BRANCH_LOCAL) == 0;
  lg2::Reference upstream;
  if (found && git_branch_upstream(lg2::out(upstream), branch.get()) == 0) {
    if (const git_oid* id = git_reference_target(upstream.get())) target = *id;
  }
  git_error_clear();
  return target;
}

// Both signs are needed: a real merge has two or more parents, and an ordinary commit has one
// parent but another subject.
bool is_broken_merge(git_commit* commit) {
  if (git_commit_parentcount(commit) != 1) return false;
  const char* message = git_commit_message(commit);
  // Compares only the prefix, with case: "Merge remote-tracking branch 'origin/main'" matches,
  // "Merge branch 'main'" does not. A message shorter than the prefix ends the comparison at its
  // terminator.
  return message != nullptr && std::strncmp(message, kMergeSubject.data(), kMergeSubject.size()) == 0;
}

// The defaults are what the help text shows for a fact that could not be found.
struct RepositoryFacts {
  std::string workdir = "<unknown>";
  std::string branch = "HEAD";
  std::string head_id = "<unknown>";
  std::string upstream_id = "<unknown>";
  AheadBehind counts;
  std::size_t modified = 0;
  std::size_t untracked = 0;
};

// Cannot fail as a whole: each fact that is not available keeps its default, so the report is
// still written.
RepositoryFacts gather_facts(git_repository* repo, const git_oid& head_id) {
  RepositoryFacts facts;
  if (const char* workdir = git_repository_workdir(repo)) facts.workdir = lossy_utf8(workdir);
  if (auto branch = current_branch_name(repo)) facts.branch = *branch;
  facts.head_id = oid_hex(&head_id);
  // Depends on the branch name set just above.
  if (auto upstream = upstream_target(repo, facts.branch)) facts.upstream_id = oid_hex(&*upstream);
  facts.counts = ahead_behind(repo).value_or(AheadBehind{});
  if (auto status = get_status(repo)) {
    for (const auto& file : status->files) {
      (file.status == "untracked" ? facts.untracked : facts.modified) += 1;
    }
  }
  git_error_clear();
  return facts;
}

std::string help_text(const RepositoryFacts& f, const std::string& commit_lines) {
  std::string text =
      "I need help repairing a git repository. Vantrel (a simple git client) had a bug where merge "
      "commits were created with only ONE parent instead of TWO, so the merged branch is NOT "
      "actually in HEAD's ancestry. Git therefore reports the branch as \"behind\" after every "
      "sync, and every push is rejected as non-fast-forward.\n\nRepository state:\n- Working "
      "directory: ";
  text += f.workdir;
  text += "\n- Branch: ";
  text += f.branch;
  text += "\n- HEAD: ";
  text += f.head_id;
  text += "\n- Upstream (origin/";
  text += f.branch;
  text += "): ";
  text += f.upstream_id;
  text += "\n- Ahead/behind origin: ";
  text += std::to_string(f.counts.ahead);
  text += " ahead, ";
  text += std::to_string(f.counts.behind);
  text += " behind\n- Uncommitted: ";
  text += std::to_string(f.modified);
  text += " modified, ";
  text += std::to_string(f.untracked);
  text +=
      " untracked\n\nBroken merge commits (each has only 1 parent, but the message claims it's a "
      "merge):\n";
  // The block arrives without a final line break; the next piece starts with the breaks that close
  // it.
  text += commit_lines;
  text +=
      "\n\nWhat I need you to do:\n1. Inspect the repo and confirm the broken-merge diagnosis "
      "(each listed commit should have exactly 1 parent and a \"Merge remote-tracking branch\" "
      "message).\n2. Decide on the safest recovery. Preferred path:\na. Create a safety tag or "
      "branch pointing at current HEAD so nothing is lost.\nb. If there are uncommitted changes, "
      "stash them (include untracked with -u).\nc. Find the last LEGITIMATE local commit (the "
      "first-parent ancestor of the oldest broken merge \u2014 this should be the real work "
      "commit that was ahead of origin before the bad merges piled up).\nd. Reset the branch to "
      "that legitimate commit (git reset --hard <sha>).\ne. Fetch + merge origin/";
  text += f.branch;
  text +=
      " properly (a real merge with 2 parents, or fast-forward, or rebase \u2014 your call based "
      "on the diff).\nf. Pop the stash, resolve any conflicts.\ng. Do NOT force-push. The "
      "repaired HEAD should be a fast-forward or proper merge over origin/";
  text += f.branch;
  text +=
      ", so a normal push will work.\n3. Explain each step before running it, and confirm with me "
      "before any destructive operation (reset --hard, force-push, branch deletion).\n\nBe "
      "conservative. If anything looks different from what I've described \u2014 e.g. the "
      "\"broken\" commits actually have 2 parents, or there's unrelated local work \u2014 STOP "
      "and ask me before continuing.";
  return text;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const BrokenCommit& commit) {
  out = nlohmann::ordered_json::object();
  out["id"] = commit.id;
  out["short_id"] = commit.short_id;
  out["message"] = commit.message;
}

void to_json(nlohmann::ordered_json& out, const BrokenMergeReport& report) {
  out = nlohmann::ordered_json::object();
  out["broken"] = nlohmann::ordered_json::array();
  for (const auto& commit : report.broken) out["broken"].push_back(commit);
  out["claude_message"] = report.claude_message;
}

// Gives lines such as "  - 1a2b3c4d (parents: 1; message: "...")". The parent count is fixed text,
// so only commits that passed is_broken_merge belong here.
std::vector<std::string> format_broken_commit_lines(const std::vector<BrokenCommit>& commits) {
  std::vector<std::string> lines;
  for (const auto& commit : commits) {
    lines.push_back("  - " + commit.short_id + " (parents: 1; message: \"" + commit.message + "\")");
  }
  return lines;
}

Result<std::optional<BrokenMergeReport>> detect_broken_merges_report(git_repository* repo) {
  lg2::Reference head;
  // A repository without commits has nothing to check, so this is an empty result and not an
  // error.
  if (git_repository_head(lg2::out(head), repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  lg2::Object head_commit;
  if (int code = git_reference_peel(lg2::out(head_commit), head.get(), GIT_OBJECT_COMMIT); code < 0) {
    return fail(git_error_text(code));
  }
  // Copied out of the object, because the walk and the report both use it as a plain value.
  const git_oid head_id = *git_object_id(head_commit.get());

  auto branch = current_branch_name(repo);
  if (!branch) return std::nullopt;
  auto upstream = upstream_target(repo, *branch);
  // Without an upstream there is no way to tell local commits from shared ones.
  if (!upstream) return std::nullopt;

  lg2::Revwalk walk;
  if (int code = git_revwalk_new(lg2::out(walk), repo); code < 0) return fail(git_error_text(code));
  if (int code = git_revwalk_push(walk.get(), &head_id); code < 0) return fail(git_error_text(code));
  // Hiding the upstream also hides its ancestors. With history A, B, C, HEAD at C and the upstream
  // at A, the walk yields B and C.
  if (int code = git_revwalk_hide(walk.get(), &*upstream); code < 0) return fail(git_error_text(code));

  // Walk errors are passed over; a walker that keeps failing is stuck and ends the walk.
  std::vector<git_oid> local;
  int failures_in_a_row = 0;
  for (;;) {
    git_oid id;
    int code = git_revwalk_next(&id, walk.get());
    if (code == GIT_ITEROVER) break;
    if (code < 0) {
      // One failure is skipped, two in a row end the walk. For the results good, bad, good, bad,
      // bad it stops at the fifth and keeps two ids. Without this limit a stuck walker would loop
      // forever.
      if (++failures_in_a_row == 2) break;
      continue;
    }
    failures_in_a_row = 0;
    local.push_back(id);
  }
  git_error_clear();
  if (local.empty()) return std::nullopt;

  std::vector<BrokenCommit> broken;
  for (const auto& id : local) {
    lg2::Commit commit;
    // A commit that cannot be loaded is left out and does not spoil the rest of the report.
    if (git_commit_lookup(lg2::out(commit), repo, &id) < 0) {
      git_error_clear();
      continue;
    }
    if (!is_broken_merge(commit.get())) continue;
    std::string hex = oid_hex(&id);
    // The short id is the first 8 hex digits, cut without checking that they are unique in the
    // repository.
    broken.push_back({hex, hex.substr(0, 8), trimmed_commit_message(commit.get())});
  }
  if (broken.empty()) return std::nullopt;

  std::string commit_lines;
  for (const auto& line : format_broken_commit_lines(broken)) {
    // The break goes before each line but the first, so the block has none at its end.
    if (!commit_lines.empty()) commit_lines += "\n";
    commit_lines += line;
  }
  // Facts are gathered only at this point, so a repository without broken merges is spared the
  // status and ahead/behind work.
  return BrokenMergeReport{broken, help_text(gather_facts(repo, head_id), commit_lines)};
}

}  // namespace vantrel::git
