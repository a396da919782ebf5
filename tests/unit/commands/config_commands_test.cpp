/*
 * Checks the configuration commands from outside: each is called by name with JSON arguments, as
 * text, and judged by its reply and by what later commands or the file on disk then show. The
 * configuration file is the state that the commands share, so SetUp removes it and each test
 * starts from the defaults. Calls within a test build on each other, and their order matters. The
 * last test also holds the lock beside that file, to see which commands wait for it and for how
 * long.
 */
#include <gtest/gtest.h>
#include <sys/file.h>

#include <chrono>

#include "config/config_file.hpp"
#include "config/config_lock.hpp"
#include "host_fixture.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"
#include "util/file_descriptor.hpp"

namespace vantrel::commands {
namespace {

// Holds the host that takes the commands. It is a member, so it is made before SetUp runs and is
// new for each test.
class ConfigCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // This comes first, so that the path removed on the next line is looked up in the isolated
    // environment.
    vantrel::test::isolate_environment();
    std::filesystem::remove(config::config_file_path());
  }
  nlohmann::json config() { return nlohmann::json::parse(host.ok("get_config")); }
  // The ids in the order of the list, which the tests compare. `list` must be a key that
  // get_config writes, and its entries must have an `id`: looking up a missing key in a const JSON
  // value is undefined.
  std::vector<std::string> ids(const char* list) {
    std::vector<std::string> out;
    // Kept in a variable because the loop walks a reference into it; a temporary could be gone
    // before the first entry is read.
    const auto whole = config();
    for (const auto& entry : whole[list]) out.push_back(entry["id"]);
    return out;
  }
  test::Host host;
};

// The arguments for save_provider. Both texts are pasted in as they are, so they must not hold
// quotes, backslashes or control characters.
std::string provider(const std::string& id, const std::string& token = "tok") {
  return R"({"provider":{"id":")" + id + R"(","name":"n","provider_type":"github","url":"https://github.com","token":")" + token + R"("}})";
}

TEST_F(ConfigCommands, WithNoFileTheDefaultsAnswer) {
  // Compared as text, not as parsed JSON, so the order of the fields counts as well.
  EXPECT_EQ(host.ok("get_config"),
            R"({"providers":[],"default_clone_dir":null,"recent_repos":[],"theme":"",)"
            R"("deploy_targets":[],"repo_deploy_targets":{},"pinned_repos":[]})");
  EXPECT_EQ(host.ok("get_theme"), R"("system")");
  EXPECT_EQ(host.ok("get_recent_repos"), "[]");
  EXPECT_EQ(host.ok("get_pinned_repos"), "[]");
  EXPECT_EQ(host.ok("get_repo_deploy_target", R"({"repoPath":"/r"})"), "null");
}

TEST_F(ConfigCommands, SavingProvidersKeepsOrderMovesTheEditedOneAndKeepsTokensOutOfTheFile) {
  for (const char* id : {"a", "b", "c"}) host.ok("save_provider", provider(id));
  // Saving an id that is already there replaces its entry and puts it last: a, b, c becomes a, c,
  // b, still with three entries.
  const auto saved = nlohmann::json::parse(host.ok("save_provider", provider("b", "secret-b")));
  std::vector<std::string> order;
  for (const auto& p : saved["providers"]) order.push_back(p["id"]);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(saved["providers"][2]["token"], "secret-b");
  // The reply carries the token, while the file must not hold it.
  EXPECT_EQ(vantrel::test::read_file(config::config_file_path()).find("secret-b"),
            std::string::npos);

  const auto after = nlohmann::json::parse(host.ok("remove_provider", R"({"providerId":"a"})"));
  EXPECT_EQ(after["providers"].size(), 2u);
  EXPECT_EQ(ids("providers"), (std::vector<std::string>{"c", "b"}));
  // Removing an unknown id is no error and leaves the list as it was.
  host.ok("remove_provider", R"({"providerId":"nobody"})");
  EXPECT_EQ(ids("providers"), (std::vector<std::string>{"c", "b"}));
}

TEST_F(ConfigCommands, RecentAndPinnedLists) {
  host.ok("pin_repo", R"({"path":"/p"})");
  host.ok("remove_recent_repo", R"({"path":"/P"})");  // exact match only: nothing removed
  EXPECT_EQ(host.ok("get_pinned_repos"), R"(["/p"])");
  // Unpinning puts a path at the front of the recent list, even one that was never pinned. The 20
  // paths here and /p after them make 21 entries with /p first, which also shows that the list is
  // not cut at 20.
  for (int i = 0; i < 20; ++i) host.ok("unpin_repo", R"({"path":"/r)" + std::to_string(i) + R"("})");
  host.ok("unpin_repo", R"({"path":"/p"})");
  const auto recent = nlohmann::json::parse(host.ok("get_recent_repos"));
  ASSERT_EQ(recent.size(), 21u);
  EXPECT_EQ(recent[0], "/p");
  EXPECT_EQ(host.ok("get_pinned_repos"), "[]");
  host.ok("remove_recent_repo", R"({"path":"/p"})");
  EXPECT_EQ(nlohmann::json::parse(host.ok("get_recent_repos")).size(), 20u);
}

TEST_F(ConfigCommands, ThemeAndDeployTargets) {
  EXPECT_EQ(host.ok("set_theme", R"({"theme":"dark"})"), "null");
  EXPECT_EQ(host.ok("get_theme"), R"("dark")");
  host.ok("save_deploy_target",
     R"({"target":{"id":"t1","name":"web","host":"h","user":"u","remote_path":"/srv"}})");
  // The target was saved without a port, and 22 was filled in.
  EXPECT_EQ(config()["deploy_targets"][0]["port"], 22);
  EXPECT_EQ(host.ok("set_repo_deploy_target", R"({"repoPath":"/r","targetId":"t1"})"), "null");
  EXPECT_EQ(host.ok("get_repo_deploy_target", R"({"repoPath":"/r"})"), R"("t1")");
  const auto removed = nlohmann::json::parse(host.ok("remove_deploy_target", R"({"targetId":"t1"})"));
  EXPECT_TRUE(removed["deploy_targets"].empty());
}

TEST_F(ConfigCommands, ArgumentFailuresChangeNothing) {
  // `error` is the whole expected reply, or nullptr where only its start is compared. That case
  // gives the port as null, which is refused, while a port left out is accepted.
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"save_provider", R"({})",
       "invalid args `provider` for command `save_provider`: command save_provider missing "
       "required key provider"},
      {"save_provider", R"({"provider":{"id":"x"}})",
       "invalid args `provider` for command `save_provider`: missing field `name`"},
      {"save_deploy_target",
       R"({"target":{"id":"t","name":"n","host":"h","user":"u","remote_path":"/","port":null}})",
       nullptr},
      {"set_theme", R"({"theme":1})",
       "invalid args `theme` for command `set_theme`: invalid type: integer `1`, expected a "
       "string"},
      {"set_repo_deploy_target", R"({"repoPath":"/r"})",
       "invalid args `targetId` for command `set_repo_deploy_target`: command "
       "set_repo_deploy_target missing required key targetId"},
  };
  for (const auto& c : cases) {
    const auto reply = host.call(c.name, c.args);
    EXPECT_FALSE(reply.ok) << c.name;
    if (c.error != nullptr) EXPECT_EQ(reply.body, c.error);
    else EXPECT_EQ(reply.body.rfind("invalid args `target` for command `save_deploy_target`: ", 0), 0u) << reply.body;
  }
  // SetUp removed the file, so finding none shows that no refused call wrote one, not even with
  // defaults.
  EXPECT_FALSE(std::filesystem::exists(config::config_file_path()));
}

TEST_F(ConfigCommands, HostileArgumentsGetAClearErrorAndChangeNothing) {
  // The brackets are balanced, so the depth is the only thing wrong with this text.
  const std::string deep = std::string(60'000, '[') + std::string(60'000, ']');
  // The path alone is as long as the largest allowed file, so with anything around it the
  // configuration is too big. The argument itself is read without complaint; the refusal comes
  // when saving.
  const std::string huge(config::kMaxConfigFileBytes, 'p');
  struct Case {
    const char* name;
    std::string args;
    std::string error_start;
  } cases[] = {
      {"save_provider", R"({"provider":)" + deep + "}",
       "invalid args `provider` for command `save_provider`: JSON nesting is deeper than 128"},
      {"save_deploy_target", R"({"target":{"id":"t","name":)" + deep + "}}",
       "invalid args `target` for command `save_deploy_target`: JSON nesting is deeper than"},
      {"pin_repo", R"({"path":")" + huge + R"("})",
       "Failed to serialize config: the configuration would take "},
      {"pin_repo", R"({"path":["/a"]})",
       "invalid args `path` for command `pin_repo`: invalid type: sequence, expected a string"},
      {"save_provider", R"({"provider":{"id":"p","name":"n","provider_type":"github","url":"u",)"
                        R"("ssh_port":"22"}})",
       "invalid args `provider` for command `save_provider`: invalid type: string \"22\""},
      // A NUL would name another file or folder wherever the text is used.
      {"save_provider", R"({"provider":{"id":"p","name":"n","provider_type":"github","url":"u",)"
                        R"("ssh_key_name":"id_work\u0000../x"}})",
       "Invalid SSH key name 'id_work': it contains a NUL character"},
      {"save_deploy_target", R"({"target":{"id":"t","name":"n","host":"h","user":"u",)"
                             R"("remote_path":"/srv/site\u0000/etc","ssh_key_name":"k"}})",
       "Invalid remote path '/srv/site': it contains a NUL character"},
      {"save_deploy_target", R"({"target":{"id":"t","name":"n","host":"h","user":"u",)"
                             R"("remote_path":"/srv","ssh_key_name":"\u0000k"}})",
       "Invalid SSH key name '': it contains a NUL character"},
      {"generate_ssh_key", R"({"email":"me@example.test\u0000 -f /tmp/x"})",
       "Invalid email 'me@example.test': it contains a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_start);
    const auto reply = host.call(c.name, c.args);
    EXPECT_FALSE(reply.ok);
    // Cut to 300 characters, so that a failure does not print a reply of great length.
    EXPECT_TRUE(reply.body.starts_with(c.error_start)) << reply.body.substr(0, 300);
  }
  // Asked only after all the cases: a change let through by one of them would show in these lists.
  EXPECT_EQ(host.ok("get_pinned_repos"), "[]");
  EXPECT_EQ(host.ok("get_theme"), R"("system")");
  EXPECT_EQ(config()["providers"].size(), 0u);
  EXPECT_EQ(config()["deploy_targets"].size(), 0u);
}

TEST_F(ConfigCommands, ALockHeldElsewhereStallsNoRepositoryCommandAndNoReadWaitsForAnother) {
  using std::chrono::steady_clock;
  const auto quoted = [](const std::string& text) { return nlohmann::json(text).dump(); };
  vantrel::test::TestRepo repo, second;
  host.ok("set_theme", R"({"theme":"dark"})");
  // Opened while the lock is free, so this repository does get into the recent list; `second`,
  // opened later, does not.
  host.ok("open_repository", R"({"path":)" + quoted(repo.path_string()) + "}");

  // Another process (an editor, a second program that was stopped) holds the lock: an open
  // description of the lock file that is not ours.
  std::filesystem::path lock_file = config::config_file_path();
  lock_file += ".lock";
  // There is no O_CREAT, so the lock file must already exist from the changes above. O_CLOEXEC
  // keeps programs started meanwhile from inheriting the descriptor, as an inherited copy would
  // hold the lock even after the close below.
  util::FileDescriptor other(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC));
  // An flock belongs to the open description, not to the process, so this one shuts out the
  // commands although they run in the same process.
  ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);

  // Taken before the first call, so that the limits below cover time spent queueing as well as
  // waiting.
  const auto started = steady_clock::now();
  std::vector<std::future<CommandReply>> reads, changes;
  for (int i = 0; i < 12; ++i) reads.push_back(host.start("get_theme"));
  for (int i = 0; i < 3; ++i) changes.push_back(host.start("set_theme", R"({"theme":"light"})"));
  auto status = host.start("get_repo_status");
  auto opened = host.start("open_repository", R"({"path":)" + quoted(second.path_string()) + "}");

  // Repository commands answer while the lock is still held, long before one change's wait
  // is over; the recent list, which open passes over when it cannot be saved, waits no longer
  // than a read.
  ASSERT_EQ(status.wait_for(config::kConfigLockWait / 2), std::future_status::ready);
  EXPECT_TRUE(status.get().ok);
  ASSERT_EQ(opened.wait_for(config::kConfigLockWait / 2), std::future_status::ready);
  EXPECT_TRUE(opened.get().ok);
  // The reads waited side by side, and then read the file as it stands.
  for (auto& read : reads) {
    // All 12 reads share one deadline counted from the start, so reads that waited one after
    // another would miss it.
    ASSERT_EQ(read.wait_until(started + config::kConfigLockWait), std::future_status::ready);
    EXPECT_EQ(read.get().body, R"("dark")");
  }
  // The changes each wait once, together, and then fail; none waits for another's wait.
  for (auto& change : changes) {
    // Three waits in a row would take about three times kConfigLockWait; two is the limit, so the
    // changes have to wait at the same time.
    ASSERT_EQ(change.wait_until(started + 2 * config::kConfigLockWait), std::future_status::ready);
    const auto reply = change.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.body.starts_with("Failed to lock config: another Vantrel process has held "))
        << reply.body;
  }
  // The second repository opened without being recorded. The lock is still held here, so this read
  // too goes ahead without it.
  EXPECT_EQ(host.ok("get_recent_repos"), "[" + quoted(repo.path_string()) + "]");

  // Closing the last descriptor of the open description gives up its lock, and the change that
  // failed before now goes through.
  other.close();
  host.ok("set_theme", R"({"theme":"light"})");
  EXPECT_EQ(host.ok("get_theme"), R"("light")");
}

}  // namespace
}  // namespace vantrel::commands
