#pragma once
// `git upload-pack` or `git receive-pack` run as a child for a repository on this machine,
// carrying the bytes of libgit2's smart protocol through its standard input and output. The
// child runs as the fallback git does: an argument vector (no shell), the repository as one
// argument after "--", a session and process group of its own, the child address-space limit,
// and the operation's progress floor and ceiling, which end the whole group when they are
// passed. Nothing it starts outlives the object.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/child_group.hpp"
#include "util/pipe.hpp"
#include "util/process_group_io.hpp"
#include "util/result.hpp"
#include "util/transfer_watch.hpp"

namespace vantrel::git {

enum class GitService { upload_pack, receive_pack };

// "git-upload-pack", "git-receive-pack": the names the texts use.
std::string_view service_name(GitService service);

// The arguments after "git" that serve `git_dir` (an exact Git folder: upload-pack is told not
// to look for another one beside it).
std::vector<std::string> service_arguments(GitService service, const std::filesystem::path& git_dir);

class GitServiceChild {
 public:
  // Starts the service for `git_dir` with the `git` found on PATH; `watch` (none: the standard
  // bounds) bounds every wait on it.
  static Result<std::unique_ptr<GitServiceChild>> start(GitService service,
                                                         const std::filesystem::path& git_dir,
                                                         SharedTransferWatch watch);
  ~GitServiceChild();
  GitServiceChild(const GitServiceChild&) = delete;
  GitServiceChild& operator=(const GitServiceChild&) = delete;

  // The next bytes the child wrote: at least one, or 0 once it has closed its output without
  // a word on its error output. Fails with what it said on its error output when it ended
  // so, or when the watch ended it.
  Result<std::size_t> read(std::span<char> buffer);
  // All of `bytes` to the child's input.
  Status write(std::string_view bytes);
  // Closes the child's input and lets it finish on its own (a push's server updates its
  // references and runs its hooks after its last answer), reading and dropping what it still
  // writes, within the watch's bounds; then ends what is left of its group.
  void finish();

 private:
  GitServiceChild(GitService service, SharedTransferWatch watch);
  enum class Wait { ready, stopped };
  // Polls until `fd` is ready for `events` (the output pipes are drained meanwhile).
  Wait wait_for(int fd, short events);
  bool drain_error_output();
  bool read_ahead();
  void look_at_group();
  void stop(const std::string& why);
  void stop_with(std::string text);
  void collect_error_output();
  std::string failure(std::string_view what) const;

  GitService service_;
  std::optional<ChildGroup> group_;
  SharedTransferWatch watch_;
  std::optional<ProcessGroupIo> group_io_;
  std::chrono::steady_clock::time_point last_look_;
  std::chrono::steady_clock::duration polled_since_look_{};
  Pipe input_, output_, errors_;
  std::string ahead_;      // output read while a write waited
  std::size_t ahead_at_ = 0;
  std::string error_text_;
  std::optional<std::string> stopped_;
  bool finished_ = false;
};

}  // namespace vantrel::git
