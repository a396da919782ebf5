// The store's repository lists, theme and repository links on a real config.json.
#include <set>
#include <string>
#include <vector>

#include "commands/json_text.hpp"
#include "store_fixture.hpp"

namespace vantrel::config {
namespace {

using Paths = std::vector<std::string>;

// Makes runs of changes through the store functions and reads the results back from a real
// config.json. The file carries the state from call to call, so the order of the calls in a test
// decides what it expects: recent repositories stand newest first, while pins are appended at the
// end. Later tests turn to damaged files, blocked folders and a linked file. The helper here
// supplies distinct paths for filling the recent list.
Paths numbered_paths(int count) {
  Paths paths;
  for (int i = 0; i < count; ++i) paths.push_back("/repos/r" + std::to_string(i));
  return paths;
}

TEST_F(StoreTest, NothingIsCreatedUntilTheFirstChange) {
  const AppConfig config = get_config(secrets_);
  EXPECT_EQ(commands::result_text(config), commands::result_text(AppConfig{}));
  // Looks one level above the store's folder, which shows that a read creates not even the parent.
  EXPECT_FALSE(std::filesystem::exists(folder().parent_path()));

  ASSERT_TRUE(add_recent_repo(secrets_, "/repos/a"));
  ASSERT_TRUE(std::filesystem::is_regular_file(file()));
  const std::string text = file_text();
  // The text ends at the closing brace, with no newline after it.
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(get_recent_repos(secrets_), Paths{"/repos/a"});
  // Only config.json and its lock file: no temporary or kept copies are left behind.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"config.json", "config.json.lock"}));
}

TEST_F(StoreTest, ThemeEmptyMeansSystem) {
  EXPECT_EQ(get_theme(secrets_), "system");
  // With no file the theme field is empty, while a file that lacks the field reads as "system"
  // below. get_theme hides the difference by turning an empty theme into "system".
  EXPECT_EQ(get_config(secrets_).theme, "");

  write_config(R"({"providers":[],"recent_repos":[]})");
  EXPECT_EQ(get_theme(secrets_), "system");
  EXPECT_EQ(get_config(secrets_).theme, "system");

  ASSERT_TRUE(set_theme(secrets_, "dark"));
  EXPECT_EQ(get_theme(secrets_), "dark");
  ASSERT_TRUE(set_theme(secrets_, ""));
  EXPECT_EQ(get_theme(secrets_), "system");
  // The empty text is stored as given, and only get_theme translates it.
  EXPECT_EQ(get_config(secrets_).theme, "");
  ASSERT_TRUE(set_theme(secrets_, "solarized"));
  EXPECT_EQ(get_theme(secrets_), "solarized");
}

TEST_F(StoreTest, RecentListKeepsTwentyMostRecentFirst) {
  // Paths go in from r0 to r19, so r19 ends up at the front and r0 at the back.
  for (const std::string& path : numbered_paths(20)) ASSERT_TRUE(add_recent_repo(secrets_, path));
  ASSERT_EQ(get_recent_repos(secrets_).size(), 20u);
  EXPECT_EQ(get_recent_repos(secrets_).front(), "/repos/r19");
  EXPECT_EQ(get_recent_repos(secrets_).back(), "/repos/r0");

  ASSERT_TRUE(add_recent_repo(secrets_, "/repos/new"));
  Paths recent = get_recent_repos(secrets_);
  ASSERT_EQ(recent.size(), 20u);
  EXPECT_EQ(recent.front(), "/repos/new");
  EXPECT_EQ(recent.back(), "/repos/r1");  // the oldest, r0, is gone

  // r10 is already listed, so it moves to the front instead of being added again. The length stays
  // 20 and nothing drops off the end.
  ASSERT_TRUE(add_recent_repo(secrets_, "/repos/r10"));
  recent = get_recent_repos(secrets_);
  ASSERT_EQ(recent.size(), 20u);
  EXPECT_EQ(recent.front(), "/repos/r10");
  EXPECT_EQ(std::count(recent.begin(), recent.end(), "/repos/r10"), 1);
}

TEST_F(StoreTest, PathsCompareByteForByte) {
  ASSERT_TRUE(add_recent_repo(secrets_, "/repos/App"));
  ASSERT_TRUE(add_recent_repo(secrets_, "/repos/app"));
  ASSERT_TRUE(add_recent_repo(secrets_, "/repos/app/"));
  EXPECT_EQ(get_recent_repos(secrets_), (Paths{"/repos/app/", "/repos/app", "/repos/App"}));
  // Removing a path that is not listed succeeds and changes nothing. The different case matters
  // even if the file system would treat the names as one.
  ASSERT_TRUE(remove_recent_repo(secrets_, "/repos/APP"));
  EXPECT_EQ(get_recent_repos(secrets_).size(), 3u);
  // Only the exact text goes; the same path with a trailing slash stays as an entry of its own.
  ASSERT_TRUE(remove_recent_repo(secrets_, "/repos/app"));
  EXPECT_EQ(get_recent_repos(secrets_), (Paths{"/repos/app/", "/repos/App"}));
}

TEST_F(StoreTest, PinningAndUnpinning) {
  ASSERT_TRUE(add_recent_repo(secrets_, "/a"));
  ASSERT_TRUE(add_recent_repo(secrets_, "/b"));
  ASSERT_TRUE(pin_repo(secrets_, "/a"));
  // "/c" was never opened, so pinning does not require a path to be in the recent list. "/a" was
  // there, and pinning took it out.
  ASSERT_TRUE(pin_repo(secrets_, "/c"));
  EXPECT_EQ(get_recent_repos(secrets_), Paths{"/b"});
  EXPECT_EQ(get_pinned_repos(secrets_), (Paths{"/a", "/c"}));

  ASSERT_TRUE(pin_repo(secrets_, "/a"));  // pinning again moves it to the end
  EXPECT_EQ(get_pinned_repos(secrets_), (Paths{"/c", "/a"}));

  // Opening a pinned repository lists it as recent too and leaves the order of the pins alone. A
  // path can thus be in both lists, although pinning itself removes it from the recent one.
  ASSERT_TRUE(add_recent_repo(secrets_, "/c"));  // opening a pinned repository
  EXPECT_EQ(get_recent_repos(secrets_), (Paths{"/c", "/b"}));
  EXPECT_EQ(get_pinned_repos(secrets_), (Paths{"/c", "/a"}));

  ASSERT_TRUE(remove_recent_repo(secrets_, "/c"));  // does not unpin
  EXPECT_EQ(get_pinned_repos(secrets_), (Paths{"/c", "/a"}));

  // Unpinning puts the path at the front of the recent list: ["/b"] becomes ["/a", "/b"].
  ASSERT_TRUE(unpin_repo(secrets_, "/a"));
  EXPECT_EQ(get_pinned_repos(secrets_), Paths{"/c"});
  EXPECT_EQ(get_recent_repos(secrets_), (Paths{"/a", "/b"}));

  // The path was not pinned, yet the call succeeds and still adds it to the recent list.
  ASSERT_TRUE(unpin_repo(secrets_, "/never-pinned"));
  EXPECT_EQ(get_recent_repos(secrets_), (Paths{"/never-pinned", "/a", "/b"}));
}

TEST_F(StoreTest, UnpinningGoesPastTheLimitOfTwenty) {
  for (const std::string& path : numbered_paths(20)) ASSERT_TRUE(add_recent_repo(secrets_, path));
  ASSERT_TRUE(pin_repo(secrets_, "/pinned"));
  ASSERT_TRUE(unpin_repo(secrets_, "/pinned"));
  Paths recent = get_recent_repos(secrets_);
  // Unpinning adds at the front without cutting the list, so the 20 entries become 21.
  ASSERT_EQ(recent.size(), 21u);
  EXPECT_EQ(recent.front(), "/pinned");
  // The next open shortens it to twenty again.
  ASSERT_TRUE(add_recent_repo(secrets_, "/opened"));
  recent = get_recent_repos(secrets_);
  // Opening makes 22 entries for a moment, and the cut to 20 drops the two oldest, r0 and r1. The
  // unpinned path stays, now second.
  ASSERT_EQ(recent.size(), 20u);
  EXPECT_EQ(recent[0], "/opened");
  EXPECT_EQ(recent[1], "/pinned");
}

TEST_F(StoreTest, RepositoryLinksToDeployTargets) {
  EXPECT_EQ(get_repo_deploy_target(secrets_, "/site"), std::nullopt);
  // The target's id is stored without a check that such a deploy target exists.
  ASSERT_TRUE(set_repo_deploy_target(secrets_, "/site", "no-such-target"));
  EXPECT_EQ(get_repo_deploy_target(secrets_, "/site"), "no-such-target");
  ASSERT_TRUE(set_repo_deploy_target(secrets_, "/site", "t1"));
  EXPECT_EQ(get_repo_deploy_target(secrets_, "/site"), "t1");
  EXPECT_EQ(get_repo_deploy_target(secrets_, "/site/"), std::nullopt);
  EXPECT_EQ(get_repo_deploy_target(secrets_, "/Site"), std::nullopt);
}

TEST_F(StoreTest, DamagedOrForeignFilesReadAsDefault) {
  // In turn: text after the record, a port beyond 16 bits, a repeated field, a byte that is not
  // UTF-8, an empty file and a cut-off one. The first three also hold a readable "/a", so a reader
  // that salvaged parts would not match the default.
  const std::string cases[] = {
      R"({"providers":[],"recent_repos":["/a"]} trailing)",
      R"({"providers":[{"id":"p","name":"n","provider_type":"github","url":"u",)"
      R"("ssh_port":70000}],"recent_repos":["/a"]})",
      R"({"providers":[],"recent_repos":["/a"],"recent_repos":[]})",
      "{\"providers\":[],\"recent_repos\":[\"/\xff\"]}",
      "",
      "{\"providers\":[],\"rec",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    write_config(text);
    EXPECT_EQ(commands::result_text(get_config(secrets_)), commands::result_text(AppConfig{}));
    EXPECT_EQ(file_text(), text);  // reading never rewrites a file it cannot use
  }
}

TEST_F(StoreTest, SavingOverADamagedFileKeepsACopyOnce) {
  const std::string damaged = R"({"providers":[],"recent_repos":["/precious"],)";
  write_config(damaged);
  ASSERT_TRUE(set_theme(secrets_, "dark"));
  // The first save moved the damaged text aside and wrote a good file, so this one must not make a
  // second copy.
  ASSERT_TRUE(set_theme(secrets_, "light"));

  std::vector<std::filesystem::path> kept;
  for (const auto& entry : std::filesystem::directory_iterator(folder())) {
    if (entry.path().filename().string().starts_with("config.json.bad-")) {
      kept.push_back(entry.path());
    }
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(test::read_file(kept[0]), damaged);
  EXPECT_EQ(get_theme(secrets_), "light");
  // "/precious" is kept only in the copy. Nothing from the damaged text is carried into the new
  // configuration.
  EXPECT_EQ(get_recent_repos(secrets_), Paths{});
}

TEST_F(StoreTest, SaveErrorsNameTheStep) {
  // The configuration folder's place is taken by a file.
  test::write_file(folder(), "not a folder");
  // The parent folder exists, so the first step to fail is taking the lock inside what is really a
  // file.
  auto status = add_recent_repo(secrets_, "/a");
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("Failed to lock config: ")) << status.error();

  // Now the parent itself becomes a file, so the failure comes earlier, when the folder is to be
  // created.
  std::filesystem::remove_all(folder().parent_path());
  test::write_file(folder().parent_path(), "not a folder either");
  status = add_recent_repo(secrets_, "/a");
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("Failed to create config directory: ")) << status.error();
  EXPECT_NE(status.error().find("(os error "), std::string::npos) << status.error();
}

}  // namespace
}  // namespace vantrel::config

namespace vantrel::config {
namespace {

TEST_F(StoreTest, ALinkedConfigFileKeepsItsLink) {
  // The real file lies outside the store's folder and has another name, as when settings are kept
  // elsewhere and linked in.
  const std::filesystem::path real = folder().parent_path() / "dotfiles" / "vantrel.json";
  test::write_file(real, R"({"providers":[],"recent_repos":["/a"]})");
  std::filesystem::create_directories(folder());
  std::filesystem::create_symlink(real, file());
  ASSERT_TRUE(add_recent_repo(secrets_, "/b"));
  // Renaming a new file over the link would replace it with a regular file, so the save has to
  // write to the link's target.
  EXPECT_TRUE(std::filesystem::is_symlink(file()));
  EXPECT_EQ(get_recent_repos(secrets_), (std::vector<std::string>{"/b", "/a"}));
  // Read through the real path, to show that the change reached the target and not just the linked
  // name.
  EXPECT_NE(test::read_file(real).find("\"/b\""), std::string::npos);
}

}  // namespace
}  // namespace vantrel::config
