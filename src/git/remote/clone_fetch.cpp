#include "git/remote/clone_fetch.hpp"

#include "git/lg2/handles.hpp"
#include "git/operation_timer.hpp"
#include "git/remote/clone_head.hpp"
#include "git/remote/remote.hpp"
#include "git/remote/remote_callbacks.hpp"
#include "git/remote/fallback_choice.hpp"
#include "git/remote/remote_settings.hpp"
#include "git/remote/system_git.hpp"
#include "git/status/ignore_sources.hpp"
#include "util/git_error_text.hpp"
#include "util/io_error_text.hpp"
#include "util/log.hpp"
#include "util/path_join.hpp"
#include "util/text.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;

std::string path_text(const fs::path& path) { return lossy_utf8(path.native()); }

std::string trimmed_text(const std::string& bytes) {
  return std::string(trim(lossy_utf8(bytes)));
}

Status make_parent_folder(const fs::path& destination) {
  const fs::path parent = destination.parent_path();
  if (parent.empty()) return {};
  std::error_code error;
  if (fs::exists(parent, error)) return {};
  fs::create_directories(parent, error);
  if (error) return fail("Failed to create directory: " + io_error_text(error));
  return {};
}

// The clone's own repository keeps the URL as it was given, as the built-in clone keeps it.
void keep_url_of_origin(const fs::path& destination, std::string_view url) {
  lg2::Repository cloned;
  if (git_repository_open(lg2::out(cloned), destination.c_str()) == 0) {
    git_remote_set_url(cloned.get(), "origin", std::string(url).c_str());
  }
  git_error_clear();
}

Result<std::string> clone_with_system_git(std::string_view url, const fs::path& destination,
                                          const RemoteSettings& settings,
                                          std::string_view builtin_cause) {
  ProcessSpec spec = git_command(settings.transfer);
  // A credential in the URL reaches git through a helper, never its arguments.
  const UrlCredential split = split_url_credential(url);
  spec.args = {"clone", "--", split.url, path_text(destination)};
  give_url_credential(spec, split);
  set_git_ssh_command(spec, fallback_ssh_command(remote_ssh_settings(settings, url)));
  auto run = run_process(spec);
  if (!run) {
    return fail(both_failures("Clone failed: ", builtin_cause,
                              "Failed to run git: " + start_failure_cause(spec, run.error()) +
                                  ". Is git installed?"));
  }
  if (run->exit_code != 0 || run->stopped) {
    return fail(both_failures("Clone failed: ", builtin_cause, child_failure(*run)));
  }
  if (split.credential) keep_url_of_origin(destination, url);
  return path_text(destination);
}

Status fetch_with_system_git(git_repository* repo,
                             const std::optional<ssh::RemoteSshSettings>& settings,
                             const TransferBounds& transfer, std::string_view builtin_cause) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return fail("No working directory");
  ProcessSpec spec = git_command(transfer);
  spec.args = {"fetch", "origin"};
  spec.working_dir = workdir;
  set_git_ssh_command(spec, fallback_ssh_command(settings));
  auto run = run_process(spec);
  if (!run) {
    return fail(both_failures("Failed to fetch: ", builtin_cause,
                              "Failed to run git fetch: " + start_failure_cause(spec, run.error())));
  }
  if (run->exit_code != 0 || run->stopped) {
    return fail(both_failures("Failed to fetch: ", builtin_cause, child_failure(*run)));
  }
  if (names_ssh_failure(lossy_utf8(run->err))) {
    return fail(both_failures("Fetch failed (SSH error): ", builtin_cause, trimmed_text(run->err)));
  }
  return {};
}

// What libgit2 does with the folder of a clone that failed: made by the clone, it goes; there
// before (and empty then), it is emptied.
void remove_failed_clone(const fs::path& destination, bool existed_before) {
  std::error_code ignored;
  if (!existed_before) {
    fs::remove_all(destination, ignored);
    return;
  }
  for (const auto& entry : fs::directory_iterator(destination, ignored)) {
    fs::remove_all(entry.path(), ignored);
  }
}

// What the clone's repository callback fills in: the packed writer it installed.
struct NewRepository {
  bool pack_refs = true;
  std::optional<PackedCloneRefs> refs;
  std::string failure;
};

// libgit2's own way of making the clone's repository, with the packed writer in front of
// its reference store.
int create_repository(git_repository** out, const char* path, int bare, void* payload) {
  auto* made = static_cast<NewRepository*>(payload);
  if (int code = git_repository_init(out, path, bare); code != 0) return code;
  if (!made->pack_refs) return 0;
  auto installed = PackedCloneRefs::install(*out);
  if (!installed) {
    made->failure = installed.error();  // the clone goes on with libgit2's store alone
    git_error_clear();
    return 0;
  }
  made->refs.emplace(std::move(*installed));
  return 0;
}

// A server whose HEAD names a branch it does not have: HEAD is settled as git leaves it, and
// the log says so, as git's clone warns.
void say_how_head_was_settled(git_repository* repo) {
  auto settled = settle_clone_head(repo);
  if (!settled) {
    log::repo().warn("Clone: the remote HEAD names no branch the server has, and HEAD could not be settled: {}",
                     settled.error());
  } else if (*settled) {
    log::repo().warn("Clone: {}", **settled);
  }
}

}  // namespace

Result<std::string> clone_repo(std::string_view url, const fs::path& destination,
                               const RemoteSettings& settings) {
  CloneRefsReport report;
  return clone_repo_traced(url, destination, settings, true, report);
}

Result<std::string> clone_repo_traced(std::string_view url, const fs::path& destination,
                                      const RemoteSettings& settings, bool pack_refs,
                                      CloneRefsReport& report) {
  // Both reach the file system or a child's arguments, where a NUL would cut them short:
  // refused before any folder is made.
  if (auto ok = check_path_text(destination.native()); !ok) return fail(ok.error());
  if (url.find('\0') != std::string_view::npos) return fail(std::string(kNulByteMessage));
  if (auto made = make_parent_folder(destination); !made) return fail(made.error());
  // The clone's checkout reads the excludes file: one it could never finish is refused first.
  if (Status readable = check_default_excludes_file(); !readable) {
    return fail("Cannot clone: " + readable.error());
  }

  // The key is for the transport only: the clone offers no credentials.
  RemoteCallbacks callbacks(std::string(url), GIT_DIRECTION_FETCH,
                            remote_ssh_settings(settings, url), RemoteCallbacks::Credentials::None);
  callbacks.state().paths_served_by_git = settings.paths_served_by_git;
  git_clone_options options;
  git_clone_options_init(&options, GIT_CLONE_OPTIONS_VERSION);
  options.fetch_opts.callbacks = callbacks.get();
  NewRepository made{pack_refs, std::nullopt, {}};
  std::error_code ignored;
  const bool existed_before = fs::exists(destination, ignored);
  options.repository_cb = create_repository;
  options.repository_cb_payload = &made;

  std::string failure;
  {
    const ScopedTransferWatch watch(std::make_shared<TransferWatch>(settings.transfer));
    lg2::Repository cloned;
    const int code = git_clone(lg2::out(cloned), std::string(url).c_str(),
                               destination.c_str(), &options);
    if (code != 0) failure = git_error_text(code);
    if (made.refs) report = made.refs->report();
    if (!made.failure.empty()) log::repo().warn("Clone writes loose references: {}", made.failure);
    if (code == 0) {
      // Normally written when the clone set up its branch; a clone that never did (an
      // empty repository) writes what is left here.
      auto finished = made.refs ? made.refs->finish() : Status{};
      if (made.refs) report = made.refs->report();
      if (finished) {
        say_how_head_was_settled(cloned.get());
        // A clone whose ignore files libgit2 could never finish reading would hang every
        // status after it: it goes, as a failed clone does, with the file named.
        Status readable = check_ignore_sources(cloned.get());
        if (readable) return path_text(destination);
        cloned.reset();
        remove_failed_clone(destination, existed_before);
        return fail("Cannot clone: " + readable.error());
      }
      failure = finished.error();
      cloned.reset();
      remove_failed_clone(destination, existed_before);
    }
  }
  if (!fallback_can_mend(failure)) {
    log::repo().warn("Built-in clone failed: {}", failure);
    return fail(no_fallback_failure("Clone failed: ", failure));
  }
  log::repo().warn("Built-in clone failed: {}; falling back to the system git", failure);
  return clone_with_system_git(url, destination, settings, failure);
}

Status fetch_origin(git_repository* repo, const RemoteSettings& remote_settings) {
  OperationTimer timer("fetch");
  const auto settings = origin_ssh_settings(remote_settings, repo);

  auto found = lookup_origin(repo);
  if (!found) return fail(found.error());
  lg2::Remote remote = std::move(*found);
  const char* url = git_remote_url(remote.get());
  RemoteCallbacks callbacks(url != nullptr ? url : "", GIT_DIRECTION_FETCH, settings,
                            RemoteCallbacks::Credentials::Offered);
  callbacks.state().paths_served_by_git = remote_settings.paths_served_by_git;
  git_fetch_options options;
  git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION);
  options.callbacks = callbacks.get();

  const int code = [&] {
    const ScopedTransferWatch watch(std::make_shared<TransferWatch>(remote_settings.transfer));
    return git_remote_fetch(remote.get(), nullptr, &options, nullptr);
  }();
  if (code == 0) return {};
  const std::string failure = git_error_text(code);
  if (!fallback_can_mend(failure)) {
    log::repo().warn("Built-in fetch failed: {}", failure);
    return fail(no_fallback_failure("Failed to fetch: ", failure));
  }
  log::repo().warn("Built-in fetch failed: {}; falling back to the system git", failure);
  if (auto fetched = fetch_with_system_git(repo, settings, remote_settings.transfer, failure);
      !fetched) {
    return fail(fetched.error());
  }
  return {};
}

}  // namespace vantrel::git
