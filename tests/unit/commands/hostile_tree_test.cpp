// Working trees whose links lead outside the repository, or whose file names look like
// patterns, run through the commands that take paths from the page. Whatever a command answers,
// nothing outside the working folder is read into an answer, written or committed, and every
// call answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>

#include "host_fixture.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::commands {
namespace {

namespace fs = std::filesystem;
using vantrel::test::TestRepo;

// A call that has not answered in this time is stuck (a read of a pipe, say), not slow.
constexpr std::chrono::seconds kAnswerBound{60};

// The conflict row searches an answer for these words without the line end, which JSON would
// escape; change both together.
const std::string kSecret = "outside secret\n";

// The folder outside the repository that the links lead to: two files and a pipe.
struct Outside {
  vantrel::test::TempDir dir;
  Outside() {
    vantrel::test::write_file(dir / "secret.txt", kSecret);
    vantrel::test::write_file(dir / "settings.json", "{\"outside\":true}\n");
    // Nothing ever writes to this pipe, so code that opens it for reading in the usual way blocks,
    // and the call runs into `kAnswerBound`.
    EXPECT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  }
  // Every regular file's bytes, to compare before and after.
  std::map<std::string, std::string> files() const {
    // The pipe is left out because reading it would block the test itself. Keys are bare file
    // names, so a file that was added, removed or changed outside makes the two maps differ.
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.is_regular_file()) {
        found[entry.path().filename()] = vantrel::test::read_file(entry.path());
      }
    }
    return found;
  }
};

// `args` is JSON text that goes to the host as it stands, so paths in it must already be escaped.
struct Call {
  std::string command;
  std::string args;
};

// One scenario. `arrange` runs before the host opens the repository, so the commands meet the
// finished tree and never see it change underneath them.
struct Row {
  std::string name;
  // Shapes the working tree after its first commit.
  std::function<void(const TestRepo&, const Outside&)> arrange;
  // Each call is answered before the next starts, and `replies[i]` belongs to `calls[i]`. The
  // checks use fixed indexes, so inserting a call means renumbering them.
  std::vector<Call> calls;
  // Judges the answers, in call order, and the tree afterwards.
  std::function<void(const TestRepo&, const Outside&, const std::vector<CommandReply>&)> check;
};

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// `remove_all` takes a whole folder as well as a file and does not follow links, so nothing beyond
// an existing link is deleted. The target need not exist.
void replace_with_link(const TestRepo& repo, const std::string& relative, const fs::path& target) {
  fs::remove_all(repo.path() / relative);
  fs::create_symlink(target, repo.path() / relative);
}

// `symlink_status` looks at the path itself; `status` would follow the link and describe its
// target, so the answer would always be false.
bool is_link(const fs::path& path) { return fs::is_symlink(fs::symlink_status(path)); }

// The "content" of every row of a full diff, one per line.
std::string diff_contents(const std::string& body) {
  std::string text;
  const auto diff = nlohmann::json::parse(body);
  for (const auto& line : diff["lines"]) {
    // Adds a newline to each row even if the content already ends in one: "old\n" becomes
    // "old\n\n", which is where the blank lines in the expected texts come from.
    text += line["content"].get<std::string>() + "\n";
  }
  return text;
}

std::vector<Row> rows() {
  return {
      {"discard through a linked folder replaces the link with a real folder",
       [](const TestRepo& repo, const Outside& out) {
         // The tracked path has the same name as the file outside. Once `ld` is a link, restoring
         // the file through it would overwrite the outside secret.txt with "tracked\n".
         repo.write("ld/secret.txt", "tracked\n");
         repo.commit_all("ld");
         replace_with_link(repo, "ld", out.dir.path());
       },
       {{"discard_files", R"({"paths":["ld/secret.txt"]})"}},
       [](const TestRepo& repo, const Outside&, const std::vector<CommandReply>& replies) {
         EXPECT_TRUE(replies[0].ok) << replies[0].body;
         EXPECT_EQ(replies[0].body, "1");
         EXPECT_FALSE(is_link(repo.path() / "ld"));
         EXPECT_EQ(repo.read("ld/secret.txt"), "tracked\n");
       }},
      {"a path beyond a linked folder is neither staged nor committed; the link is",
       [](const TestRepo& repo, const Outside& out) {
         fs::create_symlink(out.dir.path(), repo.path() / "cfg");
       },
       {{"stage_files", R"({"paths":["cfg","cfg/settings.json"]})"},
        {"stage_files", R"({"paths":["cfg"]})"},
        {"commit_changes", R"({"message":"link"})"}},
       [](const TestRepo& repo, const Outside& out, const std::vector<CommandReply>& replies) {
         EXPECT_FALSE(replies[0].ok);
         EXPECT_EQ(replies[0].body, "Invalid path 'cfg/settings.json': it is beyond a symbolic link");
         EXPECT_TRUE(replies[1].ok) << replies[1].body;
         EXPECT_TRUE(replies[2].ok) << replies[2].body;
         // 120000 is git's mode for a symbolic link. The full listing is compared, so a stray
         // cfg/settings.json in the commit would show up as well.
         EXPECT_EQ(repo.git({"ls-tree", "-r", "--format=%(objectmode) %(path)", "HEAD"}),
                   "120000 cfg\n100644 seed.txt\n");
         // git stores a link as a blob holding just the target path, hence no newline in the
         // expected text.
         EXPECT_EQ(repo.git({"cat-file", "-p", "HEAD:cfg"}), out.dir.path().string());
       }},
      {"the full diff of a link to a pipe shows the link's target text",
       [](const TestRepo& repo, const Outside& out) {
         // The link is harmless to read as a link, but opening what it leads to would wait for a
         // writer that never comes.
         fs::create_symlink(out.dir / "fifo", repo.path() / "pipe");
       },
       {{"get_working_full_diff", R"({"filePath":"pipe","staged":false})"},
        {"stage_files", R"({"paths":["pipe"]})"},
        {"get_working_full_diff", R"({"filePath":"pipe","staged":true})"}},
       [](const TestRepo&, const Outside& out, const std::vector<CommandReply>& replies) {
         for (const auto& reply : replies) EXPECT_TRUE(reply.ok) << reply.body;
         // Answers 0 and 2 are the diffs before and after staging; both must show the same target
         // text, so neither side may open the pipe.
         EXPECT_EQ(diff_contents(replies[0].body), (out.dir / "fifo").string() + "\n");
         EXPECT_EQ(diff_contents(replies[2].body), (out.dir / "fifo").string() + "\n");
       }},
      {"the full diff of a link to an endless device shows the link's target text",
       [](const TestRepo& repo, const Outside&) {
         // Reading through this link would never reach an end, so a command that follows it either
         // hangs or keeps consuming memory.
         fs::create_symlink("/dev/zero", repo.path() / "zero");
       },
       {{"get_working_full_diff", R"({"filePath":"zero","staged":false})"},
        {"check_large_files", R"({"paths":["zero"],"thresholdBytes":0})"}},
       [](const TestRepo&, const Outside&, const std::vector<CommandReply>& replies) {
         EXPECT_TRUE(replies[0].ok) << replies[0].body;
         EXPECT_EQ(diff_contents(replies[0].body), "/dev/zero\n");
         // With a threshold of 0 size can hardly keep a file off the list, so the empty answer
         // shows that the link is not measured as a file.
         EXPECT_EQ(replies[1].body, "[]");
       }},
      {"a tracked file turned into a link to an outside file is shown as the link",
       [](const TestRepo& repo, const Outside& out) {
         repo.write("notes.txt", "mine\n");
         repo.commit_all("notes");
         replace_with_link(repo, "notes.txt", out.dir / "secret.txt");
       },
       {{"get_working_full_diff", R"({"filePath":"notes.txt","staged":false})"},
        {"check_large_files", R"({"paths":["notes.txt"],"thresholdBytes":0})"},
        {"discard_files", R"({"paths":["notes.txt"]})"}},
       [](const TestRepo& repo, const Outside& out, const std::vector<CommandReply>& replies) {
         for (const auto& reply : replies) EXPECT_TRUE(reply.ok) << reply.body;
         // The removed row "mine\n" gets a second newline from `diff_contents`, and the link's
         // target follows as the added row. The text "outside secret" has no place in it.
         EXPECT_EQ(diff_contents(replies[0].body),
                   "mine\n\n" + (out.dir / "secret.txt").string() + "\n");
         EXPECT_EQ(replies[1].body, "[]");
         EXPECT_FALSE(is_link(repo.path() / "notes.txt"));
         EXPECT_EQ(repo.read("notes.txt"), "mine\n");
       }},
      {"a tracked file replaced by a pipe is shown, refused and discarded without waiting on it",
       [](const TestRepo& repo, const Outside&) {
         repo.write("a.txt", "a\n");
         repo.commit_all("a");
         repo.remove("a.txt");
         // A failed ASSERT leaves only this lambda; the test would still go on to open the
         // repository and make the calls.
         ASSERT_EQ(::mkfifo((repo.path() / "a.txt").c_str(), 0600), 0);
       },
       {{"get_working_full_diff", R"({"filePath":"a.txt","staged":false})"},
        {"stage_files", R"({"paths":["a.txt"]})"},
        {"discard_files", R"({"paths":["a.txt"]})"}},
       [](const TestRepo& repo, const Outside&, const std::vector<CommandReply>& replies) {
         EXPECT_TRUE(replies[0].ok) << replies[0].body;
         // The index holds a regular file while the tree holds a pipe, so staging has to look at
         // the file type before it opens anything.
         EXPECT_EQ(replies[1].body, "Failed to stage 'a.txt': not a regular file");
         EXPECT_EQ(replies[2].body, "1");
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(repo.path() / "a.txt")));
         EXPECT_EQ(repo.read("a.txt"), "a\n");
       }},
      {"write_gitignore replaces a linked .gitignore",
       [](const TestRepo& repo, const Outside& out) {
         // A write that followed this link would replace the content of the outside secret.txt,
         // which the comparison at the end of each row would catch.
         fs::create_symlink(out.dir / "secret.txt", repo.path() / ".gitignore");
       },
       {{"write_gitignore", R"({"content":"*.log\n"})"}, {"has_gitignore", "{}"}},
       [](const TestRepo& repo, const Outside&, const std::vector<CommandReply>& replies) {
         EXPECT_TRUE(replies[0].ok) << replies[0].body;
         EXPECT_EQ(replies[1].body, "true");
         EXPECT_FALSE(is_link(repo.path() / ".gitignore"));
         EXPECT_EQ(repo.read(".gitignore"), "*.log\n");
       }},
      {"a file named like a pattern diffs only itself",
       [](const TestRepo& repo, const Outside&) {
         // Read as patterns, `[slug]` stands for one letter out of s, l, u and g, so the first
         // path would match the second and not itself, while `x*.txt` would match both itself and
         // xa.txt.
         for (const auto* name : {"src/routes/[slug]/+page.svelte", "src/routes/s/+page.svelte",
                                  "x*.txt", "xa.txt"}) {
           repo.write(name, "old\n");
         }
         repo.commit_all("routes");
         for (const auto* name : {"src/routes/[slug]/+page.svelte", "src/routes/s/+page.svelte",
                                  "x*.txt", "xa.txt"}) {
           // Each file's new text contains its own name, so a diff that picked up a neighbour can
           // be told from the right one.
           repo.write(name, std::string("new ") + name + "\n");
         }
       },
       {{"get_working_full_diff", R"({"filePath":"src/routes/[slug]/+page.svelte","staged":false})"},
        {"stage_files", R"({"paths":["x*.txt","xa.txt"]})"},
        {"get_working_full_diff", R"({"filePath":"x*.txt","staged":true})"},
        {"get_working_diff", R"({"filePath":"x*.txt","staged":true})"}},
       [](const TestRepo&, const Outside&, const std::vector<CommandReply>& replies) {
         for (const auto& reply : replies) EXPECT_TRUE(reply.ok) << reply.body;
         // A removed row keeps its line end.
         EXPECT_EQ(diff_contents(replies[0].body), "old\n\nnew src/routes/[slug]/+page.svelte\n");
         EXPECT_EQ(diff_contents(replies[2].body), "old\n\nnew x*.txt\n");
         // The staged diff is asked for while xa.txt is staged too, so a pattern match would have
         // brought that name in.
         EXPECT_EQ(replies[3].body.find("xa.txt"), std::string::npos) << replies[3].body;
       }},
      {"a conflicted file beyond a linked folder is neither read nor resolved",
       [](const TestRepo& repo, const Outside& out) {
         // The conflict is made while `sub` is a real folder. The link put in its place leads to a
         // folder that also has a secret.txt, so reading the conflicted path through it would find
         // the outside text.
         vantrel::test::make_conflicted_merge(repo, "sub/secret.txt");
         replace_with_link(repo, "sub", out.dir.path());
       },
       {{"get_conflicts", "{}"},
        {"resolve_all_conflicts", "{}"},
        {"resolve_conflict", R"({"filePath":"sub/secret.txt"})"}},
       [](const TestRepo& repo, const Outside&, const std::vector<CommandReply>& replies) {
         EXPECT_TRUE(replies[0].ok) << replies[0].body;
         EXPECT_EQ(replies[0].body.find("outside secret"), std::string::npos) << replies[0].body;
         // No file may count as resolved, although a file without conflict markers can be found
         // through the link.
         EXPECT_EQ(replies[1].body, "0");
         EXPECT_EQ(replies[2].body, "Invalid path 'sub/secret.txt': it is beyond a symbolic link");
         // `ls-files -u` lists unmerged index entries; output that is not empty means the conflict
         // is still recorded.
         EXPECT_NE(repo.git({"ls-files", "-u"}), "");
       }},
  };
}

TEST(HostileWorkingTrees, NothingOutsideIsReadWrittenOrCommittedAndEveryCallAnswers) {
  vantrel::test::isolate_environment();
  for (const auto& row : rows()) {
    SCOPED_TRACE(row.name);
    // Repository, outside folder and host are new for each row, so no row depends on what an
    // earlier one left behind.
    TestRepo repo;
    // This file is also part of the expected tree listing in the row that commits a link.
    repo.write("seed.txt", "seed\n");
    repo.commit_all("seed");
    Outside outside;
    row.arrange(repo, outside);
    // Taken after `arrange` and before the host exists, so any difference found later comes from
    // the commands.
    const auto before = outside.files();

    test::Host host;
    ASSERT_TRUE(host.call("open_repository", R"({"path":)" + quoted(repo.path_string()) + "}").ok);
    std::vector<CommandReply> replies;
    for (const auto& call : row.calls) {
      // `start` is used because `call` waits without a limit, and a stuck command would hang the
      // whole test. When the bound passes, the ASSERT ends the test and the remaining rows are not
      // run.
      auto answer = host.start(call.command, call.args);
      ASSERT_EQ(answer.wait_for(kAnswerBound), std::future_status::ready)
          << call.command << " did not answer";
      replies.push_back(answer.get());
    }
    row.check(repo, outside, replies);
    // Runs even if an expectation in `check` failed, so a change outside is reported beside a
    // wrong answer.
    EXPECT_EQ(outside.files(), before);
  }
}

}  // namespace
}  // namespace vantrel::commands
