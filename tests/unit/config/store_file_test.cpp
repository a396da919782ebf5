// config.json as a hostile or awkward file: what it may hold, where it may stand, and what a
// save leaves beside it.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "commands/json_text.hpp"
#include "store_fixture.hpp"
#include "support/log_capture.hpp"

namespace vantrel::config {
namespace {

using Paths = std::vector<std::string>;

// Puts awkward things in the place of config.json and checks what the store reads, writes and
// leaves behind. Tests typically set up the file or folder, call a getter, make a change through
// the store, then inspect both the values and the directory entries. The two helpers here list
// those entries, and kept_copies picks out the files that a save moved aside. Getters and setters
// share state through the file on disk, while secrets go to the in-memory credential store.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Returns bare names, so callers join them to the folder before opening one. Matching by prefix
// leaves the rest of the name free.
std::vector<std::string> kept_copies(const std::filesystem::path& folder) {
  std::vector<std::string> kept;
  for (const std::string& name : names_in(folder)) {
    if (name.starts_with("config.json.bad-")) kept.push_back(name);
  }
  return kept;
}

TEST_F(StoreTest, HostileFilesReadAsDefaultAndAreKeptOnTheNextSave) {
  // The brackets are balanced and x is a name the reader ignores, so nesting depth is the only
  // thing wrong with this text.
  const std::string deep_member = R"({"providers":[],"recent_repos":["/a"],"x":)" +
                                  std::string(1'000'000, '[') + std::string(1'000'000, ']') +
                                  "}";
  // The string alone is as long as the size bound, so the JSON around it takes the file past the
  // limit.
  const std::string huge_string = R"({"providers":[],"recent_repos":[")" +
                                  std::string(kMaxConfigFileBytes, 'a') + R"("]})";
  struct Case {
    std::string name;
    std::string text;
  };
  // The NUL row appends the byte to a std::string, because a plain C string would end at it and
  // lose the rest of the text.
  const Case cases[] = {
      {"an ignored member nested a million deep", deep_member},
      {"an unclosed million-deep member", R"({"providers":[],"x":)" + std::string(1'000'000, '{')},
      {"a string past the size bound", huge_string},
      {"recent_repos as a text", R"({"providers":[],"recent_repos":"/a"})"},
      {"a provider as a number", R"({"providers":[5],"recent_repos":[]})"},
      {"a theme as a list", R"({"providers":[],"recent_repos":[],"theme":["dark"]})"},
      {"a NUL byte", std::string(R"({"providers":[],"recent_repos":["/a)") + '\0' + "\"]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row with no folder, so that the count of kept copies below cannot include one
    // from an earlier row.
    std::filesystem::remove_all(folder());
    write_config(c.text);
    // Compares the whole configuration with a default one through its JSON text, so a single field
    // taken from the bad file would show.
    EXPECT_EQ(commands::result_text(get_config(secrets_)), commands::result_text(AppConfig{}));
    EXPECT_EQ(get_recent_repos(secrets_), Paths{});
    ASSERT_TRUE(set_theme(secrets_, "dark"));
    EXPECT_EQ(get_theme(secrets_), "dark");
    const std::vector<std::string> kept = kept_copies(folder());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(test::read_file(folder() / kept[0]) == c.text);  // no dump of a huge text
  }
}

TEST_F(StoreTest, AByteOrderMarkIsReadPastAndNotWrittenBack) {
  // The three bytes are the UTF-8 byte order mark.
  write_config("\xEF\xBB\xBF" R"({"providers":[],"recent_repos":["/a"]})");
  EXPECT_EQ(get_recent_repos(secrets_), Paths{"/a"});
  ASSERT_TRUE(pin_repo(secrets_, "/p"));
  // Pinning rewrote the file, and its first byte is now the brace. The absence of a kept copy
  // shows that the mark did not make the file count as damaged.
  EXPECT_EQ(file_text().front(), '{');
  EXPECT_TRUE(kept_copies(folder()).empty());
}

TEST_F(StoreTest, AConfigJsonThatIsNoFileIsMovedAsideOnceAndTheChangeGoesOn) {
  using Kind = std::filesystem::file_type;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    Kind kind;  // what the kept entry is
  };
  // Each entry could trap a careless reader: opening a pipe with no writer blocks, /dev/zero never
  // ends, and a link to itself cannot be resolved. The functions expect nothing at the path yet.
  const Case cases[] = {
      {"a pipe", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, Kind::fifo},
      {"a folder", [](const auto& at) { test::write_file(at / "inside", "x"); }, Kind::directory},
      {"a link to /dev/zero",
       [](const auto& at) { std::filesystem::create_symlink("/dev/zero", at); }, Kind::symlink},
      {"a link to a folder",
       [](const auto& at) { std::filesystem::create_symlink(at.parent_path(), at); },
       Kind::symlink},
      {"a link to itself", [](const auto& at) { std::filesystem::create_symlink(at, at); },
       Kind::symlink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder());
    // mkfifo and create_symlink do not create missing parent folders.
    std::filesystem::create_directories(folder());
    c.make(file());
    EXPECT_EQ(commands::result_text(get_config(secrets_)), commands::result_text(AppConfig{}));

    // Capture begins after the read above, so the single warning expected below must come from the
    // two saves.
    test::LogCapture logs;
    // Two changes, but one kept copy and one warning: the first save moves the strange entry
    // aside, and the second finds an ordinary file.
    ASSERT_TRUE(set_theme(secrets_, "dark"));
    ASSERT_TRUE(pin_repo(secrets_, "/p"));
    EXPECT_EQ(get_theme(secrets_), "dark");
    EXPECT_EQ(get_pinned_repos(secrets_), Paths{"/p"});
    // symlink_status looks at the entry itself. Plain status would follow a link and accept one
    // that points to a regular file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file())));

    const std::vector<std::string> kept = kept_copies(folder());
    ASSERT_EQ(kept.size(), 1u);
    // The entry must have been moved as it was: a link stays a link, instead of its target being
    // moved or copied.
    EXPECT_EQ(std::filesystem::symlink_status(folder() / kept[0]).type(), c.kind);
    const auto warnings = logs.messages("app_lib", "WARN");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find((folder() / kept[0]).string()), std::string::npos) << warnings[0];
  }
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
}

TEST_F(StoreTest, AChangeTooLargeForTheFileIsRefusedAndChangesNothing) {
  ASSERT_TRUE(pin_repo(secrets_, "/a"));
  const std::string before = file_text();
  // The path alone is as long as the size bound, so any JSON text holding it must exceed the
  // limit.
  auto status = pin_repo(secrets_, std::string(kMaxConfigFileBytes, 'x'));
  ASSERT_FALSE(status);
  // Only the start is compared, since the message goes on after "take ". The output on failure is
  // cut to 200 characters for the same reason that the path is huge.
  EXPECT_TRUE(status.error().starts_with("Failed to serialize config: the configuration would "
                                         "take "))
      << status.error().substr(0, 200);
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(get_pinned_repos(secrets_), Paths{"/a"});
}

TEST_F(StoreTest, EveryLoadMovesASecretLeftInTheFile) {
  // Both secrets begin with "legacy" and nothing else in the text does, so one search for that
  // word later proves that neither is left in the file.
  const std::string legacy = R"({"providers":[{"id":"p","name":"n","provider_type":"gitlab",
      "url":"u","token":"legacy-token"}],"recent_repos":["/a"],"pinned_repos":["/p"],
      "repo_deploy_targets":{"/a":"t"},
      "deploy_targets":[{"id":"t","name":"n","host":"h","user":"u","remote_path":"/srv",
                         "password":"legacy-pw"}]})";
  // Each getter is tried alone, because any of them may be the first to touch an old file. Even
  // get_theme, which returns no secret, must move them.
  const std::pair<const char*, std::function<void(CredentialStore&)>> loads[] = {
      {"get_theme", [](CredentialStore& s) { EXPECT_EQ(get_theme(s), "system"); }},
      {"get_recent_repos", [](CredentialStore& s) { EXPECT_EQ(get_recent_repos(s), Paths{"/a"}); }},
      {"get_pinned_repos", [](CredentialStore& s) { EXPECT_EQ(get_pinned_repos(s), Paths{"/p"}); }},
      {"get_repo_deploy_target",
       [](CredentialStore& s) { EXPECT_EQ(get_repo_deploy_target(s, "/a"), "t"); }},
      {"get_config",
       [](CredentialStore& s) { EXPECT_EQ(get_config(s).providers.at(0).token, "legacy-token"); }},
  };
  for (const auto& [name, load] : loads) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(folder());
    // A new store for each getter, so that a secret moved by the previous one cannot satisfy the
    // checks.
    MemoryCredentialStore store;
    write_config(legacy);
    load(store);
    EXPECT_EQ(file_text().find("legacy"), std::string::npos) << file_text();
    EXPECT_EQ(store.read_secret(SecretKind::provider, "p").value(), "legacy-token");
    EXPECT_EQ(store.read_secret(SecretKind::deploy_target, "t").value(), "legacy-pw");
    // Taken after the first load, so the comparison below counts only writes by the second. For
    // get_config that second load must still return the token, which by now is in the store and no
    // longer in the file.
    const int writes = store.write_count();
    load(store);  // once moved, nothing more is written
    EXPECT_EQ(store.write_count(), writes);
  }
}

TEST_F(StoreTest, StaleTempFilesOfOurOwnNamingGoAtTheNextSave) {
  ASSERT_TRUE(set_theme(secrets_, "dark"));
  // Left by writes that were killed before their rename, and things that only look alike.
  const std::vector<std::string> stale = {".config.json.tmp-a1B2c3", ".config.json.tmp-ZZZZZZ"};
  // Each name misses the pattern in one way: three characters after the dash, seven, a dot among
  // the six, no leading dot, or another base name. All must survive the clean-up.
  const std::vector<std::string> foreign = {".config.json.tmp-abc", ".config.json.tmp-abcdefg",
                                            ".config.json.tmp-ab.def", "config.json.tmp-abcdef",
                                            ".other.json.tmp-abcdef"};
  for (const std::string& name : stale) test::write_file(folder() / name, "{\"partial");
  for (const std::string& name : foreign) test::write_file(folder() / name, "keep");
  // The name fits the pattern exactly, but it is a folder, and only files are removed.
  std::filesystem::create_directories(folder() / ".config.json.tmp-dir123");

  // A different theme, so that the save has something to write.
  ASSERT_TRUE(set_theme(secrets_, "light"));
  std::set<std::string> expected = {"config.json", "config.json.lock", ".config.json.tmp-dir123"};
  expected.insert(foreign.begin(), foreign.end());
  EXPECT_EQ(names_in(folder()), expected);
}

TEST_F(StoreTest, ASaveThatChangesNothingLeavesTheFileAsItStands) {
  // Replacing a file by renaming a new one over it gives the path a new inode, so the number tells
  // a real save from a skipped one.
  auto inode = [&] {
    struct stat info {};
    return ::stat(file().c_str(), &info) == 0 ? info.st_ino : ino_t{0};
  };
  ASSERT_TRUE(add_recent_repo(secrets_, "/a"));
  const auto written = inode();
  ASSERT_TRUE(add_recent_repo(secrets_, "/a"));  // already first: the same text
  EXPECT_EQ(inode(), written);
  ASSERT_TRUE(add_recent_repo(secrets_, "/b"));
  EXPECT_NE(inode(), written);
  EXPECT_EQ(get_recent_repos(secrets_), (Paths{"/b", "/a"}));
}

TEST_F(StoreTest, AFolderThatRefusesNewFilesIsWrittenInPlace) {
  ASSERT_TRUE(add_recent_repo(secrets_, "/a"));
  // Without this the lock file from the first save would still be there, and the changes would not
  // have to cope with being unable to create it.
  std::filesystem::remove(folder() / "config.json.lock");
  // The folder refuses new files; config.json takes writes.
  std::filesystem::permissions(folder(), std::filesystem::perms(0555));
  // Root may write to the folder whatever its mode, so the body runs in a child without
  // capabilities. The result is 0 when both changes succeed and 1 when one fails.
  const int outcome = run_without_capabilities([&] {
    MemoryCredentialStore store;
    return pin_repo(store, "/pinned").has_value() && add_recent_repo(store, "/b").has_value();
  });
  // Restored before the assertion, which would otherwise end the test with a folder that cannot be
  // emptied during clean-up.
  std::filesystem::permissions(folder(), std::filesystem::perms(0755));
  ASSERT_EQ(outcome, 0);
  // The child's memory is gone, so these values can only have come through config.json.
  EXPECT_EQ(get_pinned_repos(secrets_), Paths{"/pinned"});
  EXPECT_EQ(get_recent_repos(secrets_), (Paths{"/b", "/a"}));
  EXPECT_EQ(names_in(folder()), std::set<std::string>{"config.json"});
}

}  // namespace
}  // namespace vantrel::config
