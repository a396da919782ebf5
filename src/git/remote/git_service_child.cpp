/*
 * Runs a git server command as a child process and exchanges bytes with it over three pipes,
 * giving up when the transfer stalls. After start has spawned the child, read and write both wait
 * in wait_for, which also takes in the child's other output, asks the shared watch about a stall
 * and samples the process group about once a second. Output that arrives during a write is kept in
 * ahead_ and handed out first by the next read. The first reason for a stop stays in stopped_ and
 * is what later failures report; finish closes the input, drains the pipes and reaps the child.
 */
#include "git/remote/git_service_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/io_error_text.hpp"
#include "util/process.hpp"
#include "util/text.hpp"
#include "util/wait_bounds.hpp"

namespace vantrel::git {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the child's group is looked at (what it read and wrote, its processor time) while
// the program waits on it.
constexpr milliseconds kGroupLookEvery{1000};

// The variables that point a git command at another repository's parts: a server started for
// a folder must serve that folder alone (`git rev-parse --local-env-vars`, and the protocol
// version, which libgit2 speaks only in its first form).
constexpr const char* kRepositoryVariables[] = {
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY", "GIT_DIR", "GIT_WORK_TREE", "GIT_IMPLICIT_WORK_TREE",
    "GIT_GRAFT_FILE", "GIT_INDEX_FILE", "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE",
    "GIT_PREFIX", "GIT_INTERNAL_SUPER_PREFIX", "GIT_SHALLOW_FILE", "GIT_COMMON_DIR",
    "GIT_PROTOCOL"};

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Rounded up, so that 0.4 ms left polls for 1 ms instead of spinning on zero timeouts. A time
// already past gives 0, and the cap of 2^30 ms (about 12 days) keeps the value within an int.
int timeout_until(Clock::time_point until) {
  const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
}

ProcessSpec service_spec(GitService service, const fs::path& git_dir) {
  ProcessSpec spec;
  spec.program = "git";
  spec.args = service_arguments(service, git_dir);
  spec.working_dir = git_dir;
  for (const char* name : kRepositoryVariables) spec.env.emplace_back(name, std::nullopt);
  spec.address_space = bounds::kChildAddressSpaceBytes;
  return spec;
}

}  // namespace

std::string_view service_name(GitService service) {
  return service == GitService::upload_pack ? "git-upload-pack" : "git-receive-pack";
}

std::vector<std::string> service_arguments(GitService service, const fs::path& git_dir) {
  // With --strict, upload-pack does not try a .git folder inside git_dir; the -- keeps a path that
  // begins with a dash from being read as an option.
  if (service == GitService::upload_pack) return {"upload-pack", "--strict", "--", git_dir.native()};
  return {"receive-pack", "--", git_dir.native()};
}

// A null watch is replaced by one with default bounds, so the other methods use watch_ without a
// check.
GitServiceChild::GitServiceChild(GitService service, SharedTransferWatch watch)
    : service_(service),
      watch_(watch ? std::move(watch) : std::make_shared<TransferWatch>(TransferBounds{})),
      last_look_(Clock::now()) {}

Result<std::unique_ptr<GitServiceChild>> GitServiceChild::start(GitService service,
                                                                const fs::path& git_dir,
                                                                SharedTransferWatch watch) {
  std::unique_ptr<GitServiceChild> child(new GitServiceChild(service, std::move(watch)));
  const ProcessSpec spec = service_spec(service, git_dir);
  const auto start_failure = [&](int error) {
    return fail("Failed to start git " + spec.args.front() + ": " + io_error_text(error));
  };
  for (Pipe* pipe : {&child->input_, &child->output_, &child->errors_}) {
    if (int error = pipe->open()) return start_failure(error);
  }
  auto pid = spawn_process(spec, ChildIo{child->input_.read_end, child->output_.write_end,
                                         child->errors_.write_end, -1});
  if (!pid) return fail(pid.error());
  child->group_.emplace(*pid);
  child->group_io_.emplace(*pid);
  // The parent gives up its copies of the child's ends. Holding the output's write end would keep
  // read from ever seeing the end of the stream, and holding the input's read end would hide from
  // write that the child has stopped reading.
  child->input_.close_read();
  child->output_.close_write();
  child->errors_.close_write();
  // poll reports a pipe writable when only part of a large write fits; a blocking write would then
  // sit outside wait_for, where no stall is noticed. Only the parent's ends change, so the child
  // still has ordinary blocking pipes.
  set_nonblocking(child->input_.write_end);
  set_nonblocking(child->output_.read_end);
  set_nonblocking(child->errors_.read_end);
  return child;
}

GitServiceChild::~GitServiceChild() {
  // Whatever is still running goes with its group (ChildGroup's end), once the pipes close.
  input_.close_write();
  output_.close_read();
  errors_.close_read();
}

std::string GitServiceChild::failure(std::string_view what) const {
  // A recorded stop outranks the child's error text, which may be missing or cut off by the kill.
  if (stopped_) return *stopped_;
  const std::string said(trim(lossy_utf8(error_text_)));
  std::string text = std::string(service_name(service_)) + " " + std::string(what);
  return said.empty() ? text : text + ": " + said;
}

void GitServiceChild::stop(const std::string& why) {
  stop_with(std::string(service_name(service_)) + " was stopped: " + why);
}

void GitServiceChild::stop_with(std::string text) {
  if (!stopped_) stopped_ = std::move(text);
  // The negative number signals the whole process group, so helpers the server started go as well.
  // A group that has ended is not signalled, since its number may be in use again.
  if (group_ && !group_->ended()) ::kill(-group_->pid(), SIGKILL);
}

// Bytes the group moved count as progress even when none reached this program. Polled time is
// charged as waiting only if the group's processor time was under half of it: of 1000 ms polled,
// 300 ms of work charges the full 1000, while 600 ms charges nothing. Time spent outside poll is
// not counted.
void GitServiceChild::look_at_group() {
  const Clock::time_point now = Clock::now();
  const ProcessGroupIo::Sample sample = group_io_->since_last();
  watch_->moved(sample.bytes);
  // Time the server spends working (counting, compressing, hooks) never counts against it.
  if (sample.cpu * 2 < polled_since_look_) watch_->waited(polled_since_look_);
  polled_since_look_ = {};
  last_look_ = now;
}

bool GitServiceChild::drain_error_output() {
  char buffer[4096];
  const ssize_t n = ::read(errors_.read_end, buffer, sizeof buffer);
  if (n > 0) {
    // Text beyond the bound is still read but dropped, so a talkative child does not block on a
    // full pipe. The min keeps the unsigned subtraction from wrapping.
    const size_t room = bounds::kChildOutputBytes - std::min(error_text_.size(), bounds::kChildOutputBytes);
    error_text_.append(buffer, std::min(room, static_cast<size_t>(n)));
    watch_->moved(static_cast<size_t>(n));
    return true;
  }
  // End of stream or a real error closes the pipe, which takes it out of later polls; an
  // interrupted or empty read leaves it open.
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) errors_.close_read();
  return n > 0;
}

bool GitServiceChild::read_ahead() {
  char buffer[65536];
  // One read per call, so ahead_ can pass its bound by less than one buffer.
  const ssize_t n = ::read(output_.read_end, buffer, sizeof buffer);
  if (n > 0) {
    ahead_.append(buffer, static_cast<size_t>(n));
    watch_->moved(static_cast<size_t>(n));
    return true;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) output_.close_read();
  return false;
}

// Returns ready on any event for fd, hang-up and error included, and leaves it to the caller's own
// read or write to find out which. Events on the other pipes alone are served here and the wait
// goes on.
GitServiceChild::Wait GitServiceChild::wait_for(int fd, short events) {
  for (;;) {
    if (auto why = watch_->stalled()) {
      stop(*why);
      return Wait::stopped;
    }
    pollfd fds[3];
    nfds_t count = 0;
    fds[count++] = {fd, events, 0};
    const bool errors_polled = errors_.read_end >= 0;
    if (errors_polled) fds[count++] = {errors_.read_end, POLLIN, 0};
    // While a write waits, what the child writes is taken, up to a bound, so that a child
    // that writes before it reads cannot hold both sides.
    const bool ahead_polled = fd != output_.read_end && output_.read_end >= 0 &&
                              ahead_.size() < bounds::kServerChildReadAheadBytes;
    // Reached only while writing. Merely leaving the output unpolled at the bound could lock both
    // sides, the child blocked on its output and this side on the child's input.
    if (fd != output_.read_end && ahead_.size() >= bounds::kServerChildReadAheadBytes) {
      stop_with(std::string(service_name(service_)) + " sent more than " +
                bytes_text(bounds::kServerChildReadAheadBytes) + " before it took the request");
      return Wait::stopped;
    }
    if (ahead_polled) fds[count++] = {output_.read_end, POLLIN, 0};
    const Clock::time_point before = Clock::now();
    const int ready =
        ::poll(fds, count, timeout_until(std::min(watch_->next_check(), last_look_ + kGroupLookEvery)));
    // Saved at once, because look_at_group may overwrite errno before it is tested.
    const int error = errno;
    polled_since_look_ += Clock::now() - before;
    if (Clock::now() - last_look_ >= kGroupLookEvery) look_at_group();
    if (ready < 0) {
      if (error == EINTR) continue;
      return Wait::ready;  // the read or write that follows reports the failure
    }
    // The flags date from before the poll, as draining can close a pipe. Error output, when
    // polled, is in slot 1; the read-ahead entry is the last one, so slot 2, or slot 1 once error
    // output is closed.
    if (errors_polled && fds[1].revents != 0) drain_error_output();
    if (ahead_polled && fds[count - 1].revents != 0) read_ahead();
    if (fds[0].revents != 0) return Wait::ready;
  }
}

void GitServiceChild::collect_error_output() {
  // The deadline is set once, so neither a slow trickle nor a leftover process holding the pipe
  // open can extend it.
  const Clock::time_point until = Clock::now() + bounds::kChildOutputAfterExit;
  while (errors_.read_end >= 0 && Clock::now() < until) {
    pollfd entry{errors_.read_end, POLLIN, 0};
    const int ready = ::poll(&entry, 1, timeout_until(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    drain_error_output();
  }
}

// Kept bytes go first to preserve the stream's order, even after a stop: 10 of them read into a
// 4-byte buffer come out as 4, 4 and 2. The buffer must not be empty, because a zero-byte read
// would be taken for the end of the stream.
Result<std::size_t> GitServiceChild::read(std::span<char> buffer) {
  if (ahead_at_ < ahead_.size()) {
    const size_t n = std::min(buffer.size(), ahead_.size() - ahead_at_);
    std::memcpy(buffer.data(), ahead_.data() + ahead_at_, n);
    ahead_at_ += n;
    if (ahead_at_ == ahead_.size()) {
      ahead_.clear();
      ahead_at_ = 0;
    }
    return n;
  }
  while (output_.read_end >= 0) {
    if (stopped_) return fail(*stopped_);
    if (wait_for(output_.read_end, POLLIN) == Wait::stopped) return fail(*stopped_);
    const ssize_t n = ::read(output_.read_end, buffer.data(), buffer.size());
    if (n > 0) {
      watch_->moved(static_cast<size_t>(n));
      return static_cast<size_t>(n);
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    output_.close_read();
  }
  if (stopped_) return fail(*stopped_);
  collect_error_output();
  // The exit status is not consulted: an end with error text is a failure, and one without gives
  // 0.
  if (!error_text_.empty()) return fail(failure("ended"));
  return size_t{0};
}

Status GitServiceChild::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopped_ || input_.write_end < 0) break;
    if (wait_for(input_.write_end, POLLOUT) == Wait::stopped) break;
    const ssize_t n = ::write(input_.write_end, bytes.data(), bytes.size());
    if (n > 0) {
      watch_->moved(static_cast<size_t>(n));
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    input_.close_write();  // the child no longer reads (EPIPE)
  }
  // What counts is whether every byte was taken, so a stop after the last byte does not fail this
  // write.
  if (bytes.empty()) return {};
  if (stopped_) return fail(*stopped_);
  collect_error_output();
  return fail(failure("stopped reading its input"));
}

void GitServiceChild::finish() {
  // A second call does nothing, and neither does one on a child that was never spawned.
  if (finished_ || !group_) return;
  finished_ = true;
  input_.close_write();
  // A fetch's server has nothing left to do once its answer is read, or is no longer
  // listened to: without its reader it ends.
  if (service_ == GitService::upload_pack) output_.close_read();
  LeftoverWait leftover;
  while (output_.read_end >= 0 || errors_.read_end >= 0 || !group_->ended()) {
    if (auto why = watch_->stalled()) stop(*why);
    pollfd fds[3];
    nfds_t count = 0;
    if (output_.read_end >= 0) fds[count++] = {output_.read_end, POLLIN, 0};
    if (errors_.read_end >= 0) fds[count++] = {errors_.read_end, POLLIN, 0};
    const bool exit_polled = !group_->ended() && group_->exit_fd() >= 0;
    if (exit_polled) fds[count++] = {group_->exit_fd(), POLLIN, 0};
    // Once the group has ended or been stopped, a process that still holds a pipe open is waited
    // for only as long as leftover allows.
    const bool ending = group_->ended() || stopped_;
    if (ending) leftover.start();
    const int timeout =
        ending ? leftover.poll_timeout()
               : timeout_until(std::min(watch_->next_check(), last_look_ + kGroupLookEvery));
    const Clock::time_point before = Clock::now();
    const int ready = ::poll(fds, count, timeout);
    polled_since_look_ += Clock::now() - before;
    if (ready < 0 && errno != EINTR) break;
    // A timeout ends the loop only in that last phase; before it, a timeout just means the watch
    // or the group is due for a look.
    if (ready == 0 && (group_->ended() || stopped_)) break;
    if (Clock::now() - last_look_ >= kGroupLookEvery) look_at_group();
    if (exit_polled && fds[count - 1].revents != 0) group_->wait();
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == output_.read_end) {
        read_ahead();
        // The output is read so that the child can finish writing, then thrown away so that ahead_
        // does not grow.
        ahead_.clear();
      } else if (fds[i].fd == errors_.read_end) {
        drain_error_output();
      }
    }
    // Without an exit descriptor and with both pipes closed there is nothing left to poll; the
    // wait below collects the child.
    if (!exit_polled && output_.read_end < 0 && errors_.read_end < 0) break;
  }
  output_.close_read();
  errors_.close_read();
  if (stopped_ && !group_->ended()) ::kill(-group_->pid(), SIGKILL);
  group_->wait();
}

}  // namespace vantrel::git
