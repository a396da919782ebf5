/*
 * Checks host keys against a known_hosts file, along with the HMAC-SHA1 and base64 helpers. Most
 * tests write a file into a temporary folder, call check_host_key with a host, port, type and key
 * blob, and compare the verdict. A Recorded verdict also appends a line to the file, so later
 * calls in the same test see it and their order matters. The last test passes the file through
 * ssh-keygen in both directions.
 */
#include "ssh/known_hosts.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "ssh/crypto.hpp"
#include "support/temp_dir.hpp"
#include "util/process.hpp"

namespace vantrel::ssh {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// An SSH key blob is a row of fields, each led by a four-byte length: 11 for the type name, then
// 32 for the key. That makes 4 + 11 + 4 = 19 bytes of prefix, and the explicit count is needed
// because the literal holds zero bytes that would otherwise end it early.
const std::string kBlobA = std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + std::string(32, 'A');
const std::string kBlobB = std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + std::string(32, 'B');

// type changes only the text field of the line; the blob goes on naming ssh-ed25519 inside.
std::string line_for(const std::string& hosts, const std::string& blob,
                     const std::string& type = "ssh-ed25519") {
  return hosts + " " + type + " " + base64_encode(blob) + "\n";
}

TEST(HmacSha1, KnownVectors) {
  auto hex = [](const std::string& digest) {
    std::string out;
    // The cast makes each byte unsigned, so 0xde comes out as two hex digits whatever the sign of
    // char.
    for (char b : digest) out += fmt::format("{:02x}", uint8_t(b));
    return out;
  };
  EXPECT_EQ(hex(hmac_sha1("key", "The quick brown fox jumps over the lazy dog")),
            "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9");
  // A key longer than the block is hashed first (RFC 2202, case 6).
  EXPECT_EQ(hex(hmac_sha1(std::string(80, '\xaa'),
                          "Test Using Larger Than Block-Size Key - Hash Key First")),
            "aa4ae5e15272d00e95705637ce8a3b55ed402112");
}

TEST(Base64, RoundTripAndRejects) {
  // Lengths 0 to 6 cover each padding case: "f" needs two signs, "fo" one, "foo" none.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    auto back = base64_decode(base64_encode(s));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64_encode(std::string("\0\xff", 2)), "AP8=");
  // Wrapped blocks decode whole.
  EXPECT_EQ(base64_decode(" Zm9v\r\nYmE=\n"), "fooba");
  // Refused are a character outside the alphabet, a missing or surplus padding sign, and padding
  // followed by more data.
  for (const char* bad : {"Zm9v!", "Zm9", "Zg==Zg==", "Zg=", "Z===", "Zm=v", "====", "Zg==="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(KnownHostsName, PortFormsTheName) {
  EXPECT_EQ(known_hosts_name("Server.Example", 22), "server.example");
  EXPECT_EQ(known_hosts_name("127.0.0.1", 2222), "[127.0.0.1]:2222");
}

struct Case {
  const char* what;
  std::string content;
  std::string host;
  uint16_t port;
  std::string blob;
  HostKeyVerdict expected;
};

TEST(CheckHostKey, AppliesTheRuleToEveryEntryForm) {
  // The verdict comes from the lines whose names match host and port. One with the same blob gives
  // Known, even beside others that differ; if all of them hold other blobs the answer is Changed,
  // also when their type differs; with no such line the key is Recorded. Marked lines are apart:
  // @revoked turns its own key into Changed but does not make the host known, and @cert-authority
  // does not count as a host entry.
  const std::vector<Case> cases = {
      {"plain entry, same key", line_for("server", kBlobA), "server", 22, kBlobA,
       HostKeyVerdict::Known},
      {"plain entry, other key", line_for("server", kBlobA), "server", 22, kBlobB,
       HostKeyVerdict::Changed},
      {"host name compared without case", line_for("SERVER", kBlobA), "server", 22, kBlobA,
       HostKeyVerdict::Known},
      {"port entry does not serve port 22", line_for("[server]:2222", kBlobA), "server", 22,
       kBlobB, HostKeyVerdict::Recorded},
      {"port entry, other key", line_for("[server]:2222", kBlobA), "server", 2222, kBlobB,
       HostKeyVerdict::Changed},
      {"list of names", line_for("other,server,10.0.0.1", kBlobA), "server", 22, kBlobB,
       HostKeyVerdict::Changed},
      {"wildcard", line_for("*.example.org", kBlobA), "git.example.org", 22, kBlobB,
       HostKeyVerdict::Changed},
      {"negated name wins", line_for("*.example.org,!git.example.org", kBlobA),
       "git.example.org", 22, kBlobB, HostKeyVerdict::Recorded},
      {"a key of another type recorded: the host is known, this key is not",
       line_for("server", kBlobA, "ecdsa-sha2-nistp256"), "server", 22, kBlobB,
       HostKeyVerdict::Changed},
      {"keys of two types recorded, one of them shown",
       line_for("server", kBlobB, "ecdsa-sha2-nistp256") + line_for("server", kBlobA), "server",
       22, kBlobA, HostKeyVerdict::Known},
      {"a revoked key alone does not make the host known", "@revoked " + line_for("server", kBlobB),
       "server", 22, kBlobA, HostKeyVerdict::Recorded},
      {"comments and blank lines", "# server ssh-ed25519 AAAA\n\n" + line_for("server", kBlobA),
       "server", 22, kBlobA, HostKeyVerdict::Known},
      {"revoked key refused", "@revoked " + line_for("server", kBlobA), "server", 22, kBlobA,
       HostKeyVerdict::Changed},
      {"cert-authority line is no host key", "@cert-authority " + line_for("server", kBlobA),
       "server", 22, kBlobB, HostKeyVerdict::Recorded},
      {"one matching line among changed ones",
       line_for("server", kBlobB) + line_for("server", kBlobA), "server", 22, kBlobA,
       HostKeyVerdict::Known},
      {"CRLF lines", "server ssh-ed25519 " + base64_encode(kBlobA) + "\r\n", "server", 22, kBlobA,
       HostKeyVerdict::Known},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh folder, because a Recorded verdict changes the file.
    TempDir dir;
    auto file = dir / "known_hosts";
    write_file(file, c.content);
    auto verdict = check_host_key(file, c.host, c.port, "ssh-ed25519", c.blob);
    ASSERT_TRUE(verdict) << c.what << ": " << verdict.error();
    EXPECT_EQ(*verdict, c.expected) << c.what;
  }
}

TEST(RecordedKeyTypes, ListsEachTypeOfTheHostOnceInFileOrder) {
  TempDir dir;
  auto file = dir / "known_hosts";
  EXPECT_TRUE(recorded_key_types(file, "server", 2222).empty());  // no file yet
  write_file(file, line_for("[server]:2222", kBlobA, "ecdsa-sha2-nistp256") +
                       line_for("server", kBlobA, "ssh-rsa") +  // port 22: another host
                       line_for("[server]:2222", kBlobB) +
                       "@revoked " + line_for("[server]:2222", kBlobA, "ssh-rsa") +
                       line_for("[server]:2222", kBlobA, "ecdsa-sha2-nistp256"));
  // The ecdsa type stands twice in the file but once here, in the place of its first line; the
  // revoked ssh-rsa line is left out, and the host is matched without case.
  EXPECT_EQ(recorded_key_types(file, "SERVER", 2222),
            (std::vector<std::string>{"ecdsa-sha2-nistp256", "ssh-ed25519"}));
}

TEST(CheckHostKey, FirstContactCreatesFolderAndFileThenKnowsTheKey) {
  TempDir dir;
  auto file = dir / "new/.ssh/known_hosts";
  auto first = check_host_key(file, "127.0.0.1", 2200, "ssh-ed25519", kBlobA);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, HostKeyVerdict::Recorded);
  EXPECT_EQ(read_file(file), line_for("[127.0.0.1]:2200", kBlobA));
  EXPECT_EQ(*check_host_key(file, "127.0.0.1", 2200, "ssh-ed25519", kBlobA),
            HostKeyVerdict::Known);
  EXPECT_EQ(*check_host_key(file, "127.0.0.1", 2200, "ssh-ed25519", kBlobB),
            HostKeyVerdict::Changed);
  // A refused key is not written.
  EXPECT_EQ(read_file(file), line_for("[127.0.0.1]:2200", kBlobA));
}

TEST(CheckHostKey, RecordingKeepsTheLastLineOfAFileWithoutLineEnd) {
  TempDir dir;
  auto file = dir / "known_hosts";
  std::string existing = line_for("other", kBlobB);
  // Without this line end, a plain append would run the new entry into the old one and spoil both.
  existing.pop_back();
  write_file(file, existing);
  ASSERT_EQ(*check_host_key(file, "server", 22, "ssh-ed25519", kBlobA), HostKeyVerdict::Recorded);
  EXPECT_EQ(read_file(file), line_for("other", kBlobB) + line_for("server", kBlobA));
}

TEST(CheckHostKey, UnreadableStoreIsAnError) {
  TempDir dir;
  auto file = dir / "known_hosts";
  std::filesystem::create_directories(file);  // a folder where the file should be
  auto verdict = check_host_key(file, "server", 22, "ssh-ed25519", kBlobA);
  ASSERT_FALSE(verdict);
  EXPECT_NE(verdict.error().find(file.string()), std::string::npos) << verdict.error();
}

// A named pipe where the store should be is refused at once: opening it to read would wait
// for a writer that never comes, and the connection with it.
TEST(CheckHostKey, PipeInPlaceOfTheStoreIsRefusedWithoutWaiting) {
  TempDir dir;
  auto file = dir / "known_hosts";
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  // Runs on a thread of its own so that the wait can be timed. The future's destructor waits for
  // that thread, so a stuck call must be freed before the test returns.
  auto checking = std::async(std::launch::async, [&] {
    return check_host_key(file, "server", 22, "ssh-ed25519", kBlobA);
  });
  const bool settled = checking.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // On failure, free the blocked reader (and any writer after it) so the test ends.
  for (int i = 0; !settled && i < 200; ++i) {
    // On Linux a pipe opened for both reading and writing does not wait for a partner and acts as
    // one, which releases a blocked open; it stays open during the 50 ms wait. 200 rounds bound
    // this to about ten seconds.
    const int fd = ::open(file.c_str(), O_RDWR | O_NONBLOCK);
    const bool ended = checking.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
    if (fd >= 0) ::close(fd);
    if (ended) break;
  }
  ASSERT_TRUE(settled) << "check_host_key waited on a named pipe";
  auto verdict = checking.get();
  ASSERT_FALSE(verdict);
  EXPECT_NE(verdict.error().find(file.string()), std::string::npos) << verdict.error();
  EXPECT_TRUE(recorded_key_types(file, "server", 22).empty());
}

// OpenSSH's own tools agree with the file we write and with the hashed names we match.
TEST(CheckHostKey, InteroperatesWithOpenSshHashing) {
  TempDir dir;
  auto file = dir / "known_hosts";
  write_file(file, line_for("[git.example.org]:2222", kBlobA) + line_for("plain.example", kBlobA));
  auto hashed = run_process({.program = "ssh-keygen", .args = {"-H", "-f", file.string()}});
  ASSERT_TRUE(hashed && hashed->success()) << (hashed ? hashed->err : hashed.error());
  // Hashed names cannot be compared as text: each carries a salt, and the name asked for has to be
  // hashed with it first.
  ASSERT_TRUE(read_file(file).starts_with("|1|")) << read_file(file);

  EXPECT_EQ(*check_host_key(file, "git.example.org", 2222, "ssh-ed25519", kBlobA),
            HostKeyVerdict::Known);
  EXPECT_EQ(*check_host_key(file, "git.example.org", 2222, "ssh-ed25519", kBlobB),
            HostKeyVerdict::Changed);
  // The hash was made from the lower-case name, so Changed, not Recorded, shows that case is
  // folded before hashing.
  EXPECT_EQ(*check_host_key(file, "PLAIN.example", 22, "ssh-ed25519", kBlobB),
            HostKeyVerdict::Changed);
  // At port 22 the name differs from the [git.example.org]:2222 that was hashed, so this call
  // appends a line of its own, which the search below then has to find.
  EXPECT_EQ(*check_host_key(file, "git.example.org", 22, "ssh-ed25519", kBlobB),
            HostKeyVerdict::Recorded);

  auto found = run_process(
      {.program = "ssh-keygen", .args = {"-F", "git.example.org", "-f", file.string()}});
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->success()) << "ssh-keygen cannot find the entry we recorded";
}

}  // namespace
}  // namespace vantrel::ssh
