// The root's answers to the toolbar, the changes list and the commit panel.
import { confirmDialog, failureText, invoke } from '../ipc';
import type { PageState } from '../pageState.svelte';
import type { FileDiff, LargeFile, SyncResult } from '../types';
import { largeFilesQuestion } from '../text';
import { checkBrokenMerges, fullRefresh } from './lifecycle';
import { showToast } from './toast';

export async function runSync(s: PageState): Promise<void> {
  s.syncing = true;
  try {
    let result: SyncResult;
    try {
      result = await invoke('sync_repo');
    } catch (error) {
      showToast(s, failureText(error, 'Sync failed'), 'error');
      return;
    }
    if (result.conflicts.length > 0) s.conflicts = result.conflicts;
    // A sync leaves a merge open exactly when it answers conflicts; otherwise it concluded
    // any merge it found, or made none.
    s.mergeOpen = result.conflicts.length > 0;
    if (result.reconciled) s.reviewFiles = result.reconciled.needs_review;
    const needsReview = (result.reconciled?.needs_review.length ?? 0) > 0;
    if (result.conflicts.length > 0 || needsReview) {
      s.activeTab = 'conflicts';
      showToast(s, result.message, 'info');
    } else {
      showToast(s, result.message, result.success ? 'success' : 'error');
    }
    await fullRefresh(s);
    await checkBrokenMerges(s);
  } finally {
    s.syncing = false;
  }
}

export async function selectBranch(s: PageState, name: string): Promise<void> {
  try {
    const stashed = await invoke('switch_branch', { name });
    if (stashed) showToast(s, `Switched to ${name} (changes auto-stashed)`, 'info');
    else showToast(s, `Switched to ${name}`, 'success');
    s.diff = null;
    await fullRefresh(s);
  } catch (error) {
    showToast(s, failureText(error, 'Branch switch failed'), 'error');
  }
}

export async function createNewBranch(s: PageState): Promise<void> {
  const answer = window.prompt('New branch name:', '');
  const name = answer?.trim() ?? '';
  if (name === '') return;
  try {
    await invoke('create_branch', { name });
    showToast(s, `Created and switched to ${name}`, 'success');
    await fullRefresh(s);
  } catch (error) {
    showToast(s, failureText(error, 'Failed to create branch'), 'error');
  }
}

export async function undoLastStep(s: PageState): Promise<void> {
  try {
    const message = await invoke('undo_last_action');
    showToast(s, message, 'success');
    await fullRefresh(s);
  } catch (error) {
    showToast(s, failureText(error, 'Nothing to undo'), 'info');
  }
}

export function toggleFile(s: PageState, path: string): void {
  const next = new Set(s.selection);
  if (next.has(path)) next.delete(path);
  else next.add(path);
  s.selection = next;
}

export function selectAllFiles(s: PageState): void {
  if (s.status) s.selection = new Set(s.status.files.map((f) => f.path));
}

export function clearSelection(s: PageState): void {
  s.selection = new Set();
}

export async function viewWorkingDiff(s: PageState, path: string, staged: boolean): Promise<void> {
  try {
    s.diff = await invoke('get_working_full_diff', { filePath: path, staged });
  } catch (error) {
    showToast(s, failureText(error, 'Failed to load diff'), 'error');
  }
}

export async function discardSelectedFiles(s: PageState, paths: string[]): Promise<void> {
  try {
    const count = await invoke('discard_files', { paths });
    const next = new Set(s.selection);
    for (const path of paths) next.delete(path);
    s.selection = next;
    showToast(s, `Discarded ${count} file${count === 1 ? '' : 's'}`, 'success');
    await fullRefresh(s);
  } catch (error) {
    showToast(s, failureText(error, 'Failed to discard changes'), 'error');
  }
}

/** Commits the ticked files (every change when none is ticked), asking first about large files. */
export async function commitSelected(s: PageState, message: string): Promise<void> {
  s.committing = true;
  try {
    const paths = [...s.selection];
    const large = await invoke('check_large_files', { paths });
    if (large.length > 0) {
      const go = await confirmDialog(largeFilesQuestion(large), 'Large files detected');
      if (!go) {
        showToast(s, 'Commit cancelled — no files were committed.', 'info');
        return;
      }
    }
    await invoke('stage_files', { paths });
    const id = await invoke('commit_changes', { message });
    // The commit concludes an open merge.
    s.mergeOpen = false;
    showToast(s, `Committed: ${String(id).slice(0, 8)}`, 'success');
    s.selection = new Set();
    await fullRefresh(s);
  } catch (error) {
    showToast(s, failureText(error, 'Commit failed'), 'error');
  } finally {
    s.committing = false;
  }
}
