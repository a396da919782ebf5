// A server whose HEAD names a branch it does not have: the clone says so, as git warns, and
// leaves no local branch without its upstream; it checks out nothing, or the branch at the
// server's HEAD commit.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "git/remote/clone_fetch.hpp"
#include "remote_fixture.hpp"
#include "support/error_of.hpp"
#include "support/http_server.hpp"
#include "util/process.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

// Frames a payload as Git's protocol does: four hex digits, then the data, with the digits counted
// in the length. The 26 bytes of "# service=git-upload-pack\n" give 30, so the line starts with
// 001e. The buffer has room for four digits and the terminator, so a payload must be shorter than
// 65532 bytes.
std::string pkt_line(const std::string& payload) {
  char length[5];
  std::snprintf(length, sizeof length, "%04zx", payload.size() + 4);
  return length + payload;
}

// The advertisement with HEAD's symbolic target replaced by `head_names` (kept when empty).
std::string with_head_naming(const std::string& advertised, const std::string& head_names) {
  if (head_names.empty() || advertised.size() < 4) return advertised;
  // The length includes its own four digits, so the payload is first_length - 4 bytes long and the
  // next line starts at first_length.
  const size_t first_length = std::stoul(advertised.substr(0, 4), nullptr, 16);
  std::string first = advertised.substr(4, first_length - 4);
  // The leading space matters: it matches the reference name after the commit id but not the
  // "symref=HEAD:" capability. Without HEAD the advertisement goes out unchanged.
  if (first.find(" HEAD") == std::string::npos) return advertised;  // HEAD is not listed
  const size_t symref = first.find(" symref=HEAD:");
  // The search for the end starts one past the match, because the match itself begins with a
  // space. A detached HEAD has no such entry, and then nothing is erased.
  if (symref != std::string::npos) first.erase(symref, first.find_first_of(" \n", symref + 1) - symref);
  // The new entry goes before the line feed, at the end of the capability list.
  first.insert(first.find('\n'), " symref=HEAD:" + head_names);
  // The edit changed the size of the first line, so it is framed again; the lines after it are
  // copied as they are.
  return pkt_line(first) + advertised.substr(first_length);
}

// Git's smart HTTP for the repositories below `root`, its advertisement saying that HEAD names
// `head_names`.
test::HttpResponse serve_git(const test::HttpRequest& request, const fs::path& root,
                             const std::string& head_names) {
  const std::string service = "git-upload-pack";
  // For "/r.git/info/refs?service=git-upload-pack" the match is at 6, and substr(1, 5) gives
  // "r.git". The leading slash has to go, because joining an absolute path to root would discard
  // root.
  const size_t info = request.target.find("/info/refs?service=" + service);
  if (request.method == "GET" && info != std::string::npos) {
    // With --stateless-rpc each request has a git process of its own, and nothing is kept between
    // the advertisement and the POST.
    auto listed = run_process({.program = "git",
                               .args = {"upload-pack", "--stateless-rpc", "--advertise-refs",
                                        (root / request.target.substr(1, info - 1)).string()}});
    if (!listed || !listed->success()) return {.status = 500, .reason = "Error"};
    // The order is fixed by the protocol: the service line, the flush packet 0000, then the
    // references.
    return {.headers = {{"Content-Type", "application/x-" + service + "-advertisement"}},
            .body = pkt_line("# service=" + service + "\n") + "0000" + with_head_naming(listed->out, head_names)};
  }
  const size_t post = request.target.rfind("/" + service);
  if (request.method == "POST" && post != std::string::npos) {
    // The client's wants and haves are the POST body, which git reads from its standard input.
    auto packed = run_process({.program = "git",
                               .args = {"upload-pack", "--stateless-rpc",
                                        (root / request.target.substr(1, post - 1)).string()},
                               .input = request.body});
    if (!packed || !packed->success()) return {.status = 500, .reason = "Error"};
    return {.headers = {{"Content-Type", "application/x-" + service + "-result"}}, .body = packed->out};
  }
  return {.status = 404, .reason = "Not Found"};
}

TEST(CloneHead, AServerHeadThatNamesNoBranchOfItsOwnIsToldAndLeavesNoStrayBranch) {
  test::isolate_environment();
  test::TempDir served;
  test::TestRepo work;
  work.write("a.txt", "one\n");
  // Kept because main moves on twice: this commit is then in main's history, but no branch points
  // at it.
  const std::string first = work.commit_all("first");
  work.write("a.txt", "two\n");
  work.commit_all("second");
  work.write("a.txt", "three\n");
  work.commit_all("third");
  test::run_git(served.path(), {"clone", "-q", "--bare", work.path_string(), "r.git"});
  const fs::path bare = served.path() / "r.git";

  // Each case pairs the real HEAD file with what the advertisement claims. When HEAD is listed,
  // its commit decides: main is checked out if it is there, else HEAD is detached. When HEAD is
  // not listed, the clone stays on a master that has no commit.
  const struct {
    const char* name;
    std::string server_head;  // what the server's HEAD file holds
    std::string head_names;   // the target the advertisement gives HEAD ("": as the server says)
    std::string head, branches, content;  // of the clone: HEAD's target or commit, its branches
    std::string warning;                  // "" for none
  } cases[] = {
      {"the usual clone", "ref: refs/heads/main", "", "refs/heads/main", "main origin/main", "three\n", ""},
      {"HEAD listed, naming a missing branch", "ref: refs/heads/main", "refs/heads/nothere",
       "refs/heads/main", "main origin/main", "three\n",
       "Clone: the remote HEAD names nothere, a branch the server does not have; checked out main, "
       "the branch at its commit"},
      {"HEAD listed at a commit no branch holds", first, "refs/heads/nothere", first, "origin/main", "one\n",
       "Clone: the remote HEAD names nothere, a branch the server does not have; no branch is at its "
       "commit, so HEAD is left detached at " + first},
      {"HEAD not listed: it names a missing branch", "ref: refs/heads/nothere", "", "refs/heads/master",
       "origin/main", "", "Clone: the remote HEAD names no branch the server has; nothing was checked out"},
      {"HEAD not listed: a loop", "ref: refs/heads/loop", "", "refs/heads/master", "origin/main", "",
       "Clone: the remote HEAD names no branch the server has; nothing was checked out"},
  };
  // Two symbolic references that name each other, so a HEAD pointing at either never resolves to a
  // commit.
  test::run_git(bare, {"symbolic-ref", "refs/heads/loop", "refs/heads/loop2"});
  test::run_git(bare, {"symbolic-ref", "refs/heads/loop2", "refs/heads/loop"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(bare / "HEAD", c.server_head + "\n");
    test::HttpServer server([&](const test::HttpRequest& r) { return serve_git(r, served.path(), c.head_names); });
    test::TempDir into;
    const fs::path clone = into.path() / "c";
    test::LogCapture logs;
    auto cloned = clone_repo(server.url() + "/r.git", clone, RemoteSettings{});
    ASSERT_TRUE(cloned.has_value()) << cloned.error();
    // A successful result is not proof enough, since the system git could have made the clone
    // after a built-in failure.
    EXPECT_FALSE(logs.contains("Built-in clone failed")) << logs.text();

    std::string head = test::read_file(clone / ".git" / "HEAD");
    // A symbolic HEAD loses its "ref: " prefix; a detached one is already the bare commit id.
    if (head.starts_with("ref: ")) head.erase(0, 5);
    EXPECT_EQ(head, c.head + "\n");
    std::istringstream listed(test::run_git(clone, {"for-each-ref", "--format=%(refname)", "refs/heads",
                                                    "refs/remotes/origin"}));
    std::string branches;
    for (std::string ref; std::getline(listed, ref);) {
      if (ref == "refs/remotes/origin/HEAD") continue;
      // Eleven characters drop "refs/heads/" and leave "main"; thirteen drop "refs/remotes/" and
      // leave "origin/main".
      branches += (branches.empty() ? "" : " ") + ref.substr(ref.starts_with("refs/heads/") ? 11 : 13);
    }
    EXPECT_EQ(branches, c.branches);
    // Only here does the clone have a local branch, and it must follow its counterpart on the
    // server.
    if (c.head == "refs/heads/main") {
      EXPECT_EQ(test::run_git(clone, {"rev-parse", "--abbrev-ref", "main@{upstream}"}), "origin/main\n");
    }
    // A missing file reads as empty text, which is what the cases without a checkout expect.
    EXPECT_EQ(fs::exists(clone / "a.txt") ? test::read_file(clone / "a.txt") : "", c.content);
    const auto warnings = logs.messages("app_lib::git::repo", "WARN");
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      // The whole list is compared, so a second warning would fail as well.
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
    }
  }
}

}  // namespace
}  // namespace vantrel::git
