// Every command the page can call: its argument object, keyed as the core reads it, and the
// JSON value it answers with. invoke() takes its types from here, so a misspelt command, a
// renamed argument key or a result read as the wrong record fails the type check.
import type {
  AppConfig,
  BranchEntry,
  BrokenMergeReport,
  CommitEntry,
  CommitFileEntry,
  ConflictInfo,
  DeployResult,
  DeployTarget,
  FileDiff,
  GitProvider,
  LargeFile,
  PatchDiff,
  ProviderTestResult,
  ReconcileResult,
  RemoteProject,
  RepoStatus,
  SshKeyInfo,
  SyncResult,
} from './types';

/** A command that takes no arguments: only an empty object, or nothing, may be passed. */
type None = Record<string, never>;

/** A count the core may be left to default: an absent key or null. */
type OptionalCount = number | null | undefined;

interface Command<Args, Result> {
  args: Args;
  result: Result;
}

/** The core's own commands, by the name it dispatches on. */
export interface CoreCommands {
  open_repository: Command<{ path: string }, RepoStatus>;
  get_repo_status: Command<None, RepoStatus>;
  add_remote: Command<{ url: string }, null>;
  close_repository: Command<None, null>;
  get_branches: Command<None, BranchEntry[]>;
  get_commit_log: Command<{ count?: OptionalCount }, CommitEntry[]>;
  get_commit_count: Command<None, number>;
  stage_files: Command<{ paths: string[] }, null>;
  unstage_files: Command<{ paths: string[] }, null>;
  discard_files: Command<{ paths: string[] }, number>;
  commit_changes: Command<{ message: string }, string>;
  check_large_files: Command<{ paths: string[]; thresholdBytes?: OptionalCount }, LargeFile[]>;
  uncommit: Command<None, string>;
  generate_gitignore: Command<None, string>;
  write_gitignore: Command<{ content: string }, null>;
  has_gitignore: Command<None, boolean>;
  fetch_remote: Command<None, null>;
  sync_repo: Command<None, SyncResult>;
  push_changes: Command<None, null>;
  switch_branch: Command<{ name: string }, boolean>;
  create_branch: Command<{ name: string }, null>;
  undo_last_action: Command<None, string>;
  create_safety_snapshot: Command<None, string>;
  get_conflicts: Command<None, ConflictInfo[]>;
  resolve_conflict: Command<{ filePath: string }, null>;
  resolve_all_conflicts: Command<None, number>;
  reconcile_working_dir: Command<None, ReconcileResult>;
  detect_broken_merges: Command<None, BrokenMergeReport | null>;
  detect_ssh_keys: Command<None, SshKeyInfo[]>;
  generate_ssh_key: Command<{ email: string }, SshKeyInfo>;
  get_public_key: Command<{ keyType: string }, string>;
  get_config: Command<None, AppConfig>;
  save_provider: Command<{ provider: GitProvider }, AppConfig>;
  remove_provider: Command<{ providerId: string }, AppConfig>;
  test_provider_connection: Command<{ providerId: string }, ProviderTestResult>;
  get_recent_repos: Command<None, string[]>;
  remove_recent_repo: Command<{ path: string }, null>;
  pin_repo: Command<{ path: string }, null>;
  unpin_repo: Command<{ path: string }, null>;
  get_pinned_repos: Command<None, string[]>;
  list_remote_projects: Command<{ providerId: string; search: string }, RemoteProject[]>;
  clone_repository: Command<{ url: string; dest: string }, RepoStatus>;
  get_commit_detail: Command<{ commitId: string }, CommitFileEntry[]>;
  get_theme: Command<None, string>;
  set_theme: Command<{ theme: string }, null>;
  get_commit_file_diff: Command<{ commitId: string; filePath: string }, PatchDiff>;
  get_working_diff: Command<{ filePath: string; staged: boolean }, PatchDiff>;
  get_working_full_diff: Command<{ filePath: string; staged: boolean }, FileDiff>;
  get_commit_full_diff: Command<{ commitId: string; filePath: string }, FileDiff>;
  save_deploy_target: Command<{ target: DeployTarget }, AppConfig>;
  remove_deploy_target: Command<{ targetId: string }, AppConfig>;
  deploy_files: Command<{ targetId: string; filePaths: string[] }, DeployResult>;
  deploy_commit: Command<{ targetId: string; commitId: string }, DeployResult>;
  get_repo_deploy_target: Command<{ repoPath: string }, string | null>;
  set_repo_deploy_target: Command<{ repoPath: string; targetId: string }, null>;
  get_current_repo_path: Command<None, string | null>;
  open_logs_folder: Command<None, string>;
}

/** The shell's own commands that the page calls: the folder picker, confirmations, events. */
export interface ShellCommands {
  'plugin:dialog|open': Command<{ options: { directory?: boolean; multiple?: boolean; title?: string } }, string | null>;
  'plugin:dialog|confirm': Command<{ message: string; title: string; kind: string }, boolean>;
  'plugin:event|listen': Command<{ event: string; target: { kind: 'Any' }; handler: number }, number>;
  'plugin:event|unlisten': Command<{ event: string; eventId: number }, null>;
}

export type Commands = CoreCommands & ShellCommands;
export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandResult<C extends CommandName> = Commands[C]['result'];

/** The arguments after the name: optional when the command needs no key, required otherwise. */
export type ArgsParameter<C extends CommandName> = {} extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];
