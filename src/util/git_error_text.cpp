/*
 * Turns a failed libgit2 call into readable text. git_error_text takes the thread's last error,
 * lets lock_message_as_text reword its message when a lock is the cause, and hands message, class
 * and code to format_git_error, which names the numbers it finds in the two tables here. It has to
 * run before another libgit2 call on that thread can replace the error.
 */
#include "util/git_error_text.hpp"

#include <git2.h>

#include <array>

#include "util/lock_file_text.hpp"

namespace vantrel {
namespace {

// The position is libgit2's class number, so the order matters: 10 gives Index. Entry 0, no class,
// is never printed.
constexpr std::array<std::string_view, 35> kClassNames = {
    "",          "NoMemory",  "Os",        "Invalid",    "Reference", "Zlib",       "Repository",
    "Config",    "Regex",     "Odb",       "Index",      "Object",    "Net",        "Tag",
    "Tree",      "Indexer",   "Ssl",       "Submodule",  "Thread",    "Stash",      "Checkout",
    "FetchHead", "Merge",     "Ssh",       "Filter",     "Revert",    "Callback",   "CherryPick",
    "Describe",  "Rebase",    "Filesystem", "Patch",     "Worktree",  "Sha1",       "Http"};

// A code without a name here, such as -1, gives an empty view, which makes format_git_error leave
// the code part out.
std::string_view code_name(int code) {
  switch (code) {
    case -3: return "NotFound";
    case -4: return "Exists";
    case -5: return "Ambiguous";
    case -6: return "BufSize";
    case -7: return "User";
    case -8: return "BareRepo";
    case -9: return "UnbornBranch";
    case -10: return "Unmerged";
    case -11: return "NotFastForward";
    case -12: return "InvalidSpec";
    case -13: return "Conflict";
    case -14: return "Locked";
    case -15: return "Modified";
    case -16: return "Auth";
    case -17: return "Certificate";
    case -18: return "Applied";
    case -19: return "Peel";
    case -20: return "Eof";
    case -21: return "Invalid";
    case -22: return "Uncommitted";
    case -23: return "Directory";
    case -24: return "MergeConflict";
    case -33: return "HashsumMismatch";
    case -34: return "IndexDirty";
    case -35: return "ApplyFail";
    case -36: return "Owner";
    case -37: return "Timeout";
    default: return {};
  }
}

}  // namespace

std::string format_git_error(std::string_view message, int error_class, int code) {
  // libgit2 ends a system failure's message with ": " and the system's text, which is empty
  // when the failure set no error number (a file cut short while it was read).
  if (message.ends_with(": ")) message.remove_suffix(2);
  std::string text(message);
  // The signed number is tested before the cast, since a negative one would become a huge index.
  // Class 10 with code -14 adds "; class=Index (10); code=Locked (-14)".
  if (error_class >= 1 && error_class < static_cast<int>(kClassNames.size())) {
    text += "; class=";
    text += kClassNames[static_cast<size_t>(error_class)];
    text += " (" + std::to_string(error_class) + ")";
  }
  if (auto name = code_name(code); !name.empty()) {
    text += "; code=";
    text += name;
    text += " (" + std::to_string(code) + ")";
  }
  return text;
}

std::string git_error_text(int code) {
  const git_error* last = git_error_last();
  if (last == nullptr || last->message == nullptr) {
    return format_git_error(kNoGitErrorMessage, 0, code);
  }
  // A lock that another or a stopped Git program holds is said plainly, with the file.
  const std::string lock_text = lock_message_as_text(last->message);
  std::string text =
      format_git_error(lock_text.empty() ? last->message : lock_text, last->klass, code);
  // `text` holds its own copy by now; clearing any earlier would leave `last` pointing at an error
  // libgit2 has dropped.
  git_error_clear();
  return text;
}

}  // namespace vantrel
