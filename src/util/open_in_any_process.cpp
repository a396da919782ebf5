/*
 * Walks the numeric folders of /proc and compares the device and inode behind each descriptor with
 * the pair asked for. Both searches hand one running count to the scan of each process, so the
 * bound covers the whole walk and not a single process. One search ends at the first match, the
 * other gathers process ids.
 */
#include "util/open_in_any_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <memory>
#include <string>

namespace vantrel {

namespace {

// Descriptors looked at before the answer is `unknown`.
constexpr std::size_t kMostDescriptors = 200'000;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// Tells process folders from the other entries of /proc, and descriptors from "." and "..".
bool all_digits(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (!std::isdigit(static_cast<unsigned char>(*name))) return false;
  }
  return true;
}

// Whether one of the process's descriptors is the file; `looked` counts them.
bool process_has_open(const std::string& pid, dev_t device, ino_t inode, std::size_t& looked) {
  const std::string fd_folder = "/proc/" + pid + "/fd";
  Dir fds(::opendir(fd_folder.c_str()));
  if (!fds) return false;  // gone meanwhile, or another user's
  const int base = ::dirfd(fds.get());
  while (const dirent* entry = ::readdir(fds.get())) {
    if (!all_digits(entry->d_name)) continue;
    // This false means "gave up", not "not found"; callers tell the two apart by checking `looked`
    // against the bound afterwards.
    if (++looked > kMostDescriptors) return false;
    struct stat info {};
    // The link leads to the open file itself.
    if (::fstatat(base, entry->d_name, &info, 0) == 0 && info.st_dev == device &&
        info.st_ino == inode) {
      return true;
    }
  }
  return false;
}

}  // namespace

OpenAnywhere open_in_any_process(dev_t device, ino_t inode) {
  Dir processes(::opendir("/proc"));
  if (!processes) return OpenAnywhere::unknown;
  std::size_t looked = 0;
  while (const dirent* entry = ::readdir(processes.get())) {
    if (!all_digits(entry->d_name)) continue;
    if (process_has_open(entry->d_name, device, inode, looked)) return OpenAnywhere::yes;
    if (looked > kMostDescriptors) return OpenAnywhere::unknown;
  }
  return OpenAnywhere::no;
}

// An empty list is no proof that nobody holds the file: it also comes back when /proc cannot be
// opened, and the list may be partial when the bound ends the walk.
std::vector<pid_t> processes_with_open(dev_t device, ino_t inode) {
  std::vector<pid_t> found;
  Dir processes(::opendir("/proc"));
  if (!processes) return found;
  const std::string self = std::to_string(::getpid());
  std::size_t looked = 0;
  while (const dirent* entry = ::readdir(processes.get())) {
    if (!all_digits(entry->d_name) || entry->d_name == self) continue;
    if (process_has_open(entry->d_name, device, inode, looked)) {
      found.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
    }
    if (looked > kMostDescriptors) break;
  }
  return found;
}

}  // namespace vantrel
