import { describe, expect, it, vi } from 'vitest';
import { PageState } from '../../src/lib/pageState.svelte';
import {
  clearSelection,
  commitSelected,
  createNewBranch,
  discardSelectedFiles,
  runSync,
  selectAllFiles,
  selectBranch,
  toggleFile,
  undoLastStep,
  viewWorkingDiff,
} from '../../src/lib/flows/repoActions';
import { showToast, TOAST_MS } from '../../src/lib/flows/toast';
import { change, Fail, installBridge, repoStatus } from './bridge';
import type { ConflictInfo, SyncResult } from '../../src/lib/types';

const refreshAnswers = {
  get_repo_status: repoStatus(),
  get_branches: [],
  get_commit_log: [],
  get_commit_count: 0,
  detect_broken_merges: null,
};

function openState(): PageState {
  const s = new PageState();
  s.repoPath = '/work/repo';
  s.status = repoStatus({ files: [change('a.txt'), change('b.txt', 'added', true), change('b.txt')] });
  return s;
}

const conflict: ConflictInfo = {
  file_path: 'c.txt',
  local_content: '',
  remote_content: '',
  base_content: '',
  description: '',
  claude_message: '',
};
const review = { path: 'r.txt', description: 'differs', claude_message: 'look' };

function syncResult(over: Partial<SyncResult>): SyncResult {
  return { success: true, message: 'Synced', conflicts: [], pulled: true, pushed: true, reconciled: null, ...over };
}

describe('sync', () => {
  it.each([
    ['clean success', syncResult({}), 'success', 'changes', 0, 0],
    ['reported failure', syncResult({ success: false, message: 'Push rejected' }), 'error', 'changes', 0, 0],
    ['conflicts', syncResult({ success: false, conflicts: [conflict] }), 'info', 'conflicts', 1, 0],
    [
      'files to review',
      syncResult({ reconciled: { auto_resolved: 1, needs_review: [review] } }),
      'info',
      'conflicts',
      0,
      1,
    ],
    ['nothing to review', syncResult({ reconciled: { auto_resolved: 2, needs_review: [] } }), 'success', 'changes', 0, 0],
  ])('%s', async (_name, result, kind, tab, conflicts, reviews) => {
    // After a sync with conflicts the repository reports them, so the refresh keeps them.
    const bridge = installBridge({
      ...refreshAnswers,
      get_repo_status: repoStatus({ has_conflicts: result.conflicts.length > 0 }),
      get_conflicts: result.conflicts,
      sync_repo: result,
    });
    const s = openState();
    s.reviewFiles = [{ ...review, path: 'earlier' }];
    const run = runSync(s);
    expect(s.syncing).toBe(true);
    await run;
    expect(s.syncing).toBe(false);
    expect([s.toastMessage, s.toastKind]).toEqual([result.message, kind]);
    expect(s.activeTab).toBe(tab);
    expect(s.conflicts).toHaveLength(conflicts);
    if (result.reconciled) expect(s.reviewFiles).toHaveLength(reviews);
    else expect(s.reviewFiles.map((r) => r.path)).toEqual(['earlier']);
    expect(bridge.names().slice(-1)).toEqual(['detect_broken_merges']);
  });

  it.each([
    ['Failed to fetch: timeout', 'Failed to fetch: timeout'],
    ['', 'Sync failed'],
  ])('a rejection "%s" shows "%s" and refreshes nothing', async (text, shown) => {
    const bridge = installBridge({ ...refreshAnswers, sync_repo: new Fail(text) });
    const s = openState();
    await runSync(s);
    expect(bridge.names()).toEqual(['sync_repo']);
    expect([s.toastMessage, s.toastKind]).toEqual([shown, 'error']);
    expect(s.syncing).toBe(false);
  });
});

describe('branches', () => {
  it.each([
    [true, 'Switched to dev (changes auto-stashed)', 'info'],
    [false, 'Switched to dev', 'success'],
  ])('a switch that stashed=%s says "%s" and closes the diff', async (stashed, text, kind) => {
    const bridge = installBridge({ ...refreshAnswers, switch_branch: stashed });
    const s = openState();
    s.diff = { file_path: 'a', lines: [], is_binary: false, first_change_line: null };
    await selectBranch(s, 'dev');
    expect(bridge.argsOf('switch_branch')).toEqual({ name: 'dev' });
    expect([s.toastMessage, s.toastKind]).toEqual([text, kind]);
    expect(s.diff).toBeNull();
    expect(bridge.names()).toContain('get_branches');
  });

  it('keeps the diff when the switch fails', async () => {
    installBridge({ switch_branch: new Fail('') });
    const s = openState();
    s.diff = { file_path: 'a', lines: [], is_binary: false, first_change_line: null };
    await selectBranch(s, 'dev');
    expect(s.diff).not.toBeNull();
    expect([s.toastMessage, s.toastKind]).toEqual(['Branch switch failed', 'error']);
  });

  it.each([
    [null, null],
    ['', null],
    ['   ', null],
    ['  feature/x ', 'feature/x'],
  ])('the prompt answer %o creates %o', async (answer, created) => {
    const bridge = installBridge({ ...refreshAnswers, create_branch: null });
    const prompt = vi.spyOn(window, 'prompt').mockReturnValue(answer);
    const s = openState();
    await createNewBranch(s);
    expect(prompt).toHaveBeenCalledWith('New branch name:', '');
    if (created === null) {
      expect(bridge.calls).toEqual([]);
    } else {
      expect(bridge.argsOf('create_branch')).toEqual({ name: created });
      expect([s.toastMessage, s.toastKind]).toEqual([`Created and switched to ${created}`, 'success']);
    }
  });

  it('shows the core refusal of a bad branch name', async () => {
    installBridge({ create_branch: new Fail('') });
    vi.spyOn(window, 'prompt').mockReturnValue('bad..name');
    const s = openState();
    await createNewBranch(s);
    expect([s.toastMessage, s.toastKind]).toEqual(['Failed to create branch', 'error']);
  });
});

describe('undo', () => {
  it('shows the answer as success and refreshes', async () => {
    const bridge = installBridge({ ...refreshAnswers, undo_last_action: 'Undid: commit abc' });
    const s = openState();
    await undoLastStep(s);
    expect([s.toastMessage, s.toastKind]).toEqual(['Undid: commit abc', 'success']);
    expect(bridge.names()).toContain('get_repo_status');
  });

  it.each([
    ['No previous state', 'No previous state'],
    ['', 'Nothing to undo'],
  ])('a failure "%s" is an info toast "%s"', async (text, shown) => {
    installBridge({ undo_last_action: new Fail(text) });
    const s = openState();
    await undoLastStep(s);
    expect([s.toastMessage, s.toastKind]).toEqual([shown, 'info']);
  });
});

describe('selection', () => {
  it('keys ticks by path, keeps insertion order and counts a path once', () => {
    const s = openState();
    toggleFile(s, 'b.txt');
    toggleFile(s, 'a.txt');
    expect([...s.selection]).toEqual(['b.txt', 'a.txt']);
    const before = s.selection;
    toggleFile(s, 'b.txt');
    expect([...s.selection]).toEqual(['a.txt']);
    expect(s.selection).not.toBe(before);
    selectAllFiles(s);
    expect([...s.selection]).toEqual(['a.txt', 'b.txt']);
    clearSelection(s);
    expect(s.selection.size).toBe(0);
  });

  it('select-all does nothing without a status', () => {
    const s = new PageState();
    selectAllFiles(s);
    expect(s.selection.size).toBe(0);
  });
});

describe('diffs and discards', () => {
  it('loads a working diff with its staged flag', async () => {
    const diff = { file_path: 'a.txt', lines: [], is_binary: false, first_change_line: null };
    const bridge = installBridge({ get_working_full_diff: diff });
    const s = openState();
    await viewWorkingDiff(s, 'a.txt', true);
    expect(bridge.argsOf('get_working_full_diff')).toEqual({ filePath: 'a.txt', staged: true });
    expect(s.diff).toEqual(diff);
  });

  it('keeps the shown diff when loading fails', async () => {
    installBridge({ get_working_full_diff: new Fail('') });
    const s = openState();
    await viewWorkingDiff(s, 'a.txt', false);
    expect(s.diff).toBeNull();
    expect([s.toastMessage, s.toastKind]).toEqual(['Failed to load diff', 'error']);
  });

  it.each([
    [1, 'Discarded 1 file'],
    [0, 'Discarded 0 files'],
    [3, 'Discarded 3 files'],
  ])('toasts the count %i the core answers', async (count, text) => {
    const bridge = installBridge({ ...refreshAnswers, discard_files: count });
    const s = openState();
    s.selection = new Set(['a.txt', 'b.txt']);
    await discardSelectedFiles(s, ['a.txt']);
    expect(bridge.argsOf('discard_files')).toEqual({ paths: ['a.txt'] });
    expect([...s.selection]).toEqual(['b.txt']);
    expect([s.toastMessage, s.toastKind]).toEqual([text, 'success']);
  });

  it('leaves the selection alone when the discard fails', async () => {
    installBridge({ discard_files: new Fail('') });
    const s = openState();
    s.selection = new Set(['a.txt']);
    await discardSelectedFiles(s, ['a.txt']);
    expect([...s.selection]).toEqual(['a.txt']);
    expect([s.toastMessage, s.toastKind]).toEqual(['Failed to discard changes', 'error']);
  });
});

describe('commit', () => {
  const big = (n: number) => Array.from({ length: n }, (_, i) => ({ path: `f${i}.bin`, size_bytes: 52_428_800 }));

  it('checks, stages and commits the ticked paths in tick order', async () => {
    const bridge = installBridge({
      ...refreshAnswers,
      check_large_files: [],
      stage_files: null,
      commit_changes: '0123456789abcdef0123456789abcdef01234567',
    });
    const s = openState();
    s.selection = new Set(['b.txt', 'a.txt']);
    const run = commitSelected(s, 'Fix it');
    expect(s.committing).toBe(true);
    await run;
    expect(bridge.names().slice(0, 3)).toEqual(['check_large_files', 'stage_files', 'commit_changes']);
    expect(bridge.argsOf('check_large_files')).toEqual({ paths: ['b.txt', 'a.txt'] });
    expect(bridge.argsOf('stage_files')).toEqual({ paths: ['b.txt', 'a.txt'] });
    expect(bridge.argsOf('commit_changes')).toEqual({ message: 'Fix it' });
    expect([s.toastMessage, s.toastKind]).toEqual(['Committed: 01234567', 'success']);
    expect(s.selection.size).toBe(0);
    expect(s.committing).toBe(false);
    expect(bridge.names()).toContain('get_commit_count');
  });

  it('with nothing ticked sends empty path lists so the core takes every change', async () => {
    const bridge = installBridge({ ...refreshAnswers, check_large_files: [], stage_files: null, commit_changes: 'abc' });
    const s = openState();
    await commitSelected(s, 'All');
    expect(bridge.argsOf('check_large_files')).toEqual({ paths: [] });
    expect(bridge.argsOf('stage_files')).toEqual({ paths: [] });
  });

  it('asks about large files and stops when declined', async () => {
    const bridge = installBridge({ check_large_files: big(12), 'plugin:dialog|confirm': false });
    const s = openState();
    s.selection = new Set(['f0.bin']);
    await commitSelected(s, 'Big');
    const ask = bridge.argsOf('plugin:dialog|confirm')!;
    expect(ask.title).toBe('Large files detected');
    expect(ask.kind).toBe('warning');
    expect(ask.message).toContain("You're about to commit 12 large file(s):\n\n• f0.bin  (50.0 MB)\n");
    expect(ask.message).toContain('\n…and 2 more\n\n');
    expect(bridge.names()).not.toContain('stage_files');
    expect([s.toastMessage, s.toastKind]).toEqual(['Commit cancelled — no files were committed.', 'info']);
    expect([...s.selection]).toEqual(['f0.bin']);
    expect(s.committing).toBe(false);
  });

  it('goes on after the large-file question is accepted', async () => {
    const bridge = installBridge({
      ...refreshAnswers,
      check_large_files: big(1),
      'plugin:dialog|confirm': true,
      stage_files: null,
      commit_changes: 'deadbeefcafe',
    });
    const s = openState();
    await commitSelected(s, 'Big');
    expect(bridge.names()).toContain('commit_changes');
    expect(s.toastMessage).toBe('Committed: deadbeef');
  });

  it.each(['check_large_files', 'stage_files', 'commit_changes'])(
    'a failing %s keeps the selection and shows the fallback',
    async (cmd) => {
      installBridge({ check_large_files: [], stage_files: null, commit_changes: 'x', [cmd]: new Fail('') });
      const s = openState();
      s.selection = new Set(['a.txt']);
      await commitSelected(s, 'm');
      expect([s.toastMessage, s.toastKind]).toEqual(['Commit failed', 'error']);
      expect([...s.selection]).toEqual(['a.txt']);
      expect(s.committing).toBe(false);
    },
  );
});

describe('toast', () => {
  it('shows one toast; a newer message replaces it and stays a full 3 s', () => {
    vi.useFakeTimers();
    const s = new PageState();
    showToast(s, 'one', 'success');
    vi.advanceTimersByTime(400);
    showToast(s, 'two', 'error');
    vi.advanceTimersByTime(400);
    showToast(s, 'three');
    expect([s.toastMessage, s.toastKind, s.toastVisible]).toEqual(['three', 'info', true]);
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(s.toastVisible).toBe(true);
    vi.advanceTimersByTime(1);
    expect(s.toastVisible).toBe(false);
  });
});
