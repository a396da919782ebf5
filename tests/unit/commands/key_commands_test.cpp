/*
 * Runs the SSH key commands against a key folder that the test empties, fills and removes again.
 * It first expects an empty list and an error naming the missing file, then writes a key pair and
 * reads it back through the same host, so the commands must look at the disk on each call.
 */
#include <gtest/gtest.h>

#include "util/folders.hpp"
#include "host_fixture.hpp"
#include "support/isolated_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::commands {
namespace {

TEST(KeyCommands, ListAndReadKeysOfTheHomeSshFolder) {
  vantrel::test::isolate_environment();
  std::filesystem::remove_all(ssh_dir());
  test::Host host;
  EXPECT_EQ(host.call("detect_ssh_keys").body, "[]");
  const auto missing = host.call("get_public_key", R"({"keyType":"ed25519"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "No public key found at " + (ssh_dir() / "id_ed25519.pub").string());

  vantrel::test::write_file(ssh_dir() / "id_ed25519", "private");
  vantrel::test::write_file(ssh_dir() / "id_ed25519.pub", "  ssh-ed25519 AAAA me@host\n");
  // Both spellings lead to `id_ed25519.pub`, and the answer has lost the spaces and newline around
  // the stored text.
  for (const char* type : {"ed25519", "id_ed25519"}) {
    const auto key = host.call("get_public_key", std::string(R"({"keyType":")") + type + "\"}");
    EXPECT_EQ(key.body, R"("ssh-ed25519 AAAA me@host")") << type;
  }
  const auto keys = nlohmann::json::parse(host.call("detect_ssh_keys").body);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0]["name"], "id_ed25519");
  EXPECT_EQ(host.call("get_public_key", "{}").body,
            "invalid args `keyType` for command `get_public_key`: command get_public_key "
            "missing required key keyType");
  std::filesystem::remove_all(ssh_dir());
}

}  // namespace
}  // namespace vantrel::commands
