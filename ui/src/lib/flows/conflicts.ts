// The root's answers to the conflict view.
import { failureText, invoke } from '../ipc';
import type { PageState } from '../pageState.svelte';
import type { ReconcileResult } from '../types';
import { fullRefresh } from './lifecycle';
import { mergeCommitMessage } from '../text';
import { showToast } from './toast';

export async function resolveOne(s: PageState, path: string): Promise<void> {
  try {
    await invoke('resolve_conflict', { filePath: path });
  } catch (error) {
    showToast(s, failureText(error, 'Failed to resolve conflict'), 'error');
    return;
  }
  showToast(s, `Resolved: ${path}`, 'success');
  await fullRefresh(s);
}

export async function resolveAll(s: PageState): Promise<void> {
  let count: number;
  try {
    count = await invoke('resolve_all_conflicts');
  } catch (error) {
    showToast(s, failureText(error, 'Failed to resolve conflicts'), 'error');
    return;
  }
  if (count > 0) showToast(s, `Resolved ${count} conflict(s)`, 'success');
  else showToast(s, 'No conflicts could be auto-resolved. Files may still contain conflict markers.', 'info');
  await fullRefresh(s);
}

export async function reconcileFiles(s: PageState): Promise<void> {
  let result: ReconcileResult;
  try {
    result = await invoke('reconcile_working_dir');
  } catch (error) {
    showToast(s, failureText(error, 'Reconciliation failed'), 'error');
    return;
  }
  if (result.auto_resolved > 0) showToast(s, `Auto-resolved ${result.auto_resolved} identical file(s)`, 'success');
  s.reviewFiles = result.needs_review ?? [];
  if (s.reviewFiles.length === 0 && result.auto_resolved > 0) s.activeTab = 'changes';
  await fullRefresh(s);
}

/** Commits the index of a merge whose conflicts are all resolved, which concludes the merge
 * with both parents; the message is the one the sync gives its own merge commits. */
export async function concludeMerge(s: PageState): Promise<void> {
  if (s.committing) return;
  s.committing = true;
  try {
    const id = await invoke('commit_changes', { message: mergeCommitMessage(s.status?.branch ?? '') });
    s.mergeOpen = false;
    showToast(s, `Committed: ${String(id).slice(0, 8)}`, 'success');
    if (s.reviewFiles.length === 0) s.activeTab = 'changes';
    await fullRefresh(s);
  } catch (error) {
    showToast(s, failureText(error, 'Commit failed'), 'error');
  } finally {
    s.committing = false;
  }
}
