// How long a change holds the configuration lock, and what a change that waited too long is
// told. A change of one record stores its own secret before it takes the lock and reads the
// others for its answer after it: under the lock it works on the file alone.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <latch>
#include <thread>

#include "config/config_lock.hpp"
#include "store_fixture.hpp"

namespace vantrel::config {
namespace {

// Passes every call on and counts the reads made while the configuration lock is held,
// which a descriptor of its own on the lock file finds taken.
class LockWatchingStore final : public CredentialStore {
 public:
  explicit LockWatchingStore(CredentialStore& inner) : inner_(inner) {}
  Result<std::optional<std::string>> read_secret(SecretKind kind, const std::string& id) override {
    note_read();
    return inner_.read_secret(kind, id);
  }
  Status write_secret(SecretKind kind, const std::string& id, const std::string& secret) override {
    return inner_.write_secret(kind, id, secret);
  }
  Status delete_secret(SecretKind kind, const std::string& id) override {
    return inner_.delete_secret(kind, id);
  }
  int reads = 0;
  int reads_under_lock = 0;

 private:
  void note_read() {
    ++reads;
    std::filesystem::path lock = config_file_path();
    lock += ".lock";
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) ++reads_under_lock;
    ::close(fd);  // gives back what it took
  }
  CredentialStore& inner_;
};

constexpr int kProviders = 136;
constexpr int kTargets = 134;

TEST_F(StoreTest, AChangeOfOneRecordAsksTheCredentialStoreNothingUnderTheLock) {
  AppConfig many;
  for (int i = 0; i < kProviders; ++i) {
    many.providers.push_back(provider("p" + std::to_string(i), "token-p" + std::to_string(i)));
  }
  for (int i = 0; i < kTargets; ++i) {
    many.deploy_targets.push_back(target("t" + std::to_string(i), "pw-t" + std::to_string(i)));
  }
  ASSERT_TRUE(save_config(secrets_, many));

  const struct {
    const char* name;
    std::function<Result<AppConfig>(CredentialStore&)> change;
    int providers, targets;
  } cases[] = {
      {"save_provider (new)", [](auto& s) { return save_provider(s, provider("new", "token-new")); },
       kProviders + 1, kTargets},
      {"save_provider (edit)", [](auto& s) { return save_provider(s, provider("p7", "token-p7")); },
       kProviders + 1, kTargets},
      {"save_deploy_target", [](auto& s) { return save_deploy_target(s, target("t3", "pw-t3")); },
       kProviders + 1, kTargets},
      {"remove_provider", [](auto& s) { return remove_provider(s, "new"); }, kProviders, kTargets},
      {"remove_deploy_target", [](auto& s) { return remove_deploy_target(s, "t9"); }, kProviders,
       kTargets - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LockWatchingStore watching(secrets_);
    auto answer = c.change(watching);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(watching.reads_under_lock, 0);
    // The answer still holds every secret, read after the lock was given back.
    ASSERT_EQ(answer->providers.size(), static_cast<size_t>(c.providers));
    ASSERT_EQ(answer->deploy_targets.size(), static_cast<size_t>(c.targets));
    for (const GitProvider& saved : answer->providers) EXPECT_EQ(saved.token, "token-" + saved.id);
    for (const DeployTarget& saved : answer->deploy_targets) EXPECT_EQ(saved.password, "pw-" + saved.id);
  }
  EXPECT_EQ(file_text().find("token-"), std::string::npos);
  EXPECT_EQ(secrets_.entries().size(), static_cast<size_t>(kProviders + kTargets - 1));
}

// The secret goes into the credential store before the change takes the lock: a change that
// then fails puts back the entry it found, or removes the one it made.
TEST_F(StoreTest, AChangeThatFailsAfterStoringItsSecretPutsBackTheEntry) {
  ASSERT_TRUE(save_provider(secrets_, provider("p", "old")));
  const std::string too_large(kMaxConfigFileBytes, 'n');
  GitProvider edited = provider("p", "new");
  edited.name = too_large;
  GitProvider added = provider("q", "token-q");
  added.name = too_large;
  DeployTarget target_added = target("t", "pw-t");
  target_added.name = too_large;
  EXPECT_FALSE(save_provider(secrets_, edited));
  EXPECT_FALSE(save_provider(secrets_, added));
  EXPECT_FALSE(save_deploy_target(secrets_, target_added));
  const auto entries = secrets_.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.at({SecretKind::provider, "p"}), "old");
}

// Changes of this process queue for the lock among themselves: one that waited out its bound
// behind them is told so, and no other process is blamed.
TEST_F(StoreTest, AWaitInThisProcesssOwnQueueBlamesNoOtherProcess) {
  std::latch held(1);
  std::latch release(1);
  std::thread holder([&] {
    auto lock = lock_config_for_change();
    EXPECT_TRUE(lock) << lock.error();
    held.count_down();
    release.wait();
  });
  held.wait();
  const auto waited = lock_config_for_change(std::chrono::seconds(2));
  release.count_down();
  holder.join();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(),
            "Failed to lock config: other configuration changes of this program kept it busy for "
            "more than 2 seconds");
  EXPECT_TRUE(lock_config_for_change(std::chrono::seconds(2)));
}

}  // namespace
}  // namespace vantrel::config
