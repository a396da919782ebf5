/*
 * Sends HEAD's branch to "origin" and reports success only once a separate check has seen the
 * server's branch at the local commit. push_branch_traced uploads through libgit2 unless its own
 * connection already lists that commit, then push_and_verify falls back to the system git if the
 * failure is one it can mend, and verify_push compares ids. A refusal travels from the libgit2
 * callback through a RejectionSlot and ends the push before any fallback. The order matters for
 * the tracking reference: it is recorded before the fallback can move it, put back when the push
 * or the check fails, and updated only after success.
 */
#include "git/remote/push.hpp"

#include <mutex>
#include <optional>
#include <string>

#include "git/remote/advertised_refs.hpp"
#include "git/lg2/handles.hpp"
#include "git/operation_timer.hpp"
#include "git/remote/fallback_choice.hpp"
#include "git/remote/remote.hpp"
#include "git/remote/remote_callbacks.hpp"
#include "git/remote/remote_settings.hpp"
#include "git/remote/system_git.hpp"
#include "util/git_error_text.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

// Hex digits of each id shown in messages; comparisons use the full id.
constexpr size_t kShortIdLength = 8;

// The last refusal the server sent during one push.
class RejectionSlot {
 public:
  // A later refusal replaces an earlier one.
  void store(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  // Gives a copy made under the lock and leaves the slot as it was; empty means that no refusal
  // was stored.
  std::optional<std::string> read() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

// The result is copied into its own string within the one expression, while the lossy_utf8
// temporary still lives.
std::string trimmed_text(const std::string& bytes) {
  return std::string(trim(lossy_utf8(bytes)));
}

// The buffer has one byte beyond the hex digits for the NUL that git_oid_tostr writes.
std::string oid_text(const git_oid& oid) {
  char text[GIT_OID_HEXSZ + 1];
  git_oid_tostr(text, sizeof text, &oid);
  return text;
}

// Both ids are cut with substr, which accepts texts shorter than eight characters, so whatever
// word `git ls-remote` printed first can be passed.
std::string not_reached(std::string_view local_hex, std::string_view remote_hex) {
  return "Push did not reach the remote. Local HEAD is " +
         std::string(local_hex.substr(0, kShortIdLength)) + " but remote has " +
         std::string(remote_hex.substr(0, kShortIdLength)) + ".";
}

// Runs `git push` in `workdir` after the built-in push failed. `builtin_cause` goes into each
// error, so the user sees why both attempts failed and not just the second.
Status push_with_system_git(const char* workdir, std::string_view branch,
                            const std::optional<ssh::RemoteSshSettings>& settings,
                            const TransferBounds& transfer, std::string_view builtin_cause) {
  ProcessSpec spec = git_command(transfer);
  // The "--" ends the options, so a branch name that starts with '-' is not read as one. The -u
  // makes git set the upstream itself, and the push moves the tracking reference before anything
  // is verified, hence TrackingSnapshot.
  spec.args = {"push", "-u", "--", "origin", std::string(branch)};
  spec.working_dir = workdir;
  set_git_ssh_command(spec, fallback_ssh_command(settings));
  auto run = run_process(spec);
  if (!run) {
    return fail(both_failures("Failed to push: ", builtin_cause,
                              "Failed to run git push: " + start_failure_cause(spec, run.error())));
  }
  // A child that was stopped counts as failed whatever its exit code says.
  if (run->exit_code != 0 || run->stopped) {
    return fail(both_failures("Failed to push: ", builtin_cause, child_failure(*run)));
  }
  // Exit code 0 is not enough: error output that names an SSH failure still fails the push.
  if (names_ssh_failure(lossy_utf8(run->err))) {
    return fail(both_failures("Push failed (SSH error): ", builtin_cause, trimmed_text(run->err)));
  }
  return {};
}

// The id that the server advertises for `target`, listed through libgit2. The outer result
// fails when the listing itself fails; the inner value is empty when the server lacks it.
Result<std::optional<git_oid>> list_remote_id(git_repository* repo, const std::string& target,
                                              const std::optional<ssh::RemoteSshSettings>& settings,
                                              const RemoteSettings& remote_settings) {
  // Declared first so that it outlives the connection: the connect and the listing both run under
  // these transfer bounds.
  const ScopedTransferWatch watch(std::make_shared<TransferWatch>(remote_settings.transfer));
  lg2::Remote remote;
  if (const int code = git_remote_lookup(lg2::out(remote), repo, "origin"); code != 0) {
    return fail(git_error_text(code));
  }
  const char* url = git_remote_url(remote.get());
  // git_remote_url may give null, and building a std::string from null is undefined, hence the
  // empty text.
  RemoteCallbacks callbacks(url != nullptr ? url : "", GIT_DIRECTION_FETCH, settings,
                            RemoteCallbacks::Credentials::Offered);
  callbacks.state().paths_served_by_git = remote_settings.paths_served_by_git;
  git_proxy_options proxy;
  git_proxy_options_init(&proxy, GIT_PROXY_OPTIONS_VERSION);
  // Connects for fetch although it checks a push, because only the server's references are read
  // here.
  if (const int code = git_remote_connect(remote.get(), GIT_DIRECTION_FETCH, &callbacks.get(),
                                          &proxy, nullptr);
      code != 0) {
    return fail(git_error_text(code));
  }
  // Read before the disconnect but searched after it, so the listing has to stay usable without
  // the connection.
  auto listing = AdvertisedRefs::of(remote.get());
  git_remote_disconnect(remote.get());
  if (!listing) return fail(listing.error());
  return listing->id_of(target);
}

// The check through `git ls-remote`, for when libgit2 could not list the server's references.
// Succeeds only when the first id printed equals `local_hex` in full.
Status verify_with_system_git(const fs::path& workdir, const std::string& target,
                              const std::string& local_hex,
                              const std::optional<ssh::RemoteSshSettings>& settings,
                              const TransferBounds& transfer) {
  ProcessSpec spec = git_command(transfer);
  spec.args = {"ls-remote", "origin", target};
  spec.working_dir = workdir;
  // The same key and port as the push, so a server on its own port can still be asked.
  set_git_ssh_command(spec, fallback_ssh_command(settings));
  auto run = run_process(spec);
  if (!run) return fail("Failed to verify push: " + start_failure_cause(spec, run.error()));
  if (run->exit_code != 0 || run->stopped) {
    return fail("Push appeared to succeed but could not verify with remote. Error: " +
                child_failure(*run));
  }
  // The output has the form "{id}\trefs/heads/main", so the text up to the first blank is the id.
  // With no blank, find_first_of gives npos and substr keeps the whole text.
  const std::string listing = trimmed_text(run->out);
  const std::string_view first_word =
      std::string_view(listing).substr(0, listing.find_first_of(" \t\r\n"));
  // ls-remote exits with 0 even when nothing matches, so empty output is how a missing branch
  // shows.
  if (first_word.empty()) {
    return fail("Push did not reach the remote — the remote branch was not updated.");
  }
  if (first_word == local_hex) return {};
  return fail(not_reached(local_hex, first_word));
}

// Where a remote-tracking reference stands before a push, so that a push the verification
// cannot confirm leaves it there: the system git moves it as soon as the server has answered.
class TrackingSnapshot {
 public:
  // Must be built before anything can move the reference. An empty `id_` records that the
  // reference did not exist, which restore() needs to know to delete it again. The repository is
  // borrowed and must outlive the snapshot. The error is cleared because a missing reference is
  // normal here.
  TrackingSnapshot(git_repository* repo, std::string name) : repo_(repo), name_(std::move(name)) {
    git_oid id;
    if (git_reference_name_to_id(&id, repo_, name_.c_str()) == 0) id_ = id;
    git_error_clear();
  }

  // Puts the reference back where it stood (or removes it) when something has moved it.
  void restore() const {
    // Holds a value only when `exists` is true; the tests below check that before reading it.
    git_oid now;
    const bool exists = git_reference_name_to_id(&now, repo_, name_.c_str()) == 0;
    // The reference was absent before and exists now, as after a first push of the branch with -u,
    // so it is deleted.
    if (!id_ && exists) {
      lg2::Reference reference;
      if (git_reference_lookup(lg2::out(reference), repo_, name_.c_str()) == 0) {
        git_reference_delete(reference.get());
      }
    } else if (id_ && (!exists || !git_oid_equal(&now, &*id_))) {
      // The reference moved or vanished: with A recorded and B found, it is forced back to A (the
      // 1 allows overwriting). When it still stands at A neither branch runs, so no needless write
      // is made.
      lg2::Reference reference;
      git_reference_create(lg2::out(reference), repo_, name_.c_str(), &*id_, 1,
                           "push: restore tracking ref, the push was not verified");
    }
    git_error_clear();
  }

 private:
  git_repository* repo_;
  std::string name_;
  std::optional<git_oid> id_;
};

// Sends the push without touching the remote-tracking references (git_remote_push would move
// them before the push is verified); the refusal callback still runs.
int upload_without_tracking(git_remote* remote, const git_strarray* refspecs,
                            const git_push_options* options) {
  // Reuses the connection when server_holds_head left it open; otherwise libgit2 connects by
  // itself from the callbacks in `options`. The code is kept across the disconnect, which runs
  // after success and failure alike.
  const int code = git_remote_upload(remote, refspecs, options);
  git_remote_disconnect(remote);
  return code;
}

// Whether the push's own connection (opened here, then used for the upload) lists the
// server's `ref` at HEAD's commit; the libgit2 result code when the connection fails.
std::expected<bool, int> server_holds_head(git_remote* remote, const git_push_options& options,
                                           const char* ref, git_reference* head) {
  // Opened in the push direction with the push's own callbacks, so that the upload can go on over
  // the same connection.
  if (const int code = git_remote_connect(remote, GIT_DIRECTION_PUSH, &options.callbacks,
                                          &options.proxy_opts, &options.custom_headers);
      code != 0) {
    return std::unexpected(code);
  }
  lg2::Object commit;
  // Doubt is answered with false, here and for an unreadable listing below: the branch is then
  // simply sent. The connection stays open for that upload, and the cleared error cannot be
  // mistaken for the push's own.
  if (git_reference_peel(lg2::out(commit), head, GIT_OBJECT_COMMIT) != 0) {
    git_error_clear();
    return false;
  }
  auto listing = AdvertisedRefs::of(remote);
  if (!listing) {
    git_error_clear();
    return false;
  }
  // A branch that the server lacks gives an empty value and so false, which sends a new branch.
  const auto listed = listing->id_of(ref);
  return listed && git_oid_equal(&*listed, git_object_id(commit.get()));
}

// After a verified push: "refs/remotes/origin/{branch}" at HEAD's commit, and the branch's
// upstream when it has none. Failures here change nothing of the push's outcome.
void update_tracking(git_repository* repo, git_reference* head, const std::string& branch) {
  // Peeled to a commit, so the tracking reference names the commit and not another object.
  lg2::Object commit;
  if (git_reference_peel(lg2::out(commit), head, GIT_OBJECT_COMMIT) == 0) {
    lg2::Reference tracking;
    // Forced with the 1, since the reference usually exists already at an older commit.
    git_reference_create(lg2::out(tracking), repo, ("refs/remotes/origin/" + branch).c_str(),
                         git_object_id(commit.get()), 1,
                         "push: update tracking ref after successful push");
  }
  lg2::Reference local;
  if (git_branch_lookup(lg2::out(local), repo, branch.c_str(), GIT_BRANCH_LOCAL) == 0) {
    lg2::Reference upstream;
    // Only GIT_ENOTFOUND means that no upstream is set; an existing one, or one that cannot be
    // read, is left alone. Setting it needs "refs/remotes/origin/{branch}" to exist, so this comes
    // after the creation above.
    if (git_branch_upstream(lg2::out(upstream), local.get()) == GIT_ENOTFOUND) {
      git_branch_set_upstream(local.get(), ("origin/" + branch).c_str());
    }
  }
  git_error_clear();
}

// Takes the result of the built-in push and ends in verify_push on each path that did not fail, so
// neither libgit2's code 0 nor the system git's exit code counts as proof by itself.
Status push_and_verify(git_repository* repo, const std::string& branch, int push_code,
                       const std::string& push_failure, const RemoteSettings& remote_settings,
                       const std::optional<ssh::RemoteSshSettings>& settings) {
  if (push_code != 0) {
    // A failure that the system git would not mend ends here, without a second attempt.
    if (!fallback_can_mend(push_failure)) {
      log::repo().warn("Built-in push failed: {}", push_failure);
      return fail(no_fallback_failure("Failed to push: ", push_failure));
    }
    log::repo().warn("Built-in push failed: {}; falling back to the system git", push_failure);
    const char* workdir = git_repository_workdir(repo);
    // A bare repository has no working directory, and the child needs one to run in.
    if (workdir == nullptr) return fail("No working directory");
    if (auto pushed = push_with_system_git(workdir, branch, settings, remote_settings.transfer,
                                           push_failure);
        !pushed) {
      return pushed;
    }
  }

  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return fail("No working directory");
  return verify_push(workdir, branch, remote_settings);
}

}  // namespace

// The push always runs, even where the server seemed to hold HEAD already: a listing read
// before the push may be stale by now (someone pushed or forced the branch meanwhile), and only
// the check on a connection opened after the push says what the server holds.
Status push_branch(git_repository* repo, const RemoteSettings& remote_settings) {
  PushRoute route = PushRoute::sent;
  // The `true` allows the upload to be skipped when the push's own connection lists HEAD's commit;
  // the check still follows. The route is dropped, as this caller gets only the status.
  return push_branch_traced(repo, remote_settings, true, route);
}

// Runs the push in a fixed order: connect and upload, read the refusal, fall back and verify, then
// update or restore the tracking reference.
Status push_branch_traced(git_repository* repo, const RemoteSettings& remote_settings,
                          bool skip_when_held, PushRoute& route) {
  OperationTimer timer("push");
  // Set before the first early return, so `route` has a defined value after a failure too.
  route = PushRoute::sent;
  lg2::Reference head;
  // Fails on a branch without commits, where there is nothing to push.
  if (const int code = git_repository_head(lg2::out(head), repo); code != 0) {
    return fail(git_error_text(code));
  }
  const char* full_name = git_reference_name(head.get());
  if (full_name == nullptr) return fail("HEAD has no name");

  const auto settings = origin_ssh_settings(remote_settings, repo);
  // Shared between this function and the callback stored in `callbacks`, so the slot lives as long
  // as either needs it.
  auto rejection = std::make_shared<RejectionSlot>();

  auto found = lookup_origin(repo);
  if (!found) return fail(found.error());
  lg2::Remote remote = std::move(*found);
  const char* url = git_remote_url(remote.get());
  RemoteCallbacks callbacks(url != nullptr ? url : "", GIT_DIRECTION_PUSH, settings,
                            RemoteCallbacks::Credentials::Offered);
  callbacks.state().paths_served_by_git = remote_settings.paths_served_by_git;
  // Lets the path transport shorten the listing to the server's branches when the server holds
  // this reference.
  callbacks.state().pushed_ref = full_name;
  // Only records the refusal: the callback that calls it reports no error to libgit2, so the slot
  // has to be read after the upload.
  callbacks.state().on_refused_reference = [rejection](const std::string& ref,
                                                       const std::string& status) {
    std::string text = "Server rejected push to '" + ref + "': " + status;
    log::repo().error("{}", text);
    rejection->store(std::move(text));
  };
  const char* shorthand = git_reference_shorthand(head.get());
  // The name without its prefix: "refs/heads/feature/x" gives "feature/x".
  const std::string branch = shorthand != nullptr ? shorthand : "HEAD";

  git_push_options options;
  git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
  // Copies the struct with its payload pointer, which still points at the state in `callbacks`;
  // that object must outlive the push.
  options.callbacks = callbacks.get();

  // For example "refs/heads/main:refs/heads/main". With no leading '+', a push that is not a
  // fast-forward is not forced.
  std::string refspec = std::string(full_name) + ":" + full_name;
  // git_strarray wants a char**, so this points into `refspec`, which must not change or go away
  // before the upload ends.
  char* refspec_text = refspec.data();
  const git_strarray refspecs = {&refspec_text, 1};
  const int push_code = [&] {
    // Ends with the lambda, so these bounds cover the built-in push alone; the check sets up its
    // own watch.
    const ScopedTransferWatch watch(std::make_shared<TransferWatch>(remote_settings.transfer));
    if (skip_when_held) {
      auto held = server_holds_head(remote.get(), options, full_name, head.get());
      // A failed connection counts as a failed push, so the system git may still be tried.
      if (!held) return held.error();
      if (*held) {
        log::repo().info("push: the server's branch is at HEAD already, nothing sent");
        route = PushRoute::held_already;
        git_remote_disconnect(remote.get());
        // Code 0 sends the held branch through the same verification as an uploaded one.
        return 0;
      }
    }
    return upload_without_tracking(remote.get(), &refspecs, &options);
  }();
  // Read at once, because TrackingSnapshot clears libgit2's last error further down.
  const std::string push_failure = push_code != 0 ? git_error_text(push_code) : "";
  // Comes before the fallback, since the server has given its answer. It is checked even with code
  // 0, as libgit2 can finish an upload whose reference was refused.
  if (auto refused = rejection->read()) return fail(*refused);

  // Only a verified push moves the tracking reference.
  const TrackingSnapshot tracking(repo, "refs/remotes/origin/" + branch);
  if (auto pushed =
          push_and_verify(repo, branch, push_code, push_failure, remote_settings, settings);
      !pushed) {
    tracking.restore();
    return pushed;
  }
  update_tracking(repo, head.get(), branch);
  return {};
}

// Reads HEAD afresh from its own repository handle, then compares it with the server's branch. A
// listing that shows another commit, or no branch, is a final answer; only a listing that failed
// is asked again through the system git.
Status verify_push(const fs::path& workdir, std::string_view branch,
                   const RemoteSettings& remote_settings) {
  lg2::Repository repo;
  if (const int code = git_repository_open(lg2::out(repo), workdir.c_str()); code != 0) {
    return fail("Failed to open repo for verification: " + git_error_text(code));
  }
  lg2::Reference head;
  lg2::Object commit;
  // The second half runs only when HEAD was found; either way `code` holds the result of the step
  // that failed.
  if (int code = git_repository_head(lg2::out(head), repo.get());
      code != 0 ||
      (code = git_reference_peel(lg2::out(commit), head.get(), GIT_OBJECT_COMMIT)) != 0) {
    return fail("Failed to get local HEAD: " + git_error_text(code));
  }
  // Copied by value, as git_object_id points into `commit`.
  const git_oid local_id = *git_object_id(commit.get());
  const std::string local_hex = oid_text(local_id);
  const std::string target = "refs/heads/" + std::string(branch);
  const auto settings = origin_ssh_settings(remote_settings, repo.get());

  auto listed = list_remote_id(repo.get(), target, settings, remote_settings);
  if (listed) {
    // The outer result says that the listing worked, the inner value whether the branch is in it.
    if (!*listed) return fail("Push did not reach the remote — the remote branch was not found.");
    if (git_oid_equal(&**listed, &local_id)) return {};
    return fail(not_reached(local_hex, oid_text(**listed)));
  }
  if (!fallback_can_mend(listed.error())) {
    log::repo().warn("Push check through libgit2 failed: {}", listed.error());
    return fail("Push appeared to succeed but could not verify with remote. Error: " +
                listed.error());
  }
  log::repo().warn("Push check through libgit2 failed: {}; asking the system git",
                   listed.error());
  return verify_with_system_git(workdir, target, local_hex, settings, remote_settings.transfer);
}

}  // namespace vantrel::git
