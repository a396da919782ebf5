// Commands whose work is not part of this build yet: each answers so, by name.
#include "commands/handlers.hpp"

namespace vantrel::commands {

void answer_not_available(const CallPtr& call) {
  reject(*call, "Command " + call->name + " is not available yet");
}

void open_repository(const CallPtr& call) { answer_not_available(call); }
void clone_repository(const CallPtr& call) { answer_not_available(call); }
void get_repo_status(const CallPtr& call) { answer_not_available(call); }
void get_branches(const CallPtr& call) { answer_not_available(call); }
void switch_branch(const CallPtr& call) { answer_not_available(call); }
void create_branch(const CallPtr& call) { answer_not_available(call); }
void get_commit_count(const CallPtr& call) { answer_not_available(call); }
void sync_repo(const CallPtr& call) { answer_not_available(call); }
void add_remote(const CallPtr& call) { answer_not_available(call); }
void fetch_remote(const CallPtr& call) { answer_not_available(call); }
void push_changes(const CallPtr& call) { answer_not_available(call); }
void stage_files(const CallPtr& call) { answer_not_available(call); }
void unstage_files(const CallPtr& call) { answer_not_available(call); }
void discard_files(const CallPtr& call) { answer_not_available(call); }
void get_working_diff(const CallPtr& call) { answer_not_available(call); }
void get_working_full_diff(const CallPtr& call) { answer_not_available(call); }
void get_commit_file_diff(const CallPtr& call) { answer_not_available(call); }
void get_commit_full_diff(const CallPtr& call) { answer_not_available(call); }
void get_commit_log(const CallPtr& call) { answer_not_available(call); }
void get_commit_detail(const CallPtr& call) { answer_not_available(call); }
void commit_changes(const CallPtr& call) { answer_not_available(call); }
void uncommit(const CallPtr& call) { answer_not_available(call); }
void undo_last_action(const CallPtr& call) { answer_not_available(call); }
void detect_broken_merges(const CallPtr& call) { answer_not_available(call); }
void get_conflicts(const CallPtr& call) { answer_not_available(call); }
void resolve_conflict(const CallPtr& call) { answer_not_available(call); }
void resolve_all_conflicts(const CallPtr& call) { answer_not_available(call); }
void reconcile_working_dir(const CallPtr& call) { answer_not_available(call); }
void create_safety_snapshot(const CallPtr& call) { answer_not_available(call); }
void generate_gitignore(const CallPtr& call) { answer_not_available(call); }
void write_gitignore(const CallPtr& call) { answer_not_available(call); }
void has_gitignore(const CallPtr& call) { answer_not_available(call); }
void check_large_files(const CallPtr& call) { answer_not_available(call); }
void detect_ssh_keys(const CallPtr& call) { answer_not_available(call); }
void generate_ssh_key(const CallPtr& call) { answer_not_available(call); }
void get_public_key(const CallPtr& call) { answer_not_available(call); }
void test_provider_connection(const CallPtr& call) { answer_not_available(call); }
void list_remote_projects(const CallPtr& call) { answer_not_available(call); }
void deploy_files(const CallPtr& call) { answer_not_available(call); }
void deploy_commit(const CallPtr& call) { answer_not_available(call); }

}  // namespace vantrel::commands
