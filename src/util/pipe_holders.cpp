#include "util/pipe_holders.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace vantrel {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A number that names a process or a descriptor in /proc, or -1.
long number_of(const char* name) {
  char* end = nullptr;
  const long number = std::strtol(name, &end, 10);
  return (end == name || *end != '\0' || number < 0) ? -1 : number;
}

bool holds(pid_t pid, const std::string& target) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  std::unique_ptr<DIR, DirCloser> fds(::opendir(folder.c_str()));
  if (!fds) return false;
  char link[64];
  while (const dirent* entry = ::readdir(fds.get())) {
    if (number_of(entry->d_name) < 0) continue;
    const std::string path = folder + "/" + entry->d_name;
    const ssize_t n = ::readlink(path.c_str(), link, sizeof link);
    if (n > 0 && target.compare(0, std::string::npos, link, static_cast<size_t>(n)) == 0) return true;
  }
  return false;
}

}  // namespace

std::vector<pid_t> pipe_holders(int fd) {
  struct stat pipe_stat {};
  if (::fstat(fd, &pipe_stat) != 0 || !S_ISFIFO(pipe_stat.st_mode)) return {};
  const std::string target = "pipe:[" + std::to_string(pipe_stat.st_ino) + "]";
  std::vector<pid_t> found;
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return {};
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc.get())) {
    const long pid = number_of(entry->d_name);
    if (pid <= 0 || pid == self) continue;
    if (holds(static_cast<pid_t>(pid), target)) found.push_back(static_cast<pid_t>(pid));
  }
  return found;
}

void kill_pipe_holders(int fd) {
  for (const pid_t pid : pipe_holders(fd)) ::kill(pid, SIGKILL);
}

}  // namespace vantrel
