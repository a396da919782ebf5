#pragma once
// Whether some process has a given file open, told from the descriptors listed under /proc.
#include <sys/types.h>

#include <vector>

namespace vantrel {

enum class OpenAnywhere { no, yes, unknown };

// Whether a process this one may look into has the file `device`/`inode` open. `unknown` when
// /proc cannot be read or holds more descriptors than are looked at (a bound in time): the
// caller then takes the file as held. Processes of other users cannot be looked into; a file
// this user created is opened by them only where they made it, which the caller rules out by
// the file's owner.
OpenAnywhere open_in_any_process(dev_t device, ino_t inode);

// The processes other than this one that have the file `device`/`inode` open, as far as the
// same bound lets them be found.
std::vector<pid_t> processes_with_open(dev_t device, ino_t inode);

}  // namespace vantrel
