/*
 * Calls the credential and certificate callbacks directly, as libgit2 would during a connection,
 * and inspects what they hand back. HOME points to a temporary directory, so the key files found
 * are those a test writes to .ssh. CallbackState stands for one connection: it carries the SSH
 * settings and remembers which kinds of credential were already given, so each independent request
 * needs a fresh one.
 */
#include <git2/sys/credential.h>
#include <gtest/gtest.h>

#include "git/remote/remote_callbacks.hpp"
#include "git/lg2/library.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

// A credential that libgit2 made, freed with its own deallocator.
struct Credential {
  git_credential* value = nullptr;
  ~Credential() {
    if (value != nullptr) value->free(value);
  }
  // The cast holds only for an SSH-key credential, whose struct begins with the git_credential
  // part. Check credtype before calling this.
  const git_credential_ssh_key& ssh_key() const {
    return *reinterpret_cast<const git_credential_ssh_key*>(value);
  }
};

class Credentials : public ::testing::Test {
 protected:
  void SetUp() override { lg2::ensure_initialized(); }
  // Members are initialised in the order declared, and both HOME and `ssh` are built from `home`,
  // so it must stay first.
  test::TempDir home;
  test::ScopedEnv home_env{"HOME", home.path().string()};
  fs::path ssh = home.path() / ".ssh";

  int ask(Credential& out, CallbackState& state, const char* user,
          unsigned allowed = GIT_CREDENTIAL_SSH_KEY) {
    return ssh_credentials(&out.value, "ssh://h/r", user, allowed, &state);
  }
};

TEST_F(Credentials, OffersTheFirstExistingKeyWithTheUrlUserElseGit) {
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> given;
    const char* user;
    std::string expected_key;
    std::string expected_user;
  };
  // A configured key wins over the default names if its file exists. "gone" is never written, so
  // the second case falls back, and there id_ed25519 comes before id_rsa. A null user and an empty
  // one both become "git".
  const std::vector<Case> cases = {
      {{"id_rsa", "id_ed25519", "mine"}, "mine", "alice", "mine", "alice"},
      {{"id_rsa", "id_ed25519"}, "gone", nullptr, "id_ed25519", "git"},
      {{"id_rsa"}, std::nullopt, "", "id_rsa", "git"},
  };
  for (const Case& c : cases) {
    // Keys left from the case before would change the choice: id_ed25519 would win in the third
    // case, which expects id_rsa.
    fs::remove_all(ssh);
    for (const auto& f : c.files) test::write_file(ssh / f, "k");
    CallbackState state;
    if (c.given) state.ssh_settings = ssh::RemoteSshSettings{ssh / *c.given, std::nullopt};
    Credential credential;
    ASSERT_EQ(ask(credential, state, c.user), 0);
    ASSERT_EQ(credential.value->credtype, GIT_CREDENTIAL_SSH_KEY);
    ASSERT_NE(credential.ssh_key().privatekey, nullptr);
    EXPECT_EQ(std::string(credential.ssh_key().privatekey), (ssh / c.expected_key).string());
    EXPECT_EQ(credential.ssh_key().publickey, nullptr);
    EXPECT_EQ(credential.ssh_key().passphrase, nullptr);
    EXPECT_EQ(std::string(credential.ssh_key().username), c.expected_user);
  }
}

TEST_F(Credentials, NoKeyFileMeansTheAgent) {
  // No key is written and no settings are given, so the search for a file ends with nothing.
  CallbackState state;
  Credential credential;
  ASSERT_EQ(ask(credential, state, "bob"), 0);
  // libgit2's agent form: an SSH-key credential without a key file.
  ASSERT_EQ(credential.value->credtype, GIT_CREDENTIAL_SSH_KEY);
  EXPECT_EQ(credential.ssh_key().privatekey, nullptr);
  EXPECT_EQ(std::string(credential.ssh_key().username), "bob");
}

TEST_F(Credentials, OtherTypesGetTheDefaultCredential) {
  CallbackState state;
  Credential credential;
  // A plain user name and password would be allowed too, but the default credential is the one
  // given.
  ASSERT_EQ(ask(credential, state, nullptr, GIT_CREDENTIAL_USERPASS_PLAINTEXT | GIT_CREDENTIAL_DEFAULT), 0);
  EXPECT_EQ(credential.value->credtype, GIT_CREDENTIAL_DEFAULT);
}

TEST_F(Credentials, ASecondRequestOnOneConnectionFails) {
  test::write_file(ssh / "id_ed25519", "k");
  CallbackState state;
  Credential first, second, other_kind;
  ASSERT_EQ(ask(first, state, "git"), 0);
  // libgit2 asks again when the server refuses a credential. Failing the second time ends the
  // attempt instead of offering the same key over and over.
  EXPECT_EQ(ask(second, state, "git"), GIT_EAUTH);
  EXPECT_EQ(second.value, nullptr);
  // The default credential is counted on its own.
  EXPECT_EQ(ask(other_kind, state, nullptr, GIT_CREDENTIAL_DEFAULT), 0);
  Credential again;
  EXPECT_EQ(ask(again, state, nullptr, GIT_CREDENTIAL_DEFAULT), GIT_EAUTH);
  // A new connection has a state of its own.
  CallbackState next;
  Credential fresh;
  EXPECT_EQ(ask(fresh, next, "git"), 0);
}

TEST(CertificateCheck, TlsIsLeftToLibgit2) {
  git_cert tls{GIT_CERT_X509};
  CallbackState state;
  // The second argument is libgit2's own verdict on the certificate. GIT_PASSTHROUGH leaves that
  // verdict standing, so the callback neither accepts a bad certificate nor refuses a good one.
  EXPECT_EQ(check_remote_certificate(&tls, 0, "example.org", &state), GIT_PASSTHROUGH);
  EXPECT_EQ(check_remote_certificate(&tls, 1, "example.org", &state), GIT_PASSTHROUGH);
}

}  // namespace
}  // namespace vantrel::git
