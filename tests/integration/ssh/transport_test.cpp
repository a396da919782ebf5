// libgit2 clones, fetches and pushes through the program's own SSH transport against a real
// OpenSSH server on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "ssh/known_hosts.hpp"
#include "ssh_test_support.hpp"
#include "support/git_daemon.hpp"
#include "support/loopback_service.hpp"
#include "support/log_capture.hpp"
#include "util/transfer_watch.hpp"

namespace vantrel::ssh {
namespace {

namespace fs = std::filesystem;
using namespace test_support;
using vantrel::test::read_file;
using vantrel::test::write_file;

// `size` bytes that do not compress, the same on every run.
std::string noise(size_t size) {
  // A linear congruential generator with a fixed seed. Unsigned arithmetic wraps modulo 2^32 by
  // definition, so the bytes are the same on each platform: the first state is 3554416254, whose
  // top byte is 0xd3. The top byte is taken because the low bits of such a generator repeat after
  // short periods.
  std::string bytes;
  bytes.reserve(size);
  uint32_t state = 12345;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    bytes += char(state >> 24);
  }
  return bytes;
}

// Each test gets its own server, origin and local directory, while the environment and the
// transport registration are set once per suite. Fixtures derived from this one inherit that suite
// setup, and any that registers other timings has to restore the standard ones.
class SshTransport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vantrel::test::isolate_environment();
    register_transport();
  }
  void SetUp() override {
    fs::remove_all(ssh_dir());
    fs::create_directories(ssh_dir());
  }
  RemoteSshSettings key_settings() const { return {server.client_key(), std::nullopt}; }
  std::string known_name() const { return "[127.0.0.1]:" + std::to_string(server.port()); }

  vantrel::test::SshServer server;
  Origin origin;
  vantrel::test::TempDir local;
};

TEST_F(SshTransport, ClonesFetchesAndPushesOverAnSshUrl) {
  auto repo = clone(server.url(origin.bare.path()), local / "clone", key_settings());
  ASSERT_TRUE(repo) << repo.error();
  EXPECT_EQ(read_file(local / "clone/a.txt"), "one\n");
  // First contact recorded the server's key, in the form OpenSSH reads.
  std::string host_key = server.host_key_line();
  EXPECT_EQ(read_file(default_known_hosts_file()),
            known_name() + " " + host_key.substr(0, host_key.rfind(' ')) + "\n");

  // The origin moves on behind the clone's back, so the fetch has something new to bring and the
  // tracking ref can be compared with the new commit.
  std::string moved = origin.advance("b.txt", "two\n");
  ASSERT_TRUE(fetch(repo->get(), key_settings())) << last_git_error();
  EXPECT_EQ(vantrel::test::run_git(local / "clone", {"rev-parse", "refs/remotes/origin/main"}),
            moved + "\n");

  // The clone has to catch up before committing, or the push below would not be a fast-forward and
  // would be rejected.
  vantrel::test::run_git(local / "clone", {"merge", "-q", "--ff-only", "origin/main"});
  write_file(local / "clone/c.txt", "three\n");
  vantrel::test::run_git(local / "clone", {"add", "c.txt"});
  vantrel::test::run_git(local / "clone", {"-c", "user.name=T", "-c", "user.email=t@example.org",
                                           "commit", "-q", "-m", "third"});
  // Keeps its line end, as does the output it is compared with after the push.
  std::string pushed = vantrel::test::run_git(local / "clone", {"rev-parse", "HEAD"});
  auto sent = push(repo->get(), "refs/heads/main:refs/heads/main", key_settings());
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(origin.bare.git({"rev-parse", "main"}), pushed);
  // The known key was accepted without another line.
  EXPECT_EQ(read_file(default_known_hosts_file()).find('\n'),
            read_file(default_known_hosts_file()).size() - 1);
}

// This URL form has no place for a port, since what follows the colon is already the path. The
// settings are the only way to reach a server that does not listen on 22.
TEST_F(SshTransport, ScpLikeUrlTakesThePortFromTheSettings) {
  std::string url = server.user() + "@127.0.0.1:" + origin.bare.path().string();
  auto repo = clone(url, local / "clone", RemoteSshSettings{server.client_key(), server.port()});
  ASSERT_TRUE(repo) << repo.error();
  EXPECT_EQ(read_file(local / "clone/a.txt"), "one\n");
}

// Both the settings and the key path are left out, so the clone works only if the default lookup
// finds the copied id_ed25519.
TEST_F(SshTransport, WithoutSettingsTheHomeKeyServes) {
  fs::copy_file(server.client_key(), ssh_dir() / "id_ed25519");
  auto repo = clone(server.url(origin.bare.path()), local / "clone", std::nullopt);
  ASSERT_TRUE(repo) << repo.error();
}

TEST_F(SshTransport, FailuresReachLibgit2AsTheirTexts) {
  vantrel::test::TempDir keys;
  make_key(keys / "stranger");
  make_key(keys / "impostor_host");
  const std::string url = server.url(origin.bare.path());
  const std::string connection = fmt::format("SSH connection to 127.0.0.1:{} failed: ", server.port());

  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::optional<RemoteSshSettings> settings;
    std::string url;
    std::string expected_prefix;
  };
  // Expected texts are prefixes, because some endings come from the system or from git on the
  // server. In "nothing listening" the URL still carries the real server's port, so the failure
  // also shows that a port in the settings wins over it. The port 99999 is refused because it does
  // not fit in 16 bits.
  const std::vector<Case> cases = {
      {"missing key file", [] {}, RemoteSshSettings{keys / "absent", std::nullopt}, url,
       fmt::format("Failed to load SSH key '{}': No such file or directory (os error 2)",
                   (keys / "absent").string())},
      {"no key at all: the id_rsa default", [] {}, std::nullopt, url,
       fmt::format("Failed to load SSH key '{}': ", (ssh_dir() / "id_rsa").string())},
      {"key the server does not know", [] {}, RemoteSshSettings{keys / "stranger", std::nullopt},
       url, "SSH authentication rejected by server"},
      {"changed host key",
       [&] {
         write_file(default_known_hosts_file(),
                    known_name() + " " + public_line(keys / "impostor_host") + "\n");
       },
       key_settings(), url, connection},
      {"nothing listening",
       [] {},
       RemoteSshSettings{server.client_key(), uint16_t(vantrel::test::free_loopback_port())}, url,
       "SSH connection to 127.0.0.1:"},
      {"no repository there", [] {}, key_settings(), server.url(local / "nothing.git"),
       "Remote git command exited with status 128\nfatal: "},
      {"bad port text", [] {}, key_settings(), "ssh://u@127.0.0.1:99999/x",
       "Invalid port in URL: ssh://u@127.0.0.1:99999/x"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case starts with an unknown host, so a key recorded by an earlier one has no influence.
    // Removing a missing file is not an error.
    fs::remove(default_known_hosts_file());
    c.prepare();
    // Taken after prepare, so it holds the impostor's line that the refusal must leave untouched.
    const std::string before = read_file(default_known_hosts_file());
    auto repo = clone(c.url, local / ("clone" + std::to_string(n++)), c.settings);
    ASSERT_FALSE(repo) << c.what;
    EXPECT_TRUE(repo.error().starts_with(c.expected_prefix))
        << c.what << "\n  got: " << repo.error() << "\n  want: " << c.expected_prefix;
    if (std::string(c.what) == "changed host key") {
      EXPECT_EQ(read_file(default_known_hosts_file()), before) << "a refused key is not recorded";
    }
  }
}

TEST_F(SshTransport, RemoteErrorOutputStaysOutOfTheStreamAndJoinsTheFailure) {
  vantrel::test::TempDir keys;
  make_key(keys / "forced");
  // A forced command in authorized_keys runs in place of the git command that the client asks for.
  // The doubled backslashes reach the server as \n, which printf there turns into line ends.
  server.authorize("command=\"printf 'first line\\nlast words\\n' >&2; exit 7\" " +
                   public_line(keys / "forced"));
  vantrel::test::LogCapture logs;
  auto repo = clone(server.url(origin.bare.path()), local / "clone",
                    RemoteSshSettings{keys / "forced", std::nullopt});
  ASSERT_FALSE(repo);
  // The error output follows the status line with its inner line break kept and its final one
  // trimmed. In the log below, each line is a warning of its own.
  EXPECT_EQ(repo.error(), "Remote git command exited with status 7\nfirst line\nlast words");
  auto warnings = logs.messages("app_lib::git::ssh_transport", "WARN");
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Remote git command: last words"),
            warnings.end());
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Remote git command exited with status 7"),
            warnings.end());
}

TEST_F(SshTransport, FailedSessionIsLogged) {
  vantrel::test::LogCapture logs;
  auto repo = clone(server.url(origin.bare.path()), local / "clone",
                    RemoteSshSettings{local / "absent", std::nullopt});
  ASSERT_FALSE(repo);
  auto errors = logs.messages("app_lib::git::ssh_transport", "ERROR");
  // Exactly one entry: a failure must not be logged again on its way up, and the logged text is
  // the one the caller receives.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "SSH session error: " + repo.error());
}

}  // namespace
}  // namespace vantrel::ssh

namespace vantrel::ssh {
namespace {

// Sessions with shortened keep-alive and inactivity limits. Each limit is checked against a
// bound far below the next limit that could end the session instead (the inactivity limit,
// or the server's command ending), so a slow machine never turns one into the other.
class SshTransportLimits : public SshTransport {
 protected:
  // Puts the standard timings back, so later tests do not run with a shortened limit.
  void TearDown() override { register_transport(); }
  // A key whose login runs `command` on the server.
  fs::path key_running(const std::string& command) {
    // The command is placed between double quotes as it is, so it must not contain any itself;
    // single quotes are fine.
    fs::path key = keys / "forced";
    make_key(key);
    server.authorize("command=\"" + command + "\" " + public_line(key));
    return key;
  }
  vantrel::test::TempDir keys;
};

TEST_F(SshTransportLimits, UnansweredKeepAlivesEndTheSession) {
  // Static because the registration keeps the pointer, and TearDown replaces it only after the
  // test body has returned. A local variable would be gone by then.
  static const SessionTimings timings{.keepalive_interval = std::chrono::milliseconds(500),
                                      .keepalive_max = 2,
                                      .inactivity = std::chrono::milliseconds(60'000)};
  register_transport(&timings);
  // The server freezes once the command has started and its first words have reached the
  // client: from then on nothing answers, not even keep-alives.
  vantrel::test::LogCapture logs;
  auto key = key_running("echo started >&2; exec sleep 30");
  // Declared outside the thread so that the freeze lasts beyond the thread's end, while the clone
  // is still waiting.
  std::optional<vantrel::test::FrozenSessions> frozen;
  std::chrono::steady_clock::time_point frozen_at;
  std::thread freezer([&] {
    // If the words do not arrive, frozen stays empty and the assertion after the join names the
    // reason.
    if (!logs.wait_for("Remote git command: started", std::chrono::seconds(30))) return;
    // Taken before the freeze, so the measured span can only come out too long, not too short.
    frozen_at = std::chrono::steady_clock::now();
    frozen.emplace(server.freeze_sessions());
  });
  auto repo = clone(server.url(origin.bare.path()), local / "clone", RemoteSshSettings{key, {}});
  auto ended_at = std::chrono::steady_clock::now();
  // The join must come before frozen and frozen_at are read, since the other thread writes them.
  // It also precedes the assertions, because leaving the test with a joinable thread would
  // terminate the program.
  freezer.join();
  ASSERT_TRUE(frozen) << "the command never started";
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error(), "SSH channel closed");
  // The rule ends it three intervals (1.5 s) after the last data; the inactivity limit
  // would take 60 s.
  EXPECT_LT(ended_at - frozen_at, std::chrono::seconds(10));
}

TEST_F(SshTransportLimits, AnsweredKeepAlivesKeepAQuietSessionAlive) {
  // One keep-alive may go unanswered: each must be sent, and answered within an interval.
  static const SessionTimings timings{.keepalive_interval = std::chrono::milliseconds(700),
                                      .keepalive_max = 1,
                                      .inactivity = std::chrono::milliseconds(60'000)};
  register_transport(&timings);
  // Quiet for almost six intervals, but the server answers every keep-alive.
  auto key = key_running("sleep 4; exit 3");
  auto repo = clone(server.url(origin.bare.path()), local / "clone", RemoteSshSettings{key, {}});
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error(), "Remote git command exited with status 3");
}

TEST_F(SshTransportLimits, ASilentServerEndsTheHandshakeAtItsBound) {
  // The server takes the connection and never speaks; only the handshake bound ends it.
  static const SessionTimings timings{.handshake = std::chrono::milliseconds(300)};
  register_transport(&timings);
  vantrel::test::SilentListener silent;
  auto started = std::chrono::steady_clock::now();
  auto repo = clone("ssh://git@127.0.0.1:" + std::to_string(silent.port()) + "/r.git",
                    local / "clone", key_settings());
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error(),
            fmt::format("SSH connection to 127.0.0.1:{} failed: timed out", silent.port()));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(SshTransportLimits, InactivityEndsASessionWhoseServerOnlyAnswersKeepAlives) {
  static const SessionTimings timings{.keepalive_interval = std::chrono::milliseconds(300),
                                      .keepalive_max = 5,
                                      .inactivity = std::chrono::milliseconds(2'000)};
  register_transport(&timings);
  // The command says nothing for 30 s; the inactivity limit ends the session after 2 s.
  auto key = key_running("exec sleep 30");
  auto started = std::chrono::steady_clock::now();
  auto repo = clone(server.url(origin.bare.path()), local / "clone", RemoteSshSettings{key, {}});
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error(), "SSH channel closed");
  // The bound lies between the 2 s limit and the 30 s after which the command would end by itself,
  // so it tells the two apart even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(SshTransportLimits, AServerThatStopsTakingDataEndsAPushByTheInactivityLimit) {
  // At 10 s per interval the keep-alive rule could act only after more than a minute, which leaves
  // the 2 s inactivity limit to end the push.
  static const SessionTimings timings{.keepalive_interval = std::chrono::milliseconds(10'000),
                                      .keepalive_max = 6,
                                      .inactivity = std::chrono::milliseconds(2'000)};
  register_transport(&timings);
  auto repo = clone(server.url(origin.bare.path()), local / "clone", key_settings());
  ASSERT_TRUE(repo) << repo.error();
  // Noise keeps the pack near 6 MiB after compression, too much to fit into the channel's window.
  // Compressible data might be sent completely, and the push would then not stall.
  write_file(local / "clone/big.bin", noise(6 * 1024 * 1024));
  vantrel::test::run_git(local / "clone", {"add", "big.bin"});
  vantrel::test::run_git(local / "clone", {"-c", "user.name=T", "-c", "user.email=t@example.org",
                                           "commit", "-q", "-m", "big"});
  // The server lists its refs, then reads nothing for 30 s while answering keep-alives: the
  // channel's window shuts and the pack stops going out.
  auto key = key_running("git receive-pack --advertise-refs '" + origin.bare.path().string() +
                         "'; exec sleep 30");
  auto started = std::chrono::steady_clock::now();
  // Pushes with the forced key, while the clone above used the ordinary one: the same server
  // serves git to one key and the stalling command to the other.
  auto sent = push(repo->get(), "refs/heads/main:refs/heads/main", RemoteSshSettings{key, {}});
  EXPECT_FALSE(sent);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace vantrel::ssh

namespace vantrel::ssh {
namespace {

TEST_F(SshTransport, SessionsOnSeveralThreadsShareTheRuntimeAndRecordTheHostOnce) {
  constexpr int kClones = 4;
  // Sized before the threads start, and each thread writes only its own slot, so no lock is
  // needed. The slots are read after the joins.
  std::vector<std::string> errors(kClones);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClones; ++i) {
    // The index is captured by value; by reference, the threads would read a loop variable that is
    // changing.
    threads.emplace_back([&, i] {
      auto repo = clone(server.url(origin.bare.path()), local / ("clone" + std::to_string(i)),
                        key_settings());
      if (!repo) errors[i] = repo.error();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClones; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    EXPECT_EQ(read_file(local / ("clone" + std::to_string(i)) / "a.txt"), "one\n");
  }
  std::string known = read_file(default_known_hosts_file());
  // The four clones may all meet the host as unknown at the same time, so checking for the host
  // and adding its line must act as one step. Otherwise several equal lines would appear.
  EXPECT_EQ(std::count(known.begin(), known.end(), '\n'), 1) << known;
}

}  // namespace
}  // namespace vantrel::ssh

namespace vantrel::ssh {
namespace {

// Several megabytes each way: the channel window fills and the outgoing queue's limit holds
// libgit2 back, and nothing is lost or reordered on the way.
TEST_F(SshTransport, LargePacksCrossBothWays) {
  const std::string big = noise(6 * 1024 * 1024);
  auto repo = clone(server.url(origin.bare.path()), local / "clone", key_settings());
  ASSERT_TRUE(repo) << repo.error();
  write_file(local / "clone/big.bin", big);
  vantrel::test::run_git(local / "clone", {"add", "big.bin"});
  vantrel::test::run_git(local / "clone", {"-c", "user.name=T", "-c", "user.email=t@example.org",
                                           "commit", "-q", "-m", "big"});
  auto sent = push(repo->get(), "refs/heads/main:refs/heads/main", key_settings());
  ASSERT_TRUE(sent) << sent.error();
  // Has git check the objects on the receiving side, before the download below tests the other
  // direction.
  origin.bare.git({"fsck", "--no-progress"});

  auto again = clone(server.url(origin.bare.path()), local / "again", key_settings());
  ASSERT_TRUE(again) << again.error();
  // Compared inside EXPECT_TRUE so that a mismatch does not print two texts of 6 MiB.
  EXPECT_TRUE(read_file(local / "again/big.bin") == big);
}

}  // namespace
}  // namespace vantrel::ssh

namespace vantrel::ssh {
namespace {

// A server that answers every connection with lines of text before any version line, one
// every `every` (zero: as fast as the client takes them), until the client goes away.
class BannerFlood {
 public:
  // The port is left at zero, so the system picks a free one and getsockname reads it back. The
  // acceptor thread starts last, once the listener and the port are set.
  explicit BannerFlood(std::chrono::milliseconds every) : every_(every) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  // The order matters. The flag is set first so that writers leave their loops, and shutting down
  // the listener wakes the blocked accept. The acceptor is joined before the writers because it is
  // the thread that appends to writers_; walking the vector earlier would race with it.
  ~BannerFlood() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& writer : writers_) writer.join();
  }
  uint16_t port() const { return port_; }

 private:
  void accept_all() {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      // One thread per connection, so a client that takes its data slowly does not hold up the
      // others.
      writers_.emplace_back([this, fd] {
        // A send that waits on a full buffer looks at the stop flag every 100 ms.
        const timeval wait{0, 100'000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        const std::string line = "not a version line\r\n";
        while (!stop_) {
          // MSG_NOSIGNAL turns writing to a closed connection into an error return; the default
          // SIGPIPE would end the whole test program.
          const ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
          // A timed-out or interrupted send goes back to the loop head, where the stop flag is
          // read. Other errors mean that the client has gone.
          if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
          if (sent > 0 && every_.count() > 0) std::this_thread::sleep_for(every_);
        }
        ::close(fd);
      });
    }
  }

  std::chrono::milliseconds every_;
  int listener_ = -1;
  uint16_t port_ = 0;
  // Atomic because the destructor sets it while the writer threads read it.
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> writers_;
};

class SshTransportBounds : public SshTransport {
 protected:
  void TearDown() override { register_transport(); }
  // Writes the same key file each time, so a test that calls this repeatedly has to remove
  // "forced" and "forced.pub" in between.
  fs::path key_running(const std::string& command) {
    fs::path key = keys / "forced";
    make_key(key);
    server.authorize("command=\"" + command + "\" " + public_line(key));
    return key;
  }
  std::string flood_url(const BannerFlood& flood) const {
    return "ssh://git@127.0.0.1:" + std::to_string(flood.port()) + "/r.git";
  }
  vantrel::test::TempDir keys;
};

TEST_F(SshTransportBounds, ATricklingServerEndsAtTheOperationsFloor) {
  // A byte every 0.2 s answers every keep-alive rule and never meets the inactivity limit.
  static const SessionTimings timings{.keepalive_interval = std::chrono::milliseconds(10'000),
                                      .inactivity = std::chrono::milliseconds(60'000)};
  register_transport(&timings);
  // The text fff0 is a pkt-line length of 65520, four digits included, so libgit2 waits for 65516
  // more bytes and finds nothing malformed. They arrive at about five a second, far below the 64
  // bytes that the one-second window asks for.
  auto key = key_running("printf fff0; while :; do printf x; sleep 0.2; done");
  // Has to be in place before the clone starts and stay until it ends. The 60 s ceiling is far
  // off, so the floor is what stops the transfer.
  const ScopedTransferWatch watch(std::make_shared<TransferWatch>(TransferBounds{
      .floor_window = std::chrono::seconds(1), .floor_bytes = 64,
      .ceiling = std::chrono::seconds(60)}));
  const auto started = std::chrono::steady_clock::now();
  auto repo = clone(server.url(origin.bare.path()), local / "clone", RemoteSshSettings{key, {}});
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error(), "SSH transfer with 127.0.0.1 stopped: less than 64 bytes moved in 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// A listing of `count` references named "refs/heads/{i}" padded to `length`, as
// git-upload-pack sends it over SSH.
std::string listing_of(size_t count, size_t length) {
  // The length counts its own four digits: a payload of 2 bytes gives "0006".
  const auto pkt = [](const std::string& payload) {
    return fmt::format("{:04x}", payload.size() + 4) + payload;
  };
  std::string body;
  for (size_t i = 0; i < count; ++i) {
    std::string name = "refs/heads/" + std::to_string(i);
    // The padding can only lengthen a name. Cutting it could make two names equal, as the number
    // stands at the end.
    name.resize(std::max(name.size(), length), 'x');
    // The capabilities follow a NUL byte on the first reference only. The explicit length of 14 is
    // needed because a plain C string would end at that NUL.
    body += pkt(std::string(40, 'a') + " " + name +
                (i == 0 ? std::string("\0side-band-64k", 14) : "") + "\n");
  }
  // "0000" is the flush packet that ends the list.
  return body + "0000";
}

TEST_F(SshTransportBounds, WhatAServerAdvertisesIsCapped) {
  static const SessionTimings timings{
      .advertisement = {.bytes = 8 * 1024, .refs = 50, .name_bytes = 200}};
  register_transport(&timings);
  struct Case {
    const char* what;
    std::string listing;
    std::string error;
  };
  // Each listing meets one cap first. With 66 bytes a line, 51 short references take about 3.4 KB,
  // so the count trips before the 8 KiB. The single 300-byte name is small in total. The 45 lines
  // of 236 bytes make 10,620 bytes, over 8 KiB, while count and name length stay within their
  // caps.
  const Case cases[] = {
      // Far more than anyone holds: without the cap libgit2 keeps every one of them.
      {"more references than the cap", listing_of(200'000, 20),
       "the server lists more than 50 references"},
      {"a name longer than the cap", listing_of(1, 300),
       "the server lists a reference name longer than 200 bytes"},
      {"a listing larger than the cap", listing_of(45, 190),
       "the server's list of references is larger than 8 KiB"},
  };
  for (const Case& c : cases) {
    const fs::path listing = keys / "listing";
    write_file(listing, c.listing);
    fs::remove(keys / "forced");
    fs::remove(keys / "forced.pub");
    // The sleep keeps the channel open after the listing, so an end within 20 s comes from the cap
    // and not from the command finishing.
    const fs::path key = key_running("cat '" + listing.string() + "'; exec sleep 30");
    vantrel::test::TempDir into;
    const auto started = std::chrono::steady_clock::now();
    auto cloned = clone(server.url(origin.bare.path()), into.path() / "c", RemoteSshSettings{key, {}});
    ASSERT_FALSE(cloned) << c.what;
    EXPECT_TRUE(cloned.error().starts_with(c.error)) << c.what << ": " << cloned.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.what;
  }
  // A listing within the caps still clones.
  auto honest = clone(server.url(origin.bare.path()), local / "honest", key_settings());
  EXPECT_TRUE(honest) << honest.error();
}

TEST_F(SshTransportBounds, LinesWithoutEndBeforeTheVersionAreCappedAndTheHandshakeDeadlineHolds) {
  static const SessionTimings timings{.handshake = std::chrono::milliseconds(3'000)};
  register_transport(&timings);
  BannerFlood fast(std::chrono::milliseconds(0));
  // One line of 20 bytes every 20 ms makes about 3,000 bytes in the 3 s handshake bound, far under
  // the 64 KiB cap, so these connections end by the deadline. The fast flood passes the cap after
  // 3,277 lines.
  BannerFlood slow(std::chrono::milliseconds(20));
  // Two slow floods hold their connections for the whole handshake bound meanwhile: an
  // honest clone beside them is served at once.
  std::vector<std::thread> stalled;
  std::vector<std::string> stalled_errors(2);
  std::atomic<int> stalled_done{0};
  for (int i = 0; i < 2; ++i) {
    stalled.emplace_back([&, i] {
      vantrel::test::TempDir into;
      auto repo = clone(flood_url(slow), into.path() / "c", key_settings());
      // Stored before the counter goes up, and compared in the main thread only after the joins.
      stalled_errors[i] = repo ? "" : repo.error();
      ++stalled_done;
    });
  }
  auto honest = clone(server.url(origin.bare.path()), local / "honest", key_settings());
  EXPECT_TRUE(honest) << honest.error();
  // Both stalled clones need the full 3 s, so finding at least one still running shows that the
  // honest clone did not queue behind them.
  EXPECT_LT(stalled_done.load(), 2) << "the honest clone waited for the stalled ones";

  const auto started = std::chrono::steady_clock::now();
  auto flooded = clone(flood_url(fast), local / "flooded", key_settings());
  ASSERT_FALSE(flooded);
  EXPECT_EQ(flooded.error(), fmt::format("SSH connection to 127.0.0.1:{} failed: the server sent "
                                         "more than 64 KiB before its version line",
                                         fast.port()));
  // Staying under the 3 s handshake bound shows that the size cap ended this connection, as the
  // error text says.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  for (auto& thread : stalled) thread.join();
  for (const std::string& error : stalled_errors) {
    EXPECT_EQ(error, fmt::format("SSH connection to 127.0.0.1:{} failed: timed out", slow.port()));
  }
}

}  // namespace
}  // namespace vantrel::ssh
