#include "ssh/ssh_keys.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/error_of.hpp"
#include "support/fake_program.hpp"
#include "support/process_state.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::ssh {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Each test gets a home folder of its own.
class SshKeys : public ::testing::Test {
 protected:
  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path().string()};
  fs::path ssh = home.path() / ".ssh";

  void pair(const std::string& name, const std::string& public_text) {
    write_file(ssh / name, "private\n");
    write_file(ssh / (name + ".pub"), public_text);
  }
};

TEST_F(SshKeys, FindPrefersTheExactNameThenTheIdPrefix) {
  EXPECT_EQ(find_ssh_key("work"), std::nullopt);
  write_file(ssh / "id_work", "k");
  EXPECT_EQ(find_ssh_key("work"), ssh / "id_work");
  write_file(ssh / "work", "k");
  EXPECT_EQ(find_ssh_key("work"), ssh / "work");
  EXPECT_EQ(find_ssh_key("id_work"), ssh / "id_work");
  // Existence is all that counts: a folder is found.
  fs::create_directories(ssh / "id_folder");
  EXPECT_EQ(find_ssh_key("folder"), ssh / "id_folder");
}

TEST_F(SshKeys, FindNeverLeavesTheSshFolder) {
  // Entries that a name holding a path would reach, each of them present.
  write_file(home.path() / "outside", "k");
  write_file(ssh / "sub" / "inner", "k");
  fs::create_directories(ssh / "id_");
  for (const std::string& name :
       {std::string("/dev/zero"), (home.path() / "outside").string(), std::string("../outside"),
        std::string("sub/inner"), std::string(".."), std::string(""), std::string("x\0y", 3)}) {
    EXPECT_EQ(find_ssh_key(name), std::nullopt) << name;
  }
}

TEST_F(SshKeys, DetectWithoutFolderIsEmpty) { EXPECT_TRUE(detect_ssh_keys().empty()); }

TEST_F(SshKeys, DetectListsPairsSortedWithDefaultNamesFirst) {
  pair("work", "ssh-ed25519 AAAAwork me@work\n");
  pair("id_rsa", "ssh-rsa AAAArsa me\n");
  pair("Zed", "ecdsa-sha2-nistp256 AAAAzed\n");
  pair("id_ed25519", "ssh-ed25519 AAAAed\n");
  pair("id", "\n  ssh-ed25519 AAAAlead  \n");  // leading blank line: type unknown, text trimmed
  write_file(ssh / "orphan.pub", "ssh-rsa AAAA\n");  // no private twin
  write_file(ssh / "known_hosts", "x");
  write_file(ssh / "twin.pub.pub", "ssh-rsa AAAAtwice\n");  // both suffixes go
  write_file(ssh / "twin", "private");
  fs::create_directories(ssh / "dir");  // a folder as private twin still counts
  write_file(ssh / "dir.pub", "ssh-rsa AAAAdir\n");
  write_file(ssh / "bad", "private");
  write_file(ssh / "bad.pub", std::string("ssh-rsa \xff\xfe\n"));  // not UTF-8

  const std::vector<SshKeyInfo> keys = detect_ssh_keys();
  std::vector<std::string> names;
  for (const auto& key : keys) names.push_back(key.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id_ed25519", "id_rsa", "Zed", "bad", "dir", "id",
                                             "twin", "work"}));

  auto by_name = [&](const std::string& name) {
    for (const auto& key : keys)
      if (key.name == name) return key;
    return SshKeyInfo{};
  };
  EXPECT_EQ(by_name("id_ed25519"),
            (SshKeyInfo{true, "ed25519", "id_ed25519", (ssh / "id_ed25519.pub").string(),
                        (ssh / "id_ed25519").string(), "ssh-ed25519 AAAAed"}));
  EXPECT_EQ(by_name("id_rsa").key_type, "rsa");
  EXPECT_EQ(by_name("Zed").key_type, "ecdsa");
  EXPECT_EQ(by_name("id").key_type, "unknown");
  EXPECT_EQ(by_name("id").public_key_content, "ssh-ed25519 AAAAlead");
  EXPECT_EQ(by_name("twin").public_key_path, (ssh / "twin.pub.pub").string());
  EXPECT_EQ(by_name("twin").private_key_path, (ssh / "twin").string());
  EXPECT_EQ(by_name("bad").key_type, "unknown");
  EXPECT_EQ(by_name("bad").public_key_content, "");
}

TEST_F(SshKeys, IdNamesSortBeforeOthersAndPrefixesFirst) {
  for (const char* name : {"b", "id_b", "a", "id_ab", "id_a"}) pair(name, "ssh-rsa K\n");
  std::vector<std::string> names;
  for (const auto& key : detect_ssh_keys()) names.push_back(key.name);
  EXPECT_EQ(names, (std::vector<std::string>{"id_a", "id_ab", "id_b", "a", "b"}));
}

TEST_F(SshKeys, ReadPublicKeyNamesTheFileByType) {
  write_file(ssh / "id_ed25519.pub", "  ssh-ed25519 AAAA me\n\n");
  write_file(ssh / "my_key.pub", "ssh-rsa BBBB\n");
  EXPECT_EQ(read_public_key("ed25519"), "ssh-ed25519 AAAA me");
  EXPECT_EQ(read_public_key("id_ed25519"), "ssh-ed25519 AAAA me");
  EXPECT_EQ(read_public_key("my_key"), "ssh-rsa BBBB");

  struct Case {
    std::string type;
    std::string tried;
  };
  fs::create_directories(ssh / "id_folder.pub");
  write_file(ssh / "id_latin.pub", std::string("\xe9t\xe9"));
  for (const Case& c : std::vector<Case>{{"rsa", "id_rsa.pub"},
                                         {"folder", "id_folder.pub"},
                                         {"latin", "id_latin.pub"},
                                         {"id_rsa", "id_rsa.pub"}}) {
    EXPECT_EQ(test::error_of(read_public_key(c.type)),
              "No public key found at " + (ssh / c.tried).string())
        << c.type;
  }
}

TEST_F(SshKeys, ReadPublicKeyRefusesATypeThatIsAPath) {
  // Public key files outside the SSH folder that a path-like type could reach.
  write_file(home.path() / "outside_key.pub", "ssh-ed25519 OUTSIDE\n");
  write_file(ssh / "sub" / "id_x.pub", "ssh-ed25519 NESTED\n");
  write_file(ssh / "id_.pub", "ssh-ed25519 EMPTY\n");
  for (const std::string& type :
       {(home.path() / "outside_key").string(), std::string("../outside_key"),
        std::string("sub/id_x"), std::string(".."), std::string("a..b"), std::string(""),
        std::string("id_\0x", 5)}) {
    const std::string error = test::error_of(read_public_key(type));
    EXPECT_TRUE(error.starts_with("Invalid key type '")) << type << ": " << error;
    EXPECT_EQ(error.find("OUTSIDE"), std::string::npos);
  }
}

TEST_F(SshKeys, GenerateMakesAnEd25519PairWithRealKeygen) {
  auto key = generate_ssh_key("me@example.test");
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(key->key_type, "ed25519");
  EXPECT_EQ(key->name, "id_ed25519");
  EXPECT_EQ(key->private_key_path, (ssh / "id_ed25519").string());
  EXPECT_EQ(key->public_key_path, (ssh / "id_ed25519.pub").string());
  EXPECT_TRUE(key->public_key_content.starts_with("ssh-ed25519 AAAA"));
  EXPECT_TRUE(key->public_key_content.ends_with(" me@example.test"));
  EXPECT_EQ(key->public_key_content, read_public_key("ed25519").value_or(""));
  // No passphrase: the private key loads without one.
  test::TempDir scratch;
  EXPECT_EQ(std::system(("ssh-keygen -y -P '' -f " + key->private_key_path + " > " +
                         (scratch.path() / "out").string() + " 2>&1")
                            .c_str()),
            0);
  EXPECT_EQ(detect_ssh_keys(), std::vector<SshKeyInfo>{*key});

  EXPECT_EQ(test::error_of(generate_ssh_key("again")),
            "SSH key already exists at id_ed25519. Remove it first or use the existing key.");
}

TEST_F(SshKeys, GenerateRefusesAnExistingPrivateKeyWithoutStartingKeygen) {
  write_file(ssh / "id_ed25519", "private");  // no .pub beside it
  test::TempDir empty_path;
  test::ScopedEnv path_env("PATH", empty_path.path().string());
  EXPECT_EQ(test::error_of(generate_ssh_key("x")),
            "SSH key already exists at id_ed25519. Remove it first or use the existing key.");
}

// ssh-keygen writes both files through whatever stands at their names: a link would put the
// new private key outside the SSH folder, or overwrite the file a link points at with the
// public key, and a pipe would hold it up for good. Each is refused before it starts.
TEST_F(SshKeys, GenerateRefusesLinksAndSpecialFilesAtTheKeyNames) {
  test::TempDir outside;
  const fs::path precious = outside.path() / "notes.txt";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected_error;
  };
  const std::string exists =
      "SSH key already exists at id_ed25519. Remove it first or use the existing key.";
  const std::string not_a_file =
      "Cannot generate the key: id_ed25519.pub in the SSH folder is not a regular file; "
      "remove it first.";
  const std::vector<Case> cases = {
      {"dangling link as the private key",
       [&] { fs::create_symlink(outside.path() / "stolen", ssh / "id_ed25519"); }, exists},
      {"link to a file as the public key",
       [&] { fs::create_symlink(precious, ssh / "id_ed25519.pub"); }, not_a_file},
      {"dangling link as the public key",
       [&] { fs::create_symlink(outside.path() / "new.pub", ssh / "id_ed25519.pub"); },
       not_a_file},
      {"pipe as the public key",
       [&] { ASSERT_EQ(::mkfifo((ssh / "id_ed25519.pub").c_str(), 0600), 0); }, not_a_file},
  };
  // With nothing on PATH, a keygen that is started shows as a start failure.
  test::TempDir empty_path;
  test::ScopedEnv path_env("PATH", empty_path.path().string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(ssh);
    fs::create_directories(ssh);
    write_file(precious, "mine\n");
    c.arrange();
    EXPECT_EQ(test::error_of(generate_ssh_key("x")), c.expected_error);
    EXPECT_EQ(read_file(precious), "mine\n");
    EXPECT_FALSE(fs::exists(outside.path() / "stolen"));
    EXPECT_FALSE(fs::exists(outside.path() / "new.pub"));
  }
}

// The e-mail becomes the key's comment, the tail of the one line a public key file holds: a
// line break in it would make the file two lines, the second passed on as a key of its own.
TEST_F(SshKeys, GenerateRefusesALineBreakInTheEmail) {
  test::TempDir empty_path;
  test::ScopedEnv path_env("PATH", empty_path.path().string());
  for (const std::string email : {"me@example.test\nssh-ed25519 AAAAC3Nza other", "me@example.test\r",
                                  "\nme@example.test"}) {
    SCOPED_TRACE(email);
    EXPECT_EQ(test::error_of(generate_ssh_key(email)),
              "Invalid email: it contains a line break, which a public key file cannot hold");
    EXPECT_FALSE(fs::exists(ssh));
  }
}

TEST_F(SshKeys, GeneratePassesItsArgumentsAndReportsKeygenFailures) {
  test::TempDir bin;
  const fs::path args_file = bin.path() / "args";
  struct Case {
    std::string script;
    std::string expected_error;
  };
  const std::vector<Case> cases = {
      {"printf 'bad option\\n  ' >&2; exit 1\n", "ssh-keygen failed: bad option\n  "},
      {"exit 0\n", "Key generated but failed to read public key: No such file or directory (os "
                   "error 2)"},
      // Nothing on the error output: the last line printed, else the exit status.
      {"printf 'Generating\\nIt stopped here.\\n'; exit 1\n", "ssh-keygen failed: It stopped here."},
      {"exit 3\n", "ssh-keygen failed: exit status 3"},
      // Another generation made the key between the check and ssh-keygen's own look: it asks
      // whether to overwrite, reads no answer and gives up.
      {"printf 'private\\n' > '" + (ssh / "id_ed25519").string() +
           "'\nprintf 'Overwrite (y/n)? '; exit 1\n",
       "SSH key already exists at id_ed25519. Remove it first or use the existing key."},
  };
  for (const Case& c : cases) {
    test::write_fake_program(bin.path(), "ssh-keygen",
                       "for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" +
                           args_file.string() + "'\n" + c.script);
    test::ScopedEnv path_env("PATH", test::path_with_first(bin.path()));
    EXPECT_EQ(test::error_of(generate_ssh_key("")), c.expected_error);
    EXPECT_EQ(read_file(args_file),
              "[-t][ed25519][-C][][-f][" + (ssh / "id_ed25519").string() + "][-N][]");
  }
}

// ssh-keygen talks to no server, so no transfer floor watches it; one that never ends (waiting
// on a prompt, say) is ended after its ceiling with everything it started.
TEST_F(SshKeys, GenerateEndsAKeygenThatNeverEnds) {
  test::TempDir bin;
  const fs::path pid_file = bin.path() / "pid";
  test::write_fake_program(bin.path(), "ssh-keygen",
                           "sleep 600 & echo $! > '" + pid_file.string() + "'\nexec sleep 600\n");
  test::ScopedEnv path_env("PATH", test::path_with_first(bin.path()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(test::error_of(generate_ssh_key("x", std::chrono::seconds(1))),
            "ssh-keygen failed: it was stopped, still running after 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  const pid_t left = std::stoi(read_file(pid_file));
  for (int i = 0; i < 500 && !test::has_ended(left); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(test::has_ended(left)) << "the keygen's own child outlived the call";
}

TEST_F(SshKeys, GenerateReportsMissingKeygenAndUncreatableFolder) {
  {
    test::TempDir empty_path;
    test::ScopedEnv path_env("PATH", empty_path.path().string());
    EXPECT_EQ(test::error_of(generate_ssh_key("x")),
              "Failed to run ssh-keygen: No such file or directory (os error 2). Is OpenSSH "
              "installed?");
    EXPECT_TRUE(fs::is_directory(ssh));  // the folder is made before keygen runs
  }
  write_file(home.path() / "file-home", "");
  test::ScopedEnv file_home("HOME", (home.path() / "file-home").string());
  EXPECT_EQ(test::error_of(generate_ssh_key("x")),
            "Failed to create .ssh directory: Not a directory (os error 20)");
}

TEST(SshKeyInfoJson, WritesEveryFieldInOrder) {
  nlohmann::ordered_json json = SshKeyInfo{true, "rsa", "id_rsa", "/h/.ssh/id_rsa.pub",
                                           "/h/.ssh/id_rsa", "ssh-rsa A\"B"};
  EXPECT_EQ(json.dump(),
            R"({"exists":true,"key_type":"rsa","name":"id_rsa","public_key_path":"/h/.ssh/id_rsa.pub","private_key_path":"/h/.ssh/id_rsa","public_key_content":"ssh-rsa A\"B"})");
}

}  // namespace
}  // namespace vantrel::ssh
