/*
 * Names the files a change builds beside the index, and clears away those whose process has ended.
 * The process id put into a name is parsed back by the clean-up, so both must keep to one form.
 * Errors during the clean-up are passed over, leaving the file where it is.
 */
#include "git/change/index_work_files.hpp"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "util/log.hpp"

namespace vantrel::git {

namespace {

namespace fs = std::filesystem;

// "{index file name}.vantrel-"; the process id and a random part follow.
std::string work_prefix(const fs::path& index_path) {
  return index_path.filename().string() + ".vantrel-";
}

// The process that named a work file, or nothing when the name is not one of ours.
std::optional<pid_t> owner_of(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
  // A dash must follow the number: after the prefix, "812-9f" gives 812, while "812", "new" and
  // "0-9f" give nothing.
  if (error != std::errc() || pid <= 0 || end == name.data() + name.size() || *end != '-') {
    return std::nullopt;
  }
  return pid;
}

// Signal 0 only probes. EPERM means the process exists under another user, so ESRCH alone counts
// as gone.
bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

fs::path new_index_work_path(const fs::path& index_path) {
  std::random_device random;
  const std::uint64_t part = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  // Room for 64 bits as 16 hex digits; to_chars writes no terminator, so the zeroed last byte ends
  // the string.
  char hex[17] = {};
  std::to_chars(hex, hex + 16, part, 16);
  fs::path work = index_path;
  work += ".vantrel-" + std::to_string(::getpid()) + "-" + hex;
  return work;
}

void remove_stale_index_work_files(const fs::path& index_path) {
  const std::string prefix = work_prefix(index_path);
  const fs::path folder = index_path.parent_path();
  std::error_code error;
  for (fs::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    const bool earlier_version = name == prefix + "new" || name == prefix + "new.lock";
    const auto owner = owner_of(name, prefix);
    // This process's own files are skipped because the caller may be about to rename one into
    // place.
    if (!earlier_version && (!owner || *owner == ::getpid() || !process_is_gone(*owner))) continue;
    std::error_code ignored;
    if (fs::remove(entries->path(), ignored)) {
      log::repo().info("index: removed '{}', left by a change that was stopped", name);
    }
  }
}

}  // namespace vantrel::git
