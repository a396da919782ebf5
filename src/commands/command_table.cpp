/*
 * Maps a command name to the function that runs it. One constant array holds the pairs;
 * command_table() lends it out as a read-only view and find_command() scans it in order after a
 * quick check of the name's length. The dispatcher calls find_command() first and starts a task
 * only when it returns a handler. Nothing here changes at run time, so lookups need no lock.
 */
#include "commands/command_table.hpp"

#include <array>

namespace vantrel::commands {
namespace {

// The size is written out: a surplus entry fails to compile, but a missing one leaves a last
// element with an empty name and a null handler. Change the number together with the list.
constexpr std::array<CommandEntry, 57> kCommands = {{
    {"open_repository", open_repository},
    {"get_repo_status", get_repo_status},
    {"add_remote", add_remote},
    {"close_repository", close_repository},
    {"get_branches", get_branches},
    {"get_commit_log", get_commit_log},
    {"get_commit_count", get_commit_count},
    {"stage_files", stage_files},
    {"unstage_files", unstage_files},
    {"discard_files", discard_files},
    {"commit_changes", commit_changes},
    {"check_large_files", check_large_files},
    {"uncommit", uncommit},
    {"generate_gitignore", generate_gitignore},
    {"write_gitignore", write_gitignore},
    {"has_gitignore", has_gitignore},
    {"fetch_remote", fetch_remote},
    {"sync_repo", sync_repo},
    {"push_changes", push_changes},
    {"switch_branch", switch_branch},
    {"create_branch", create_branch},
    {"undo_last_action", undo_last_action},
    {"create_safety_snapshot", create_safety_snapshot},
    {"get_conflicts", get_conflicts},
    {"resolve_conflict", resolve_conflict},
    {"resolve_all_conflicts", resolve_all_conflicts},
    {"reconcile_working_dir", reconcile_working_dir},
    {"detect_broken_merges", detect_broken_merges},
    {"detect_ssh_keys", detect_ssh_keys},
    {"generate_ssh_key", generate_ssh_key},
    {"get_public_key", get_public_key},
    {"get_config", get_config},
    {"save_provider", save_provider},
    {"remove_provider", remove_provider},
    {"test_provider_connection", test_provider_connection},
    {"get_recent_repos", get_recent_repos},
    {"remove_recent_repo", remove_recent_repo},
    {"pin_repo", pin_repo},
    {"unpin_repo", unpin_repo},
    {"get_pinned_repos", get_pinned_repos},
    {"list_remote_projects", list_remote_projects},
    {"clone_repository", clone_repository},
    {"get_commit_detail", get_commit_detail},
    {"get_theme", get_theme},
    {"set_theme", set_theme},
    {"get_commit_file_diff", get_commit_file_diff},
    {"get_working_diff", get_working_diff},
    {"get_working_full_diff", get_working_full_diff},
    {"get_commit_full_diff", get_commit_full_diff},
    {"save_deploy_target", save_deploy_target},
    {"remove_deploy_target", remove_deploy_target},
    {"deploy_files", deploy_files},
    {"deploy_commit", deploy_commit},
    {"get_repo_deploy_target", get_repo_deploy_target},
    {"set_repo_deploy_target", set_repo_deploy_target},
    {"get_current_repo_path", get_current_repo_path},
    {"open_logs_folder", open_logs_folder},
}};

// Both bounds come from the table and must follow it: "pin_repo" and "uncommit" have 8 characters,
// "test_provider_connection" has 24. A command outside the range would sit in the table yet never
// be found.
constexpr std::size_t kShortestName = 8;
constexpr std::size_t kLongestName = 24;

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

// An empty name fails the length check, so it cannot match. Were a name listed twice, the earlier
// entry would win.
std::optional<Handler> find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return std::nullopt;
  for (const auto& entry : kCommands) {
    if (entry.name == name) return entry.handler;
  }
  return std::nullopt;
}

}  // namespace vantrel::commands
