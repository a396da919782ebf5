#pragma once
// The file in the Git folder that marks a switch or sync under way ("vantrel-change"), and the
// lock that says whether its change is still alive. The change that writes the marker holds an
// exclusive `flock` on it for as long as it runs: the lock goes with the descriptor, so a crash
// or kill releases it and a marker nobody holds is one a dead process left behind. Whoever
// holds it (the change itself, or the recovery of a marker left behind) is the only one to
// write or remove it.
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace vantrel::git {

inline constexpr std::string_view kChangeMarkerName = "vantrel-change";

// The answer of a change refused because another program's change holds the marker.
inline constexpr std::string_view kChangeUnderWay =
    "Another change of this repository is under way (a branch switch or sync in another Vantrel "
    "window or program); nothing was changed. Try again once it has finished.";

bool is_change_under_way(std::string_view error);

// The marker file of the Git folder `git_dir`, held under its lock.
class HeldMarker {
 public:
  // Holds a marker left behind: nothing when there is none, when what stands there is no
  // regular file (logged, left for the next change to move aside) or when it vanished
  // meanwhile; kChangeUnderWay while a live change holds it.
  static Result<std::optional<HeldMarker>> take_left_behind(const std::filesystem::path& git_dir);

  // Creates the marker for a change about to begin, held from now on. What stands at its
  // place and is no marker (a folder, a link, a pipe, an unreadable or oversized file) is
  // moved aside with a log line. kChangeUnderWay while a live change holds it; a readable
  // marker nobody holds (a change cut off since the caller looked) is refused too, so that
  // the next call recovers it.
  static Result<HeldMarker> create(const std::filesystem::path& git_dir);

  HeldMarker(HeldMarker&& other) noexcept
      : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}
  HeldMarker& operator=(HeldMarker&&) = delete;
  HeldMarker(const HeldMarker&) = delete;
  ~HeldMarker();

  // The marker's text; an error for a file that cannot be read or is too large.
  Result<std::string> read() const;
  // Replaces the marker's text. Fields are only ever added, so a crash between the write and
  // the truncation leaves every line whole.
  Status write(const std::string& text) const;
  // When the marker was last written: the change's last note.
  std::optional<std::timespec> last_written() const;
  // Removes the marker (while still holding it) and lets go of the lock.
  void remove();
  // Renames the marker aside (logged) and lets go of the lock.
  void move_aside(std::string_view why);

  const std::filesystem::path& path() const { return path_; }

 private:
  HeldMarker(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  // Closes the descriptor, which lets go of the lock.
  void let_go();
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace vantrel::git
