// The root's answers to the commit history.
import { failureText, invoke } from '../ipc';
import { LOG_PAGE, type PageState } from '../pageState.svelte';
import type { FileDiff } from '../types';
import { fullRefresh } from './lifecycle';
import { showToast } from './toast';

/** Asks for 30 more entries; the refresh reads the longer page whole. */
export async function loadMoreCommits(s: PageState): Promise<void> {
  s.logPageSize += LOG_PAGE;
  await fullRefresh(s);
}

export async function viewCommitDiff(s: PageState, commitId: string, path: string): Promise<void> {
  try {
    s.diff = await invoke('get_commit_full_diff', { commitId, filePath: path });
  } catch (error) {
    showToast(s, failureText(error, 'Failed to load diff'), 'error');
  }
}

/** The first 50 characters (not UTF-16 units) of a text. */
function firstChars(text: string, count: number): string {
  return Array.from(text).slice(0, count).join('');
}

/** Takes back the newest commit, keeping its changes; no question is asked. */
export async function uncommitLatest(s: PageState): Promise<void> {
  let message: string;
  try {
    message = await invoke('uncommit');
  } catch (error) {
    showToast(s, failureText(error, 'Failed to uncommit'), 'error');
    return;
  }
  showToast(s, `Uncommitted. Message was: "${firstChars(String(message ?? ''), 50)}"`, 'success');
  await fullRefresh(s);
}
