/*
 * Recognises libgit2's lock failures by how the message begins and rewords them as advice that
 * names the lock file. A message that matches neither prefix gives an empty string, which tells
 * git_error_text to keep libgit2's own words.
 */
#include "util/lock_file_text.hpp"

namespace vantrel {

namespace {

constexpr std::string_view kFileLockPrefix = "failed to lock file '";
constexpr std::string_view kIndexLocked = "the index is locked";

}  // namespace

std::string existing_lock_file_text(std::string_view lock_path) {
  return "the lock file '" + std::string(lock_path) +
         "' exists: another Git program may be working in this repository, or one that was "
         "stopped or crashed left it behind. Once no Git program is running, remove that file "
         "and try again";
}

std::string lock_message_as_text(std::string_view libgit2_message) {
  if (libgit2_message.starts_with(kFileLockPrefix)) {
    const auto rest = libgit2_message.substr(kFileLockPrefix.size());
    const auto end = rest.find('\'');
    // The path ends at the next quote: "failed to lock file 'a.lock' for writing" gives a.lock.
    if (end != std::string_view::npos) return existing_lock_file_text(rest.substr(0, end));
  }
  if (libgit2_message.starts_with(kIndexLocked)) {
    return existing_lock_file_text(".git/index.lock");
  }
  return {};
}

}  // namespace vantrel
