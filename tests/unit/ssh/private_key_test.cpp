// Private keys made by OpenSSH's and PuTTY's own generators load, and an encrypted key of any
// form is refused without a prompt.
#include "ssh/private_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/error_of.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace vantrel::ssh {
namespace {

using test::TempDir;

// ASSERT_TRUE leaves only this helper, so after a failed tool the calling test goes on to its own
// checks.
void run(const std::string& program, const std::vector<std::string>& args) {
  auto result = run_process({.program = program, .args = args});
  ASSERT_TRUE(result && result->success())
      << program << ": " << (result ? result->err : result.error());
}

// "ssh-ed25519 AAAA..." of the .pub file, without comment.
std::string public_words(const std::filesystem::path& pub) {
  std::string line = test::read_file(pub);
  // "ssh-ed25519 AAAA test" is cut at the second blank, which leaves the type and the base64 text.
  // With no second blank the whole text is returned, line end included.
  size_t second_blank = line.find(' ', line.find(' ') + 1);
  return line.substr(0, second_blank);
}

// Returns the base64 text alone, without the type word. libssh allocates it, so it is copied and
// then released with libssh's own function; if no text comes back the result is empty.
std::string public_words(const SshKey& key) {
  char* b64 = nullptr;
  EXPECT_EQ(ssh_pki_export_pubkey_base64(key.get(), &b64), SSH_OK);
  std::string out = b64 ? b64 : "";
  ssh_string_free_char(b64);
  return out;
}

TEST(LoadPrivateKey, ReadsEveryUnencryptedForm) {
  struct Form {
    const char* what;
    std::vector<std::string> keygen;  // ssh-keygen arguments before -f
    // When set, puttygen rewrites the key as a .ppk of this version before loading.
    std::optional<std::string> ppk_version;
  };
  const std::vector<Form> forms = {
      {"OpenSSH ed25519", {"-t", "ed25519"}, {}},
      {"OpenSSH ecdsa", {"-t", "ecdsa", "-b", "256"}, {}},
      {"OpenSSH rsa", {"-t", "rsa", "-b", "2048"}, {}},
      {"PEM rsa", {"-t", "rsa", "-b", "2048", "-m", "PEM"}, {}},
      {"PKCS#8 ecdsa", {"-t", "ecdsa", "-b", "384", "-m", "PKCS8"}, {}},
      {"PuTTY v2 ed25519", {"-t", "ed25519"}, "2"},
      {"PuTTY v3 ed25519", {"-t", "ed25519"}, "3"},
      {"PuTTY v2 rsa", {"-t", "rsa", "-b", "2048"}, "2"},
      {"PuTTY v3 rsa", {"-t", "rsa", "-b", "2048"}, "3"},
      {"PuTTY v3 ecdsa", {"-t", "ecdsa", "-b", "521"}, "3"},
  };
  for (const auto& form : forms) {
    TempDir dir;
    auto key_file = dir / "key";
    auto args = form.keygen;
    // An empty -N keeps ssh-keygen from asking for a passphrase; -f comes last because the path
    // pushed next is its value.
    for (std::string a : {"-q", "-N", "", "-C", "test", "-f"}) args.push_back(a);
    args.push_back(key_file.string());
    run("ssh-keygen", args);
    std::filesystem::path loaded_from = key_file;
    if (form.ppk_version) {
      loaded_from = dir / "key.ppk";
      run("puttygen", {key_file.string(), "-O", "private", "-o", loaded_from.string(),
                       "--ppk-param", "version=" + *form.ppk_version});
      ASSERT_TRUE(looks_like_putty_key(test::read_file(loaded_from))) << form.what;
    }
    auto key = load_private_key(loaded_from);
    ASSERT_TRUE(key) << form.what << ": " << key.error();
    // A key holding only the public half could pass the comparison below, so the private part is
    // checked by itself.
    EXPECT_TRUE(ssh_key_is_private(key->get())) << form.what;
    // Converting to .ppk keeps the key pair, so key.pub is the reference for every form; its type
    // word is dropped to match the export.
    std::string expected = public_words(dir / "key.pub");
    EXPECT_EQ(public_words(*key), expected.substr(expected.find(' ') + 1)) << form.what;
  }
}

TEST(LoadPrivateKey, RefusesEncryptedKeysOfEveryForm) {
  TempDir dir;
  test::write_file(dir / "pass", "secret\n");
  run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "secret", "-f", (dir / "openssh").string()});
  run("ssh-keygen", {"-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "secret", "-f",
                     (dir / "pem").string()});
  run("ssh-keygen", {"-q", "-t", "ecdsa", "-m", "PKCS8", "-N", "secret", "-f",
                     (dir / "pkcs8").string()});
  // puttygen starts from this unencrypted key, so the passphrase file is needed only for what it
  // writes.
  run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", (dir / "plain").string()});
  for (std::string version : {"2", "3"}) {
    run("puttygen", {(dir / "plain").string(), "-O", "private", "-o",
                     (dir / ("ppk" + version)).string(), "--new-passphrase",
                     (dir / "pass").string(), "--ppk-param", "version=" + version});
  }
  for (std::string name : {"openssh", "pem", "pkcs8", "ppk2", "ppk3"}) {
    auto key = load_private_key(dir / name);
    ASSERT_FALSE(key) << name;
    EXPECT_EQ(key.error(), "the key is protected by a passphrase, which is not supported")
        << name;
  }
}

TEST(LoadPrivateKey, ExplainsFilesThatHoldNoKey) {
  TempDir dir;
  test::write_file(dir / "garbage", "not a key\n");
  // The header names the format but promises two public lines, and the file ends after one, so the
  // error speaks of damage rather than of no key at all.
  test::write_file(dir / "damaged.ppk",
                   "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: x\n"
                   "Public-Lines: 2\nAAAA\n");
  EXPECT_EQ(load_private_key(dir / "garbage").error(),
            "the file holds no private key in a form that can be read");
  EXPECT_EQ(load_private_key(dir / "absent").error(), "No such file or directory (os error 2)");
  EXPECT_TRUE(load_private_key(dir / "damaged.ppk").error().starts_with(
      "the PuTTY key file is damaged"));
}

TEST(LoadPrivateKey, RefusesWhatIsNoSmallRegularFile) {
  // A pipe would block the reading thread, a device or a huge file would fill the memory:
  // each is refused before a byte is read.
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // The target of the link is judged, not the link: /dev/zero is no regular file.
  std::filesystem::create_symlink("/dev/zero", dir / "zero");
  std::filesystem::create_directory(dir / "folder");
  {
    // resize_file needs an existing file, so an empty one is made first. 3ull << 30 is 3 GiB; in a
    // plain int the shift would overflow.
    std::ofstream huge(dir / "huge");
    huge.close();
    std::filesystem::resize_file(dir / "huge", 3ull << 30);  // sparse: no disk space taken
  }
  // One byte past the key-file limit.
  test::write_file(dir / "over", std::string(64 * 1024 + 1, 'k'));
  // A folder has its own message, the system's text for EISDIR, instead of the general one for
  // pipes and devices.
  const std::pair<const char*, const char*> cases[] = {
      {"pipe", "not a regular file"},
      {"zero", "not a regular file"},
      {"folder", "Is a directory (os error 21)"},
      {"huge", "file too large"},
      {"over", "file too large"},
  };
  for (const auto& [name, error] : cases) {
    EXPECT_EQ(test::error_of(load_private_key(dir / name)), error) << name;
  }
}

}  // namespace
}  // namespace vantrel::ssh
