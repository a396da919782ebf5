#pragma once
// What the tests see of a process they started, or that something they ran started.
#include <sys/types.h>

#include <fstream>
#include <string>

namespace vantrel::test {

// A process that is gone, or a zombie left for its new parent to reap.
inline bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

}  // namespace vantrel::test
