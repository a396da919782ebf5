#pragma once
// The text for a step that failed because a Git lock file ("*.lock") already exists. Such a
// file belongs to a Git program at work, or was left behind by one that was stopped; it is
// never removed for the user, since it may still be in use, unless it is provably one that
// this program left when it was killed while writing (git/change/write_note.hpp).
#include <string>
#include <string_view>

namespace vantrel {

// "the lock file '{path}' exists: ..." with what it means and when it may be removed.
std::string existing_lock_file_text(std::string_view lock_path);

// libgit2's message for a lock it could not take, said as the text above; an empty
// text when the message is about something else. Messages that do not carry the file's path
// (the index's) name it as the repository's `.git/index.lock`.
std::string lock_message_as_text(std::string_view libgit2_message);

}  // namespace vantrel
