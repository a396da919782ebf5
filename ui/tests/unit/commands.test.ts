// The command map against the core's own table, and the type check it gives every call. The
// type assertions below are verified by svelte-check, which the page suite runs: a line marked
// as an expected error that stops being one fails that check, so a looser invoke() shows.
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, expectTypeOf, it } from 'vitest';
import { invoke } from '../../src/lib/ipc';
import type { CommandResult, CoreCommands } from '../../src/lib/commands';
import type { CommitFileEntry, FileDiff, RepoStatus } from '../../src/lib/types';

// Exactly the map's keys: a name missing here or not in the map fails the type check.
const mapped: Record<keyof CoreCommands, true> = {
  open_repository: true,
  get_repo_status: true,
  add_remote: true,
  close_repository: true,
  get_branches: true,
  get_commit_log: true,
  get_commit_count: true,
  stage_files: true,
  unstage_files: true,
  discard_files: true,
  commit_changes: true,
  check_large_files: true,
  uncommit: true,
  generate_gitignore: true,
  write_gitignore: true,
  has_gitignore: true,
  fetch_remote: true,
  sync_repo: true,
  push_changes: true,
  switch_branch: true,
  create_branch: true,
  undo_last_action: true,
  create_safety_snapshot: true,
  get_conflicts: true,
  resolve_conflict: true,
  resolve_all_conflicts: true,
  reconcile_working_dir: true,
  detect_broken_merges: true,
  detect_ssh_keys: true,
  generate_ssh_key: true,
  get_public_key: true,
  get_config: true,
  save_provider: true,
  remove_provider: true,
  test_provider_connection: true,
  get_recent_repos: true,
  remove_recent_repo: true,
  pin_repo: true,
  unpin_repo: true,
  get_pinned_repos: true,
  list_remote_projects: true,
  clone_repository: true,
  get_commit_detail: true,
  get_theme: true,
  set_theme: true,
  get_commit_file_diff: true,
  get_working_diff: true,
  get_working_full_diff: true,
  get_commit_full_diff: true,
  save_deploy_target: true,
  remove_deploy_target: true,
  deploy_files: true,
  deploy_commit: true,
  get_repo_deploy_target: true,
  set_repo_deploy_target: true,
  get_current_repo_path: true,
  open_logs_folder: true,
};

function dispatchedNames(): string[] {
  const table = readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), '../../../src/commands/command_table.cpp'), 'utf8');
  return [...table.matchAll(/^\s*\{"([a-z_]+)",\s*[a-z_]+\},$/gm)].map((m) => m[1]);
}

describe('the command map', () => {
  it('names exactly the commands the core dispatches', () => {
    const core = dispatchedNames();
    expect(core).toHaveLength(57);
    expect(Object.keys(mapped).sort()).toEqual([...core].sort());
  });
});

// Never called: its body exists for the type check alone.
async function typeChecks(): Promise<void> {
  expectTypeOf(invoke('open_repository', { path: '/r' })).resolves.toEqualTypeOf<RepoStatus>();
  expectTypeOf(invoke('get_commit_detail', { commitId: 'abc' })).resolves.toEqualTypeOf<CommitFileEntry[]>();
  expectTypeOf<CommandResult<'get_commit_full_diff'>>().toEqualTypeOf<FileDiff>();
  expectTypeOf<CommandResult<'detect_broken_merges'>>().toBeNullable();
  await invoke('get_commit_log');
  await invoke('check_large_files', { paths: ['a'] });

  // @ts-expect-error a name the core does not know
  await invoke('get_status');
  // @ts-expect-error an argument key under another name than the core reads
  await invoke('resolve_conflict', { path: 'a.txt' });
  // @ts-expect-error a required argument left out
  await invoke('get_working_full_diff', { filePath: 'a.txt' });
  // @ts-expect-error an argument of the wrong type
  await invoke('get_working_full_diff', { filePath: 'a.txt', staged: 'yes' });
  // @ts-expect-error arguments for a command that takes none
  await invoke('get_repo_status', { path: '/r' });
  // @ts-expect-error no arguments for a command that needs them
  await invoke('open_repository');
  // @ts-expect-error a result read as another type
  const theme: number = await invoke('get_theme');
  // @ts-expect-error a result field under a name the core does not write
  const first = (await invoke('get_commit_full_diff', { commitId: 'abc', filePath: 'a.txt' })).first_changed_line;
  void theme;
  void first;
}
void typeChecks;
