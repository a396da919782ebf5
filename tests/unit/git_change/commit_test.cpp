/*
 * Runs create_commit, uncommit_last and undo_via_reflog through a libgit2 handle and checks with
 * the git program what became of HEAD, the branch, the index and the files. A test builds its
 * repository with git, opens the handle, calls the operation and then compares both the returned
 * text and the repository. The operations meet in HEAD's reflog: commits and switches add entries,
 * and undo takes back the newest one, including an entry that an earlier undo wrote. Uncommitting
 * a later commit leaves its changes staged, while undoing a commit leaves them in the files alone.
 */
#include "git/change/commit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "change_fixture.hpp"
#include "git/change/branches.hpp"
#include "support/temp_dir.hpp"
#include "util/lock_file_text.hpp"

namespace vantrel::git {
namespace {

using test::porcelain;
using test::TestRepo;
using test::trimmed;

TEST(CreateCommit, FirstCommitCreatesTheBranchWithoutParent) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt"});
  auto handle = test::open_lg2(repo);

  auto id = create_commit(handle.get(), "first");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->size(), 40u);
  EXPECT_EQ(*id, repo.rev("refs/heads/main"));
  // %P lists the parent ids, so nothing before the "|" means that the commit has no parent.
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%P|%s"})), "|first");
}

// The second message has leading blanks, a trailing blank and an empty line, which a tidying step
// would alter; the empty one must not be refused.
TEST(CreateCommit, MessageIsKeptExactlyEvenWhenEmpty) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  auto handle = test::open_lg2(repo);
  for (const std::string message : {"", "  spaced \n\nbody\n"}) {
    auto id = create_commit(handle.get(), message);
    ASSERT_TRUE(id) << id.error();
    // `cat-file -p` prints the headers, an empty line and then the message. The first "\n\n" is
    // therefore the end of the headers, even though the second message has one of its own, and +2
    // steps over it. For the empty message nothing is left.
    EXPECT_EQ(repo.git({"cat-file", "-p", *id}).substr(repo.git({"cat-file", "-p", *id}).find("\n\n") + 2),
              message);
  }
}

TEST(CreateCommit, RefusesMessageWithNulCharacter) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("first");
  const std::string before = repo.rev();
  auto handle = test::open_lg2(repo);
  // The length 8 counts "cut", the NUL and "here" (3 + 1 + 4). Without it the string would end at
  // "cut" and the refusal would not be reached.
  auto id = create_commit(handle.get(), std::string("cut\0here", 8));
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(),
            "Failed to create commit: data contained a nul byte that could not be represented as a "
            "string");
  EXPECT_EQ(repo.rev(), before);
}

TEST(CreateCommit, ConcludesMergeWithMergeHeadAsSecondParent) {
  TestRepo repo;
  test::make_conflicted_merge(repo);
  const std::string ours = repo.rev("main");
  const std::string theirs = repo.rev("other");
  auto handle = test::open_lg2(repo);

  // With a.txt still in conflict the index cannot be written as a tree. MERGE_HEAD must outlive
  // this failure, because the later commit takes its second parent from it.
  auto blocked = create_commit(handle.get(), "too early");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Failed to write tree: ")) << blocked.error();
  EXPECT_TRUE(std::filesystem::exists(repo.path() / ".git/MERGE_HEAD"));

  repo.write("a.txt", "both\n");
  repo.git({"add", "a.txt"});
  handle = test::open_lg2(repo);  // each command opens the repository afresh
  auto merge = create_commit(handle.get(), "merge");
  ASSERT_TRUE(merge) << merge.error();
  // The order matters: the branch's own tip is the first parent and the merged commit the second.
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%P"})), ours + " " + theirs);
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".git/MERGE_HEAD"));

  repo.write("b.txt", "b\n");
  repo.git({"add", "b.txt"});
  handle = test::open_lg2(repo);
  auto next = create_commit(handle.get(), "next");
  ASSERT_TRUE(next) << next.error();
  // A single parent here shows that the merge used up MERGE_HEAD; a leftover file would have made
  // this plain commit a merge too.
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%P"})), *merge);
}

TEST(CreateCommit, MergeHeadLinesThatNameNoCommitAddNoParent) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  const std::string first = repo.commit_all("first");
  repo.write("a.txt", "b\n");
  const std::string second = repo.commit_all("second");
  // The side branch starts at `first`, so `second` is no parent of the new commit unless it is
  // taken from MERGE_HEAD.
  repo.git({"checkout", "-q", "-b", "side", first});
  repo.write("c.txt", "c\n");
  repo.git({"add", "c.txt"});
  // Five lines: an empty one, one of blanks, one that is no id, a well-formed id that names no
  // commit, and the id of `second` with blanks around it. The first four are passed over without
  // an error, and the last is still taken once its blanks are gone.
  test::write_file(repo.path() / ".git/MERGE_HEAD",
                   "\n   \nnot-an-id\n" + std::string(40, 'f') + "\n  " + second + "  \n");
  auto handle = test::open_lg2(repo);

  auto id = create_commit(handle.get(), "merge");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%P"})), first + " " + second);
}

// MERGE_HEAD is read only as a regular file of bounded size: a pipe in its place would hold the
// commit up for good, and an oversized file would be read whole. Either adds no parent.
TEST(CreateCommit, MergeHeadThatIsAPipeOrOversizedAddsNoParentAndDoesNotBlock) {
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "pipe" : "oversized");
    TestRepo repo;
    repo.write("a.txt", "a\n");
    const std::string first = repo.commit_all("first");
    repo.write("a.txt", "b\n");
    const std::string second = repo.commit_all("second");
    repo.git({"checkout", "-q", "-b", "side", first});
    repo.write("c.txt", "c\n");
    repo.git({"add", "c.txt"});
    const std::filesystem::path merge_head = repo.path() / ".git/MERGE_HEAD";
    if (pipe) {
      // Opening a pipe for reading waits until a writer opens it, and no writer exists here, so a
      // plain read of MERGE_HEAD would not return.
      ASSERT_EQ(::mkfifo(merge_head.c_str(), 0600), 0);
    } else {
      // A commit id that would be taken, followed by more than a mebibyte of blank lines.
      test::write_file(merge_head, second + "\n" + std::string(1024 * 1024, '\n'));
    }
    auto handle = test::open_lg2(repo);

    // The commit runs on a thread of its own so that a wait on the pipe becomes a reported failure
    // after 30 seconds instead of a test run that hangs.
    auto commit = std::async(std::launch::async, [&] { return create_commit(handle.get(), "c"); });
    if (commit.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // The failure is recorded without leaving the test, because both get() and the destructor of
      // a future from std::async wait for the thread. The blocked reader must be let go first.
      ADD_FAILURE() << "the commit waited on MERGE_HEAD";
      // Lets the blocked reader go: a writer that opens and closes the pipe gives it its end.
      ::close(::open(merge_head.c_str(), O_WRONLY | O_NONBLOCK));
    }
    auto id = commit.get();
    ASSERT_TRUE(id) << id.error();
    // In the oversized case `second` stands on the first line, so its absence shows that the whole
    // file was passed over and not just cut off at a limit.
    EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%P"})), first);
  }
}

TEST(CreateCommit, FallsBackToVantrelUserWithoutIdentity) {
  TestRepo repo("main", /*with_identity=*/false);
  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt"});
  auto handle = test::open_lg2(repo);
  auto id = create_commit(handle.get(), "first");
  ASSERT_TRUE(id) << id.error();
  // Author and committer are both read, since a commit stores them separately and either could
  // lack the fallback.
  EXPECT_EQ(trimmed(repo.git({"log", "-1", "--format=%an <%ae>|%cn <%ce>"})),
            "Vantrel User <user@vantrel.invalid>|Vantrel User <user@vantrel.invalid>");
}

TEST(UncommitLast, MovesBranchBackAndKeepsChangesStaged) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  const std::string first = repo.commit_all("first");
  repo.write("a.txt", "changed\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("second line one\n\nbody");
  auto handle = test::open_lg2(repo);

  auto message = uncommit_last(handle.get());
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(*message, "second line one\n\nbody\n");
  EXPECT_EQ(repo.rev("main"), first);
  // The letters stand in the first column, which compares the index with HEAD: the branch moved
  // back, but the index still holds the content of the removed commit.
  EXPECT_EQ(porcelain(repo), "M  a.txt\nA  b.txt\n");
}

TEST(UncommitLast, FirstCommitLeavesUnbornBranchAndUntrackedFiles) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("dir/b.txt", "b\n");
  repo.commit_all("first");
  auto handle = test::open_lg2(repo);

  auto message = uncommit_last(handle.get());
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(*message, "first\n");
  // A non-zero exit means that HEAD resolves to no commit. The first commit has no parent to move
  // to, so the branch itself has to go.
  EXPECT_NE(test::run_git_status(repo.path(), {"rev-parse", "--verify", "-q", "HEAD"}), 0);
  // Unlike after uncommitting a later commit, the files are untracked and not staged as "A", so
  // the index was emptied while the files stayed on disk.
  EXPECT_EQ(porcelain(repo), "?? a.txt\n?? dir/b.txt\n");
  EXPECT_EQ(repo.read("dir/b.txt"), "b\n");
}

TEST(UncommitLast, RepositoryWithoutCommitsHasNoHead) {
  TestRepo repo;
  auto handle = test::open_lg2(repo);
  auto message = uncommit_last(handle.get());
  ASSERT_FALSE(message);
  EXPECT_TRUE(message.error().starts_with("No HEAD: ")) << message.error();
}

// Undo goes back to where HEAD stood before its newest move. A new repository has no reflog entry
// and one commit gives a single entry, so neither has an earlier place to return to.
TEST(UndoViaReflog, NothingToUndoWithFewerThanTwoEntries) {
  TestRepo empty;
  TestRepo one;
  one.write("a.txt", "a\n");
  one.commit_all("first");
  for (const TestRepo* repo : {&empty, &one}) {
    auto handle = test::open_lg2(*repo);
    auto result = undo_via_reflog(handle.get());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Nothing to undo.");
  }
}

TEST(UndoViaReflog, UndoesCommitAndASecondUndoRestoresIt) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  const std::string first = repo.commit_all("first");
  repo.write("a.txt", "changed\n");
  repo.write("b.txt", "b\n");
  const std::string second = repo.commit_all("second");
  auto handle = test::open_lg2(repo);

  auto undo = undo_via_reflog(handle.get());
  ASSERT_TRUE(undo) << undo.error();
  EXPECT_EQ(*undo, "Undid: commit: second");
  EXPECT_EQ(repo.rev("main"), first);
  // The "M" is in the second column and b.txt is untracked: undo puts the index back to the first
  // commit and leaves the files alone, where uncommit_last would keep the changes staged.
  EXPECT_EQ(porcelain(repo), " M a.txt\n?? b.txt\n");

  // The first undo wrote a "reset: moving to" entry of its own, and that is now the newest. Taking
  // it back returns main to `second`, and as the files were not touched in between, the status is
  // empty again.
  auto redo = undo_via_reflog(handle.get());
  ASSERT_TRUE(redo) << redo.error();
  EXPECT_TRUE(redo->starts_with("Undid: reset: moving to ")) << *redo;
  EXPECT_EQ(repo.rev("main"), second);
  EXPECT_EQ(porcelain(repo), "");
}

// Undoing a switch switches back; no branch is moved to a commit that was not its own, and
// after a switch and a commit, undo takes back only the commit.
TEST(UndoViaReflog, AfterABranchSwitchNoBranchIsMovedToAnotherBranchsCommit) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  const std::string main_tip = repo.commit_all("first");
  repo.git({"checkout", "-q", "-b", "topic"});
  repo.write("a.txt", "topic\n");
  const std::string topic_tip = repo.commit_all("topic work");
  repo.git({"checkout", "-q", "main"});
  auto handle = test::open_lg2(repo);
  auto head_branch = [&] { return trimmed(repo.git({"symbolic-ref", "--short", "HEAD"})); };

  // The switch is made by the program's own code, so this also checks that the reflog text it
  // writes is one that undo can take back.
  ASSERT_TRUE(switch_to_branch(handle.get(), "topic"));
  auto undo = undo_via_reflog(handle.get());
  ASSERT_TRUE(undo) << undo.error();
  EXPECT_EQ(*undo, "Undid: checkout: moving from main to topic");
  EXPECT_EQ(head_branch(), "main");
  // The file is read as well as HEAD, because moving HEAD alone would leave the topic's text in
  // a.txt.
  EXPECT_EQ(repo.read("a.txt"), "a\n");
  auto again = undo_via_reflog(handle.get());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(head_branch(), "topic");
  // Moving the current branch to the previous entry's commit would have put main on the topic's
  // commit or the reverse; both tips must be where they began.
  EXPECT_EQ(repo.rev("main"), main_tip);
  EXPECT_EQ(repo.rev("topic"), topic_tip);

  repo.write("b.txt", "b\n");
  repo.git({"add", "b.txt"});
  // HEAD is on topic again after the second undo, so the commit lands there, and the newest entry
  // is a commit and no longer a switch.
  ASSERT_TRUE(create_commit(handle.get(), "more topic work"));
  auto undo_commit = undo_via_reflog(handle.get());
  ASSERT_TRUE(undo_commit) << undo_commit.error();
  EXPECT_EQ(*undo_commit, "Undid: commit: more topic work");
  EXPECT_EQ(head_branch(), "topic");
  EXPECT_EQ(repo.rev("topic"), topic_tip);
  EXPECT_EQ(repo.rev("main"), main_tip);
  EXPECT_EQ(porcelain(repo), "?? b.txt\n");
}

TEST(UndoViaReflog, ASwitchFromADetachedHeadIsNotUndone) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  const std::string first = repo.commit_all("first");
  repo.write("a.txt", "b\n");
  const std::string second = repo.commit_all("second");
  // Leaving a detached HEAD records the commit id where a branch name would stand: "moving from
  // <id> to main". Undo finds no local branch of that name and refuses.
  repo.git({"checkout", "-q", "--detach", first});
  repo.git({"checkout", "-q", "main"});
  auto handle = test::open_lg2(repo);
  auto undo = undo_via_reflog(handle.get());
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error(), "Cannot undo \"checkout: moving from " + first +
                              " to main\": '" + first +
                              "' is not a local branch. Switch branches from the branch menu "
                              "instead.");
  // Treating the entry as a plain move of HEAD would have set main back to `first`, so the tip is
  // checked as well as the message.
  EXPECT_EQ(repo.rev("main"), second);
  EXPECT_EQ(trimmed(repo.git({"symbolic-ref", "--short", "HEAD"})), "main");
}

TEST(UndoViaReflog, PreviousEntryNamingMissingCommitGivesLibgit2Text) {
  TestRepo repo;
  repo.write("a.txt", "a\n");
  const std::string head = repo.commit_all("first");
  const std::string missing(40, 'a');
  const std::string who = " Someone <s@example.test> 1700000000 +0000\t";
  // A reflog line holds the old id, the new id, the person and time, a tab and the message, with
  // the newest line last. The all-zero id stands for "no commit before". The lines chain through
  // `missing`, so the newest entry is valid while the place undo must return to has no object.
  test::write_file(repo.path() / ".git/logs/HEAD",
                   std::string(40, '0') + " " + missing + who + "commit (initial): gone\n" +
                       missing + " " + head + who + "commit: first\n");
  auto handle = test::open_lg2(repo);
  auto result = undo_via_reflog(handle.get());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("; class=Odb (9); code=NotFound (-3)"), std::string::npos)
      << result.error();
  EXPECT_EQ(repo.rev(), head);
}

}  // namespace
}  // namespace vantrel::git

namespace vantrel::git {
namespace {

// A lock file that a running or stopped Git program holds is found before anything moves: the
// answer names it, and HEAD, the branch and the index stay exactly as they were (an undo that
// moved HEAD first would be undone by the next undo once the file is gone).
TEST(BranchMoves, AHeldLockFileIsNamedBeforeAnythingMoves) {
  // All three are brought to one signature, so the message for create_commit is bound in the
  // lambda. The action word is also the one expected in the error text.
  const struct {
    const char* action;
    std::function<Result<std::string>(git_repository*)> run;
  } operations[] = {
      {"commit", [](git_repository* r) { return create_commit(r, "third"); }},
      {"uncommit", uncommit_last},
      {"undo", undo_via_reflog},
  };
  for (const auto& operation : operations) {
    // The three locks guard HEAD, the index and the branch. An operation must notice any of them,
    // also one it would reach only after its first write. A fresh repository for each pair keeps
    // the nine runs apart.
    for (const char* lock : {"HEAD.lock", "index.lock", "refs/heads/main.lock"}) {
      SCOPED_TRACE(std::string(operation.action) + " with " + lock);
      TestRepo repo;
      repo.write("a.txt", "a\n");
      repo.commit_all("first");
      repo.write("a.txt", "b\n");
      const std::string head = repo.commit_all("second");
      // The staged edit gives the commit something to record and also makes a touched index
      // visible: the status must still read "M  a.txt" at the end.
      repo.write("a.txt", "staged\n");
      repo.git({"add", "a.txt"});
      const std::filesystem::path lock_path = repo.path() / ".git" / lock;
      // Git takes a lock by creating the file, so its existence is what counts and it can be
      // empty.
      test::write_file(lock_path, "");
      auto handle = test::open_lg2(repo);

      auto result = operation.run(handle.get());
      ASSERT_FALSE(result) << *result;
      EXPECT_EQ(result.error(), "Cannot " + std::string(operation.action) + ": " +
                                    existing_lock_file_text(lock_path.lexically_normal().string()) +
                                    "; nothing was changed.");
      // The lock belongs to someone else, so the refused operation must not have removed it.
      EXPECT_TRUE(std::filesystem::exists(lock_path));
      std::filesystem::remove(lock_path);
      EXPECT_EQ(repo.rev("main"), head);
      // The newest reflog entry is checked besides the branch, as moving HEAD and then moving it
      // back would leave the right commit but extra entries, which a later undo would act on.
      EXPECT_EQ(trimmed(repo.git({"reflog", "-1", "--format=%gs", "HEAD"})), "commit: second");
      EXPECT_EQ(porcelain(repo), "M  a.txt\n");
    }
  }
}

// On a branch, taking back the first commit leaves the branch unborn. A detached HEAD names no
// branch that could become unborn, so the call must fail before it changes HEAD, the index or the
// files.
TEST(UncommitLast, DetachedFirstCommitIsRefusedAndTheRepositoryStaysIntact) {
  test::TestRepo repo;
  repo.write("a.txt", "a\n");
  const std::string first = repo.commit_all("first");
  repo.git({"checkout", "-q", "--detach"});
  auto handle = test::open_lg2(repo);
  auto message = uncommit_last(handle.get());
  ASSERT_FALSE(message);
  EXPECT_TRUE(message.error().starts_with("Failed to uncommit initial commit: ")) << message.error();
  EXPECT_EQ(repo.rev(), first);
  EXPECT_EQ(test::porcelain(repo), "");
}

}  // namespace
}  // namespace vantrel::git
