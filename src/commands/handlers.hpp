#pragma once
// The wrapper of every command: it reads the arguments, runs the work in its task or on the
// blocking pool, and answers the call. One function per command, grouped by concern.
#include "commands/call.hpp"

namespace vantrel::commands {

using Handler = void (*)(const CallPtr&);

// The current repository.
void open_repository(const CallPtr&);
void clone_repository(const CallPtr&);
void close_repository(const CallPtr&);
void get_current_repo_path(const CallPtr&);
void get_repo_status(const CallPtr&);
// Branches, sync and the remote.
void get_branches(const CallPtr&);
void switch_branch(const CallPtr&);
void create_branch(const CallPtr&);
void get_commit_count(const CallPtr&);
void sync_repo(const CallPtr&);
void add_remote(const CallPtr&);
void fetch_remote(const CallPtr&);
void push_changes(const CallPtr&);
// Working tree and diffs.
void stage_files(const CallPtr&);
void unstage_files(const CallPtr&);
void discard_files(const CallPtr&);
void get_working_diff(const CallPtr&);
void get_working_full_diff(const CallPtr&);
void get_commit_file_diff(const CallPtr&);
void get_commit_full_diff(const CallPtr&);
// History, commit, uncommit, undo.
void get_commit_log(const CallPtr&);
void get_commit_detail(const CallPtr&);
void commit_changes(const CallPtr&);
void uncommit(const CallPtr&);
void undo_last_action(const CallPtr&);
void detect_broken_merges(const CallPtr&);
// Conflicts, reconciliation and snapshots.
void get_conflicts(const CallPtr&);
void resolve_conflict(const CallPtr&);
void resolve_all_conflicts(const CallPtr&);
void reconcile_working_dir(const CallPtr&);
void create_safety_snapshot(const CallPtr&);
// .gitignore and large files.
void generate_gitignore(const CallPtr&);
void write_gitignore(const CallPtr&);
void has_gitignore(const CallPtr&);
void check_large_files(const CallPtr&);
// Configuration.
void get_config(const CallPtr&);
void save_provider(const CallPtr&);
void remove_provider(const CallPtr&);
void get_recent_repos(const CallPtr&);
void remove_recent_repo(const CallPtr&);
void pin_repo(const CallPtr&);
void unpin_repo(const CallPtr&);
void get_pinned_repos(const CallPtr&);
void get_theme(const CallPtr&);
void set_theme(const CallPtr&);
void save_deploy_target(const CallPtr&);
void remove_deploy_target(const CallPtr&);
void get_repo_deploy_target(const CallPtr&);
void set_repo_deploy_target(const CallPtr&);
// SSH keys.
void detect_ssh_keys(const CallPtr&);
void generate_ssh_key(const CallPtr&);
void get_public_key(const CallPtr&);
// Providers and deployment.
void test_provider_connection(const CallPtr&);
void list_remote_projects(const CallPtr&);
void deploy_files(const CallPtr&);
void deploy_commit(const CallPtr&);
// The application.
void open_logs_folder(const CallPtr&);

}  // namespace vantrel::commands
