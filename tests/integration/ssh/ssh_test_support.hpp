#pragma once
// Shared pieces of the SSH transport tests: a real sshd, keys made with ssh-keygen, and
// libgit2 remote operations run with the transport's settings for each connection.
#include <git2.h>

#include <filesystem>
#include <optional>
#include <string>

#include "util/folders.hpp"
#include "git/lg2/handles.hpp"
#include "ssh/session_task.hpp"
#include "ssh/remote_ssh_settings.hpp"
#include "support/git_fixture.hpp"
#include "support/isolated_env.hpp"
#include "support/sshd_server.hpp"
#include "support/temp_dir.hpp"
#include "util/result.hpp"

namespace vantrel::ssh::test_support {

// A new key pair without passphrase at `path` / `path`.pub.
void make_key(const std::filesystem::path& path, const std::string& type = "ed25519",
              const std::string& passphrase = "");

// The public-key line of `private_key` ("ssh-ed25519 AAAA... comment", no line end).
std::string public_line(const std::filesystem::path& private_key);

// Registers the transport for "ssh", with `timings` (which must outlive its use) or the
// standard ones; the operations below open theirs with the same timings.
void register_transport(const SessionTimings* timings = nullptr);

// The libgit2 error text of the last failing call on this thread.
std::string last_git_error();

// git_clone of `url` into `into`, its SSH connections opened with `settings` (none: through
// the registered transport, with the default keys).
Result<lg2::Repository> clone(const std::string& url, const std::filesystem::path& into,
                              std::optional<RemoteSshSettings> settings);
Status fetch(git_repository* repo, std::optional<RemoteSshSettings> settings);
Status push(git_repository* repo, const std::string& refspec,
            std::optional<RemoteSshSettings> settings);

// A bare repository with one commit on main holding a.txt.
struct Origin {
  vantrel::test::BareRepo bare;
  vantrel::test::TestRepo work;
  std::string first_commit;
  Origin();
  // Commits `file` in the helper clone and pushes it to the bare repository directly.
  std::string advance(const std::string& file, const std::string& content);
};

}  // namespace vantrel::ssh::test_support
