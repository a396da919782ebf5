/*
 * Measures how many bytes a process group moved and how much processor time it used since the
 * previous call. Each call walks /proc, picks the processes of the group and adds up how far their
 * counters have grown beyond the totals kept in `seen_`.
 */
#include "util/process_group_io.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace vantrel {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

struct Stat {
  pid_t group = -1;
  std::chrono::milliseconds cpu{0};
};

// The process group and processor time of `pid` from /proc/PID/stat.
Stat stat_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {};
  // The name in parentheses may hold anything: the fields after it start past the last ')'.
  const size_t close = line.rfind(')');
  // A process that ended meanwhile or a line of another form gives the default group of -1.
  if (close == std::string::npos) return {};
  char state = 0;
  int parent = 0, group = -1;
  unsigned long user = 0, system = 0;
  // The starred fields are skipped and not counted, so 5 means that all the wanted ones were
  // found.
  if (std::sscanf(line.c_str() + close + 1,
                  " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state, &parent, &group,
                  &user, &system) != 5) {
    return {};
  }
  // The lower limit of 1 avoids a division by zero or a negative rate if sysconf fails. At 100
  // ticks per second, 250 ticks become 2500 ms.
  static const long ticks = std::max(1L, ::sysconf(_SC_CLK_TCK));
  return {group, std::chrono::milliseconds((user + system) * 1000 / ticks)};
}

// rchar + wchar of /proc/PID/io, or nothing when it cannot be read.
std::optional<uint64_t> io_of(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  uint64_t value = 0, total = 0;
  int found = 0;
  while (io >> name >> value) {
    if (name == "rchar:" || name == "wchar:") {
      total += value;
      ++found;
    }
  }
  if (found == 0) return std::nullopt;
  return total;
}

}  // namespace

ProcessGroupIo::Sample ProcessGroupIo::since_last() {
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return {};
  Sample done;
  std::map<pid_t, Sample> now;
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || number <= 0) continue;
    const auto pid = static_cast<pid_t>(number);
    const Stat stat = stat_of(pid);
    if (stat.group != group_) continue;
    // When the byte counters cannot be read they count as 0, and the processor time is still used.
    const Sample total{io_of(pid).value_or(0), stat.cpu};
    const auto before = seen_.find(pid);
    // A process not seen before is measured from zero, so its whole totals count, as they do for
    // the entire group on the first call.
    const Sample base = before == seen_.end() ? Sample{} : before->second;
    // Going from 500 to 800 adds 300. A total below the earlier one adds nothing, which can happen
    // when the counters became unreadable.
    if (total.bytes > base.bytes) done.bytes += total.bytes - base.bytes;
    if (total.cpu > base.cpu) done.cpu += total.cpu - base.cpu;
    now[pid] = total;
  }
  // Replacing the map instead of merging drops processes that have ended, so their old totals are
  // not held against a later process with the same id.
  seen_ = std::move(now);
  return done;
}

}  // namespace vantrel
