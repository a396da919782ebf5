/*
 * Runs libgit2 clones, fetches and pushes for the tests and turns their failures into error texts.
 * The three operations take their callbacks from callbacks_with: given settings, libgit2 calls
 * open_with_settings with a pointer to them; given none, it uses the transport that
 * register_transport installed, so that call has to come first. Failures are read through
 * last_git_error on the thread that made the failing call, before another libgit2 call can replace
 * them. Origin supplies the repository to work on and pushes to it by file path, so preparing it
 * does not involve SSH.
 */
#include "ssh_test_support.hpp"

#include <git2/sys/transport.h>
#include <gtest/gtest.h>

#include "ssh/registration.hpp"
#include "util/process.hpp"

namespace vantrel::ssh::test_support {
namespace {

// The transport callback of the operations below; its payload is the settings.
int open_with_settings(git_transport** out, git_remote* owner, void* payload) {
  const char* url = git_remote_url(owner);
  return open_ssh_transport_for(out, owner, url != nullptr ? url : "",
                                *static_cast<const std::optional<RemoteSshSettings>*>(payload));
}

// Callbacks that open SSH connections with `settings`; without settings libgit2 uses the
// registered transport.
git_remote_callbacks callbacks_with(const std::optional<RemoteSshSettings>& settings) {
  git_remote_callbacks callbacks;
  git_remote_init_callbacks(&callbacks, GIT_REMOTE_CALLBACKS_VERSION);
  if (settings) {
    callbacks.transport = open_with_settings;
    // Stores the address of the caller's optional, not a copy. The operations below pass their own
    // by-value parameter, which lives until the libgit2 call has returned; a temporary here would
    // leave the payload dangling.
    callbacks.payload = const_cast<std::optional<RemoteSshSettings>*>(&settings);
  }
  return callbacks;
}

}  // namespace

void make_key(const std::filesystem::path& path, const std::string& type,
              const std::string& passphrase) {
  // The path must be free, since ssh-keygen asks before it overwrites a key. A failed assertion
  // ends only this helper, and the calling test goes on.
  auto run = run_process({.program = "ssh-keygen",
                          .args = {"-q", "-t", type, "-N", passphrase, "-C", "test", "-f",
                                   path.string()}});
  ASSERT_TRUE(run && run->success()) << (run ? run->err : run.error());
}

std::string public_line(const std::filesystem::path& private_key) {
  std::string line = vantrel::test::read_file(private_key.string() + ".pub");
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

void register_transport(const SessionTimings* timings) {
  // Dropping the earlier registration first lets a test swap the timings by calling this again.
  // The result is ignored because on the first call there may be nothing to drop.
  unregister_ssh_transport();
  ASSERT_EQ(register_ssh_transport(timings), 0);
}

std::string last_git_error() {
  const git_error* error = git_error_last();
  return error && error->message ? error->message : "<no libgit2 error>";
}

Result<lg2::Repository> clone(const std::string& url, const std::filesystem::path& into,
                              std::optional<RemoteSshSettings> settings) {
  git_clone_options options;
  git_clone_options_init(&options, GIT_CLONE_OPTIONS_VERSION);
  options.fetch_opts.callbacks = callbacks_with(settings);
  lg2::Repository repo;
  if (git_clone(lg2::out(repo), url.c_str(), into.c_str(), &options) != 0) {
    return fail(last_git_error());
  }
  return repo;
}

Status fetch(git_repository* repo, std::optional<RemoteSshSettings> settings) {
  lg2::Remote remote;
  if (git_remote_lookup(lg2::out(remote), repo, "origin") != 0) return fail(last_git_error());
  git_fetch_options options;
  git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION);
  options.callbacks = callbacks_with(settings);
  // A null refspec list means the ones configured for the remote, and a null message means
  // libgit2's default reflog text.
  if (git_remote_fetch(remote.get(), nullptr, &options, nullptr) != 0) {
    return fail(last_git_error());
  }
  return {};
}

Status push(git_repository* repo, const std::string& refspec,
            std::optional<RemoteSshSettings> settings) {
  lg2::Remote remote;
  if (git_remote_lookup(lg2::out(remote), repo, "origin") != 0) return fail(last_git_error());
  git_push_options options;
  git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
  // git_strarray wants mutable strings, hence the cast. It points into refspec, which outlives the
  // push.
  char* specs[] = {const_cast<char*>(refspec.c_str())};
  git_strarray array{specs, 1};
  options.callbacks = callbacks_with(settings);
  if (git_remote_push(remote.get(), &array, &options) != 0) return fail(last_git_error());
  return {};
}

Origin::Origin() {
  work.write("a.txt", "one\n");
  first_commit = work.commit_all("first");
  work.git({"remote", "add", "origin", bare.path().string()});
  work.git({"push", "-q", "origin", "main"});
}

// Returns the commit id without a line end, so a comparison with the output of rev-parse has to
// add one.
std::string Origin::advance(const std::string& file, const std::string& content) {
  work.write(file, content);
  std::string id = work.commit_all("change " + file);
  work.git({"push", "-q", "origin", "main"});
  return id;
}

}  // namespace vantrel::ssh::test_support
