// The subtransport as libgit2 drives it, action by action, against a real sshd.
#include "ssh/subtransport.hpp"

#include <gtest/gtest.h>

#include "ssh/stream.hpp"
#include "ssh_test_support.hpp"

namespace vantrel::ssh {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// Calls the subtransport through its C function table, as libgit2 would, passing the object itself
// to each function. The destructor frees it through that same table, so it must not be copied: two
// owners would free one pointer twice.
struct Subtransport {
  git_smart_subtransport* sub;
  explicit Subtransport(std::optional<fs::path> key, std::optional<uint16_t> port = {})
      : sub(new_ssh_subtransport(std::move(key), port, SessionTimings{})) {}
  ~Subtransport() { sub->free(sub); }
  int action(git_smart_subtransport_stream** out, const std::string& url,
             git_smart_service_t service) {
    return sub->action(out, sub, url.c_str(), service);
  }
};

std::string last_text() { return last_git_error(); }
// The -1 for "no error recorded" stays distinct from GIT_ERROR_NONE, which is itself a class that
// the tests expect.
int last_class() { return git_error_last() ? git_error_last()->klass : -1; }

class SubtransportTest : public ::testing::Test {
 protected:
  // Isolation has to come before SetUp, which deletes ssh_dir() with all its contents.
  static void SetUpTestSuite() { vantrel::test::isolate_environment(); }
  void SetUp() override {
    fs::remove_all(ssh_dir());
    fs::create_directories(ssh_dir());
  }
};

TEST_F(SubtransportTest, ActionsFailWithTheirTextsAndClassNone) {
  Subtransport t(std::nullopt);
  git_smart_subtransport_stream* stream = nullptr;
  // None of these cases needs a server: the first two ask for a stream before any listing, and the
  // others fail while the URL is being parsed.
  const std::vector<std::tuple<std::string, git_smart_service_t, std::string>> cases = {
      {"ssh://git@server/x", GIT_SERVICE_UPLOADPACK,
       "No active SSH session (Ls action must be called first)"},
      {"ssh://git@server/x", GIT_SERVICE_RECEIVEPACK,
       "No active SSH session (Ls action must be called first)"},
      {"ssh://git@server:22a/x", GIT_SERVICE_UPLOADPACK_LS,
       "Invalid port in URL: ssh://git@server:22a/x"},
      {"server:repo.git", GIT_SERVICE_RECEIVEPACK_LS, "Not an SSH URL: server:repo.git"},
      {"git@server", GIT_SERVICE_UPLOADPACK_LS, "Cannot parse SCP-style URL: git@server"},
  };
  for (const auto& [url, service, text] : cases) {
    // Cleared each time so that the text of the previous case cannot satisfy this one.
    git_error_clear();
    EXPECT_EQ(t.action(&stream, url, service), -1) << url;
    EXPECT_EQ(last_text(), text);
    EXPECT_EQ(last_class(), GIT_ERROR_NONE);
  }
  git_error_clear();
  // The path holds bytes that are not valid UTF-8; only the refusal is checked. Closing afterwards
  // succeeds although no session was ever opened.
  EXPECT_EQ(t.action(&stream, "git@server:\xff\xfe", GIT_SERVICE_UPLOADPACK_LS), -1);
  EXPECT_EQ(t.sub->close(t.sub), 0);
}

TEST_F(SubtransportTest, ListingHandsOutTheStreamThatLaterActionsReturnUntilClose) {
  vantrel::test::SshServer server;
  Origin origin;
  Subtransport t(server.client_key());
  git_smart_subtransport_stream* listing = nullptr;
  ASSERT_EQ(t.action(&listing, server.url(origin.bare.path()), GIT_SERVICE_UPLOADPACK_LS), 0)
      << last_text();
  git_smart_subtransport_stream* again = nullptr;
  // The URL is not looked at here: the running session already has its repository, and the same
  // stream pointer comes back.
  ASSERT_EQ(t.action(&again, "ignored", GIT_SERVICE_UPLOADPACK), 0);
  EXPECT_EQ(again, listing);

  // The ref advertisement of git-upload-pack arrives through the stream.
  char buffer[4];
  size_t got = 0;
  ASSERT_EQ(listing->read(listing, buffer, sizeof buffer, &got), 0) << last_text();
  ASSERT_EQ(got, 4u);
  EXPECT_TRUE(std::isxdigit(buffer[0]) && std::isxdigit(buffer[3]));  // a pkt-line length

  EXPECT_EQ(t.sub->close(t.sub), 0);
  git_error_clear();
  // The stream object outlives the session, so using it after close reports an error instead of
  // touching freed memory.
  EXPECT_EQ(listing->read(listing, buffer, sizeof buffer, &got), -2);
  EXPECT_EQ(last_text(), "SSH session closed");
  EXPECT_EQ(last_class(), GIT_ERROR_NET);
  EXPECT_EQ(listing->write(listing, "0000", 4), -2);
  EXPECT_EQ(t.action(&again, "ignored", GIT_SERVICE_UPLOADPACK), -1);
  // The pointer was handed out twice but is one object, so it is freed once.
  listing->free(listing);
}

TEST_F(SubtransportTest, SessionFailureIsTheTextOfAReadWithClassNet) {
  Subtransport t(ssh_dir() / "absent_key");
  git_smart_subtransport_stream* stream = nullptr;
  // Opening succeeds although the key file is missing: the session's failure shows only at the
  // first read. The text is about the key, not port 1, so the key is loaded before a connection is
  // reported as failed.
  ASSERT_EQ(t.action(&stream, "ssh://git@127.0.0.1:1/x", GIT_SERVICE_RECEIVEPACK_LS), 0);
  char buffer[16];
  size_t got = 0;
  git_error_clear();
  EXPECT_EQ(stream->read(stream, buffer, sizeof buffer, &got), -2);
  EXPECT_EQ(last_text(), "Failed to load SSH key '" + (ssh_dir() / "absent_key").string() +
                             "': No such file or directory (os error 2)");
  EXPECT_EQ(last_class(), GIT_ERROR_NET);
  git_error_clear();
  EXPECT_EQ(stream->read(stream, buffer, sizeof buffer, &got), 0);  // text taken: the end
  EXPECT_EQ(got, 0u);
  stream->free(stream);
}

TEST(ChooseKeyPath, PrefersTheConfiguredKeyThenEd25519ThenRsa) {
  vantrel::test::isolate_environment();
  fs::remove_all(ssh_dir());
  // A configured path is returned as it stands, whether or not the file exists. With nothing
  // configured and no directory, the answer is still id_rsa, so the later load error names a
  // concrete file.
  EXPECT_EQ(choose_key_path(fs::path("/keys/mine")), fs::path("/keys/mine"));
  EXPECT_EQ(choose_key_path(std::nullopt), ssh_dir() / "id_rsa");
  fs::create_directories(ssh_dir());
  // The link's target does not exist, so a check that followed links would miss it and answer
  // id_rsa.
  fs::create_symlink("nowhere", ssh_dir() / "id_ed25519");  // any entry counts
  EXPECT_EQ(choose_key_path(std::nullopt), ssh_dir() / "id_ed25519");
  fs::remove_all(ssh_dir());
}

}  // namespace
}  // namespace vantrel::ssh
