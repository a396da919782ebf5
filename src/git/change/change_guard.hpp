#pragma once
// A switch or sync of one program and the staging, unstaging or discarding of another must not
// overlap: a stash made while another program rewrites the index keeps neither side's files,
// and a file read for staging while a checkout rewrites it is cut short. The Git folder itself
// is locked with `flock`: a switch or sync holds it exclusively from its marker on, and those
// smaller changes hold it shared while they read and write. Whichever comes second is refused
// as under way (kChangeUnderWay) before it has changed anything. The lock goes with its
// descriptor, so a killed program holds nothing.
#include <git2.h>

#include <utility>

#include "util/result.hpp"

namespace vantrel::git {

class ChangeGuard {
 public:
  // For a switch or sync. kChangeUnderWay while another program stages, unstages or discards.
  static Result<ChangeGuard> exclusive(git_repository* repo);
  // For staging, unstaging and discarding. kChangeUnderWay while another program's switch or
  // sync runs.
  static Result<ChangeGuard> shared(git_repository* repo);

  ChangeGuard(ChangeGuard&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ChangeGuard& operator=(ChangeGuard&&) = delete;
  ChangeGuard(const ChangeGuard&) = delete;
  ~ChangeGuard();

 private:
  explicit ChangeGuard(int fd) : fd_(fd) {}
  static Result<ChangeGuard> take(git_repository* repo, int how);
  int fd_ = -1;
};

}  // namespace vantrel::git
