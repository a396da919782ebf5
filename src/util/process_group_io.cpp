#include "util/process_group_io.hpp"

#include <dirent.h>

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

// The process group of `pid` from /proc/PID/stat, or -1.
pid_t group_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // The name in parentheses may hold anything: the fields after it start past the last ')'.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  char state = 0;
  int parent = 0, group = -1;
  if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &parent, &group) != 3) return -1;
  return group;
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

uint64_t ProcessGroupIo::moved_since_last() {
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return 0;
  uint64_t moved = 0;
  std::map<pid_t, uint64_t> now;
  while (const dirent* entry = ::readdir(proc.get())) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    if (group_of(static_cast<pid_t>(pid)) != group_) continue;
    const auto total = io_of(static_cast<pid_t>(pid));
    if (!total) continue;
    const auto before = seen_.find(static_cast<pid_t>(pid));
    const uint64_t base = before == seen_.end() ? 0 : before->second;
    if (*total > base) moved += *total - base;
    now[static_cast<pid_t>(pid)] = *total;
  }
  seen_ = std::move(now);
  return moved;
}

}  // namespace vantrel
