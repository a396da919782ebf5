// Commands whose work is not part of this build yet: each answers so, by name.
#include "commands/handlers.hpp"

namespace vantrel::commands {

// Takes the name from the call itself, so one body serves every handler below: a call named
// get_commit_log is rejected with "Command get_commit_log is not available yet". The rejection
// settles the call, so its caller gets an error instead of waiting.
void answer_not_available(const CallPtr& call) {
  reject(*call, "Command " + call->name + " is not available yet");
}

// These handlers look at nothing but the name, so the arguments make no difference to the answer.
void get_commit_count(const CallPtr& call) { answer_not_available(call); }
void get_working_diff(const CallPtr& call) { answer_not_available(call); }
void get_working_full_diff(const CallPtr& call) { answer_not_available(call); }
void get_commit_file_diff(const CallPtr& call) { answer_not_available(call); }
void get_commit_full_diff(const CallPtr& call) { answer_not_available(call); }
void get_commit_log(const CallPtr& call) { answer_not_available(call); }
void get_commit_detail(const CallPtr& call) { answer_not_available(call); }
void detect_broken_merges(const CallPtr& call) { answer_not_available(call); }
void generate_gitignore(const CallPtr& call) { answer_not_available(call); }
void write_gitignore(const CallPtr& call) { answer_not_available(call); }
void has_gitignore(const CallPtr& call) { answer_not_available(call); }
void check_large_files(const CallPtr& call) { answer_not_available(call); }

}  // namespace vantrel::commands
