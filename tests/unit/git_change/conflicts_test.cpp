/*
 * Checks how conflicted files are split into sides, listed, and marked resolved one by one or all
 * at once. The tests make real conflicts by merging with git, edit the working files as a user
 * would, call the function through a libgit2 handle and read the outcome from git's status and
 * index. The index decides which paths are in conflict, while the working files supply the text
 * and the markers that hold a file back. Resolving stages a file and leaves the merge itself open.
 * The single call reports why it refuses, whereas the call for all files passes over what it
 * cannot settle and returns a count.
 */
#include "git/change/conflicts.hpp"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>

#include "change_fixture.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "util/lock_file_text.hpp"

namespace vantrel::git {
namespace {

using test::porcelain;
using test::TestRepo;
using test::trimmed;

// Merges branch "other" into main so that each of `files` conflicts (main wrote "ours-N",
// other "theirs-N" over "base").
void make_conflicts(const TestRepo& repo, const std::vector<std::string>& files,
                    bool diff3 = false) {
  // Set before the merge, because it is the merge that writes the markers, and only this style
  // adds the "|||||||" section with the base text.
  if (diff3) repo.git({"config", "merge.conflictStyle", "diff3"});
  for (const auto& file : files) repo.write(file, "base\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "other"});
  for (const auto& file : files) repo.write(file, "theirs-" + file + "\n");
  repo.commit_all("theirs");
  repo.git({"checkout", "-q", "main"});
  for (const auto& file : files) repo.write(file, "ours-" + file + "\n");
  repo.commit_all("ours");
  // A merge that stops on conflicts exits with a non-zero code, so it goes through the helper that
  // returns the code, which is left unread here.
  test::run_git_status(repo.path(), {"merge", "-q", "other"});
}

TEST(SplitConflictSections, SectionsOfMarkedText) {
  struct Case {
    std::string name;
    std::string text;
    std::string local;
    std::string remote;
    std::string base;
  };
  // Text outside the markers ("top", "mid", "end") belongs to no side, and the hunks of one side
  // are joined in order. A marker is recognised by its first seven characters, so eight equals
  // signs count and six "<" do not. The separator works without an opening marker before it. Lines
  // come back ending in a plain line feed, even a last "b" that had none.
  const std::vector<Case> cases = {
      {"one hunk", "top\n<<<<<<< HEAD\na\n=======\nb\n>>>>>>> other\nend\n", "a\n", "b\n", ""},
      {"diff3 base", "<<<<<<< HEAD\na\n||||||| base\no\n=======\nb\n>>>>>>> x\n", "a\n", "b\n",
       "o\n"},
      {"two hunks in order",
       "<<<<<<<\na1\n=======\nb1\n>>>>>>>\nmid\n<<<<<<<\na2\n=======\nb2\n>>>>>>>\n", "a1\na2\n",
       "b1\nb2\n", ""},
      {"six markers are an ordinary line", "<<<<<<\n<<<<<<<\nx\n=======\ny\n>>>>>>>\n", "x\n",
       "y\n", ""},
      {"eight equals outside switch to remote", "before\n========\nr1\nr2\n>>>>>>> z\nafter\n", "",
       "r1\nr2\n", ""},
      {"carriage returns are dropped", "<<<<<<< HEAD\r\na\r\n=======\r\nb\r\n>>>>>>> o\r\n", "a\n",
       "b\n", ""},
      {"last line without line feed", "<<<<<<<\na\n=======\nb", "a\n", "b\n", ""},
      {"no markers", "plain\ntext\n", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConflictInfo info = split_conflict_sections(c.text);
    EXPECT_EQ(info.local_content, c.local);
    EXPECT_EQ(info.remote_content, c.remote);
    EXPECT_EQ(info.base_content, c.base);
  }
}

TEST(ListConflicts, RealMergeConflictWithHelpRequest) {
  TestRepo repo;
  make_conflicts(repo, {"a.txt"});
  auto handle = test::open_lg2(repo);

  auto conflicts = list_conflicts(handle.get());
  ASSERT_TRUE(conflicts) << conflicts.error();
  ASSERT_EQ(conflicts->size(), 1u);
  const ConflictInfo& info = conflicts->front();
  EXPECT_EQ(info.file_path, "a.txt");
  EXPECT_EQ(info.local_content, "ours-a.txt\n");
  EXPECT_EQ(info.remote_content, "theirs-a.txt\n");
  // Git's default conflict style writes no base section, so the base is empty although the index
  // does hold a base version.
  EXPECT_EQ(info.base_content, "");
  EXPECT_EQ(info.description,
            "Merge conflict in 'a.txt': both local and remote changes modify this file.");
  // The file's final line feed is left out here: the message has a single line feed between the
  // last marker and the closing fence.
  const std::string whole = "<<<<<<< HEAD\nours-a.txt\n=======\ntheirs-a.txt\n>>>>>>> other";
  EXPECT_EQ(info.claude_message,
            "I have a Git merge conflict in `a.txt` that I need help resolving. Here are the "
            "details:\n\n**My local changes:**\n```\nours-a.txt\n```\n\n**Incoming remote "
            "changes:**\n```\ntheirs-a.txt\n```\n\n**Full file with conflict markers:**\n```\n" +
                whole +
                "\n```\n\nPlease resolve this conflict by:\n1. Understanding what each side "
                "intended to change\n2. Merging both sets of changes so nothing is lost\n3. "
                "Giving me the resolved file content without any conflict markers\n\nIf the "
                "changes are contradictory, explain the trade-off and recommend the best "
                "resolution.");
}

TEST(ListConflicts, Diff3StyleGivesBaseContent) {
  TestRepo repo;
  make_conflicts(repo, {"a.txt"}, /*diff3=*/true);
  auto handle = test::open_lg2(repo);
  auto conflicts = list_conflicts(handle.get());
  ASSERT_TRUE(conflicts) << conflicts.error();
  ASSERT_EQ(conflicts->size(), 1u);
  EXPECT_EQ(conflicts->front().base_content, "base\n");
}

TEST(ListConflicts, MissingFileAndAncestorOnlyEntry) {
  TestRepo repo;
  make_conflicts(repo, {"a.txt"});
  // Removing the working file leaves its conflict entries in the index, so the path must still be
  // listed, with nothing to show for its sides.
  repo.remove("a.txt");
  auto handle = test::open_lg2(repo);
  {
    lg2::Index index;
    ASSERT_EQ(0, git_repository_index(lg2::out(index), handle.get()));
    // Stage 1 of a conflicted path is the common ancestor; stages 2 and 3 are ours and theirs.
    const git_index_entry* base = git_index_get_bypath(index.get(), "a.txt", 1);
    ASSERT_NE(base, nullptr);
    // The entry is copied because the one returned belongs to the index and must not be changed.
    // The copy keeps the blob id and mode and gets another path, and the two null arguments leave
    // out ours and theirs.
    git_index_entry only_base = *base;
    only_base.path = "z-gone.txt";
    ASSERT_EQ(0, git_index_conflict_add(index.get(), &only_base, nullptr, nullptr));
    // Written to disk, so that the entry is there even if the listing reads the index file again.
    ASSERT_EQ(0, git_index_write(index.get()));
  }
  auto conflicts = list_conflicts(handle.get());
  ASSERT_TRUE(conflicts) << conflicts.error();
  ASSERT_EQ(conflicts->size(), 2u);
  EXPECT_EQ((*conflicts)[0].file_path, "a.txt");
  // With neither an ours nor a theirs entry, the listing gives "unknown" and not the ancestor's
  // path z-gone.txt.
  EXPECT_EQ((*conflicts)[1].file_path, "unknown");
  for (const auto& info : *conflicts) {
    EXPECT_EQ(info.local_content + info.remote_content + info.base_content, "");
  }
}

TEST(ListConflicts, SymbolicLinkIsNotFollowedIntoAnotherFile) {
  TestRepo repo;
  make_conflicts(repo, {"a.txt"});
  test::TempDir outside;
  // The outside file has markers of its own, so following the link would show up as a local side
  // of "secret\n".
  test::write_file(outside / "secret.txt", "<<<<<<<\nsecret\n=======\nx\n>>>>>>>\n");
  repo.remove("a.txt");
  std::filesystem::create_symlink(outside / "secret.txt", repo.path() / "a.txt");
  auto handle = test::open_lg2(repo);
  auto conflicts = list_conflicts(handle.get());
  ASSERT_TRUE(conflicts) << conflicts.error();
  ASSERT_EQ(conflicts->size(), 1u);
  // The line feed is part of the search because the name secret.txt also contains "secret"; only
  // the file's content has the word at the end of a line.
  EXPECT_EQ(conflicts->front().claude_message.find("secret\n"), std::string::npos);
  EXPECT_EQ(conflicts->front().local_content, "");
}

TEST(ResolveConflictFile, RefusesMarkersAndStagesResolvedFile) {
  TestRepo repo;
  make_conflicts(repo, {"a.txt", "b.txt"});
  auto handle = test::open_lg2(repo);

  auto refused = resolve_conflict_file(handle.get(), "a.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "File still contains conflict markers. Please resolve the conflicts first (edit the "
            "file or use Claude in VS Code).");

  // A "=======" or "|||||||" line alone does not count as an unresolved conflict, since ordinary
  // text can contain such lines. Opening and closing markers are what hold a file back.
  repo.write("a.txt", "resolved\n=======\n||||||| kept\n");
  ASSERT_TRUE(resolve_conflict_file(handle.get(), "a.txt"));
  auto left = list_conflicts(handle.get());
  ASSERT_TRUE(left) << left.error();
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().file_path, "b.txt");
  // In the status, "M " is staged and settled, "UU" still in conflict on both sides.
  EXPECT_EQ(porcelain(repo), "M  a.txt\nUU b.txt\n");
  // MERGE_HEAD must stay until the commit, which reads its second parent from it.
  EXPECT_TRUE(std::filesystem::exists(repo.path() / ".git/MERGE_HEAD"));
}

TEST(ResolveConflictFile, FailuresBeforeStaging) {
  TestRepo repo;
  make_conflicts(repo, {"a.txt"});
  // This file is untracked and in no conflict, yet the answer expected below is about its markers:
  // they are looked for before the path is looked up among the conflicts. The byte \xe9 makes it
  // invalid UTF-8, so the search must work on raw bytes.
  repo.write("latin1.txt", "caf\xe9\n<<<<<<< HEAD\n");  // markers in a file that is not UTF-8
  auto handle = test::open_lg2(repo);
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing.txt", "File not found: missing.txt"},
      {"latin1.txt", std::string(kConflictMarkersLeft)},
      {"../a.txt", "Invalid path '../a.txt': '..' components are not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = resolve_conflict_file(handle.get(), c.path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(porcelain(repo), "UU a.txt\n?? latin1.txt\n");
}

// main edits gone.txt while "other" deletes it, and both change kept.txt: a merge leaves an
// edit/delete conflict beside an ordinary one.
void make_edit_delete_conflict(const TestRepo& repo) {
  repo.write("gone.txt", "base\n");
  repo.write("kept.txt", "base\n");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "other"});
  repo.remove("gone.txt");
  repo.write("kept.txt", "theirs\n");
  repo.commit_all("theirs");
  repo.git({"checkout", "-q", "main"});
  repo.write("gone.txt", "ours\n");
  repo.write("kept.txt", "ours\n");
  repo.commit_all("ours");
  test::run_git_status(repo.path(), {"merge", "-q", "other"});
}

// Deleting the file settles an edit/delete conflict as a deletion, as `git rm` would; keeping
// it stages the side it holds.
TEST(ResolveConflictFile, EditDeleteConflictSettlesAsDeletionOrAsOurs) {
  for (const bool delete_it : {true, false}) {
    SCOPED_TRACE(delete_it ? "deleted" : "kept");
    TestRepo repo;
    make_edit_delete_conflict(repo);
    // In an edit/delete conflict Git leaves the edited version in the folder without markers, so
    // the file can be resolved as it stands.
    ASSERT_EQ(repo.read("gone.txt"), "ours\n");
    if (delete_it) repo.remove("gone.txt");
    auto handle = test::open_lg2(repo);

    ASSERT_TRUE(resolve_conflict_file(handle.get(), "gone.txt"));
    auto left = list_conflicts(handle.get());
    ASSERT_TRUE(left) << left.error();
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front().file_path, "kept.txt");
    if (delete_it) {
      // No output means that no stage of the path is left in the index, neither the conflict
      // entries nor a settled one.
      EXPECT_EQ(repo.git({"ls-files", "--stage", "--", "gone.txt"}), "");
      EXPECT_EQ(porcelain(repo), "D  gone.txt\nUU kept.txt\n");
    } else {
      // One line with stage 0 and the blob of HEAD: the conflict stages were replaced by our
      // version.
      EXPECT_EQ(repo.git({"ls-files", "--stage", "--", "gone.txt"}),
                "100644 " + trimmed(repo.git({"rev-parse", "HEAD:gone.txt"})) + " 0\tgone.txt\n");
      // gone.txt is missing from the status because the version kept equals the one in HEAD, which
      // leaves nothing to report.
      EXPECT_EQ(porcelain(repo), "UU kept.txt\n");
    }
  }
}

// Only a path in conflict is marked resolved: any other change stays as it was, staged or not.
TEST(ResolveConflictFile, RefusesAPathThatIsNotInConflict) {
  TestRepo repo;
  make_conflicts(repo, {"a.txt"});
  repo.write("changed.txt", "edited\n");
  repo.write("new.txt", "new\n");
  auto handle = test::open_lg2(repo);
  struct Case {
    std::string path;
    std::string error;
  };
  // A path that exists but is in no conflict gets its own refusal. gone.txt is neither on disk nor
  // in the index as a conflict, so it is "not found"; a missing file that is in conflict would be
  // settled as a deletion.
  const std::vector<Case> cases = {
      {"new.txt", "File is not in conflict: new.txt. Only a conflicted file can be marked resolved."},
      {"changed.txt",
       "File is not in conflict: changed.txt. Only a conflicted file can be marked resolved."},
      {"gone.txt", "File not found: gone.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = resolve_conflict_file(handle.get(), c.path);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(porcelain(repo), "UU a.txt\n?? changed.txt\n?? new.txt\n");
}

// A conflicted file that the user replaced with a link to a file outside is staged as the link
// Git records, never as the content it points to.
TEST(ResolveConflictFile, ALinkIsStagedAsALinkAndNotFollowed) {
  TestRepo repo;
  make_conflicts(repo, {"a.txt"});
  test::TempDir outside;
  test::write_file(outside / "secret.txt", "outside secret\n");
  repo.remove("a.txt");
  std::filesystem::create_symlink(outside / "secret.txt", repo.path() / "a.txt");
  auto handle = test::open_lg2(repo);

  ASSERT_TRUE(resolve_conflict_file(handle.get(), "a.txt"));
  const std::string staged = repo.git({"ls-files", "--stage", "--", "a.txt"});
  // 120000 is Git's mode for a symbolic link, and the blob of a link holds the path it points to,
  // not the content found there.
  EXPECT_TRUE(staged.starts_with("120000 ")) << staged;
  EXPECT_EQ(repo.git({"cat-file", "-p", ":a.txt"}), (outside / "secret.txt").string());
}

// A lock file on the index would make every file's write fail, which resolving all passes over
// file by file: it is named first, and every file stays conflicted.
TEST(ResolveConflicts, AHeldIndexLockIsNamedAndNothingIsStaged) {
  TestRepo repo;
  make_conflicts(repo, {"a.txt", "b.txt"});
  // Both files are free of markers, so the lock is the one thing that can stop them from being
  // staged.
  repo.write("a.txt", "resolved a\n");
  repo.write("b.txt", "resolved b\n");
  const std::filesystem::path lock = repo.path() / ".git/index.lock";
  test::write_file(lock, "");
  const std::string refusal = existing_lock_file_text(lock.string()) + "; nothing was changed.";
  auto handle = test::open_lg2(repo);

  // The call for all files must fail here as a whole; a count of 0 would read as if there had been
  // nothing to settle.
  auto all = resolve_all_conflict_files(handle.get());
  ASSERT_FALSE(all) << *all;
  EXPECT_EQ(all.error(), "Cannot mark the conflicts resolved: " + refusal);
  auto one = resolve_conflict_file(handle.get(), "a.txt");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), "Cannot mark 'a.txt' resolved: " + refusal);
  std::filesystem::remove(lock);
  EXPECT_EQ(porcelain(repo), "UU a.txt\nUU b.txt\n");
}

TEST(ResolveAllConflictFiles, StagesFilesWithoutMarkersOnly) {
  TestRepo repo;
  make_conflicts(repo, {"a.txt", "b.txt", "c.txt"});
  repo.write("a.txt", "resolved a\n");
  repo.write("c.txt", "resolved c\n");
  // A lone closing marker, as after half an edit, is enough to keep the file in conflict.
  repo.write("b.txt", "half done\n>>>>>>> other\n");
  auto handle = test::open_lg2(repo);

  auto count = resolve_all_conflict_files(handle.get());
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 2u);
  EXPECT_EQ(porcelain(repo), "M  a.txt\nUU b.txt\nM  c.txt\n");
}

TEST(ResolveAllConflictFiles, MissingFileIsPassedOver) {
  TestRepo repo;
  make_conflicts(repo, {"a.txt", "b.txt"});
  repo.write("a.txt", "resolved\n");
  // Resolving a conflicted file by itself can take its absence as a deletion; the call for all
  // files does not guess that and leaves it out of the count.
  repo.remove("b.txt");
  auto handle = test::open_lg2(repo);
  auto count = resolve_all_conflict_files(handle.get());
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 1u);
}

TEST(ResolveAllConflictFiles, CountsOnlyFilesThatReachedTheIndex) {
  TestRepo repo;
  make_conflicts(repo, {"a.txt", "b.txt"});
  repo.write("a.txt", "resolved\n");
  repo.remove("b.txt");
  // A pipe has no content that Git can record, so staging it fails after a.txt was settled. The
  // count must tell what was staged and not how many files were tried.
  ASSERT_EQ(::mkfifo((repo.path() / "b.txt").c_str(), 0600), 0);  // no file Git can stage
  auto handle = test::open_lg2(repo);
  auto count = resolve_all_conflict_files(handle.get());
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 1u);
  // Removing the pipe does not change the index, so b.txt is still shown as "UU".
  std::filesystem::remove(repo.path() / "b.txt");
  EXPECT_EQ(porcelain(repo), "M  a.txt\nUU b.txt\n");
}

TEST(ResolveAllConflictFiles, MarkersInAnyEncodingAndBinaryConflictsStayConflicted) {
  TestRepo repo;
  // Called once for the base and once for each side, so that the three files conflict in the same
  // merge.
  auto write_sides = [&](const std::string& side) {
    repo.write("a.txt", side + "\n");
    repo.write("latin1.txt", "caf\xe9 " + side + "\n");  // Latin-1, not UTF-8
    // The length 5 keeps the NUL byte, which makes Git treat the file as binary: the merge writes
    // no markers and leaves our version in place.
    repo.write("image.bin", std::string("\x89PNG\0", 5) + side);
  };
  write_sides("base");
  repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "other"});
  write_sides("theirs");
  repo.commit_all("theirs");
  repo.git({"checkout", "-q", "main"});
  write_sides("ours");
  repo.commit_all("ours");
  test::run_git_status(repo.path(), {"merge", "-q", "other"});
  // These two checks confirm the starting point: the Latin-1 file did get markers and the binary
  // one did not. Otherwise the expected count below would prove nothing.
  ASSERT_NE(repo.read("latin1.txt").find("<<<<<<<"), std::string::npos);
  ASSERT_EQ(repo.read("image.bin"), std::string("\x89PNG\0", 5) + "ours");  // no markers
  repo.write("a.txt", "resolved\n");
  auto handle = test::open_lg2(repo);

  // Capturing starts before the call, since the warning is logged while the files are gone
  // through.
  test::LogCapture logs;
  auto count = resolve_all_conflict_files(handle.get());
  ASSERT_TRUE(count) << count.error();
  // Only a.txt counts. latin1.txt is held back by its markers, and image.bin because a binary file
  // without markers may simply not have been looked at by anyone.
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(porcelain(repo), "M  a.txt\nUU image.bin\nUU latin1.txt\n");
  const auto warnings = logs.messages("app_lib::git::repo", "WARN");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("1 binary file(s) left conflicted"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("image.bin"), std::string::npos) << warnings[0];

  // The user settles the binary file on its own: the side it holds (ours) is taken as it stands.
  ASSERT_TRUE(resolve_conflict_file(handle.get(), "image.bin"));
  // image.bin no longer appears because the staged version is ours and so equals HEAD.
  EXPECT_EQ(porcelain(repo), "M  a.txt\nUU latin1.txt\n");
}

TEST(ConflictJson, CompactInDeclarationOrder) {
  // The empty base content must still appear as "", and the quote, tab and escape character test
  // the escaping.
  ConflictInfo info{"a\"b.txt", "l\n", "r\n", "", "d", "m\t\x1b"};
  nlohmann::ordered_json json = info;
  // An indent of -1 gives one line without spaces, and ordered_json keeps the keys in the order
  // they were added. With `replace`, invalid UTF-8 in a file's text would become a replacement
  // character instead of an exception.
  EXPECT_EQ(json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
            R"({"file_path":"a\"b.txt","local_content":"l\n","remote_content":"r\n",)"
            R"("base_content":"","description":"d","claude_message":"m\t\u001b"})");
}

}  // namespace
}  // namespace vantrel::git
