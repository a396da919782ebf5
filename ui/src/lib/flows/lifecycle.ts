// Opening, readying and closing a repository, and keeping the repository screen current.
import { failureText, invoke, listen, pickFolder, type Unlisten } from '../ipc';
import { LOG_PAGE, type PageState } from '../pageState.svelte';
import type { AppConfig, BranchEntry, BrokenMergeReport, CommitEntry, ConflictInfo, RepoStatus } from '../types';
import { showToast } from './toast';

export const POLL_MS = 30_000;

async function fetchQuietly(): Promise<void> {
  try {
    await invoke('fetch_remote');
  } catch {
    // A failed fetch is not worth a message; the next poll tries again.
  }
}

/** Picks a folder and opens it, replacing any open repository. */
export async function openPickedRepository(s: PageState): Promise<void> {
  let status: RepoStatus;
  let path: string;
  try {
    const picked = await pickFolder('Select a Git Repository');
    if (picked === null || picked === undefined) return;
    path = picked;
    status = await invoke('open_repository', { path });
  } catch (error) {
    showToast(s, failureText(error, 'Failed to open repository'), 'error');
    return;
  }
  s.repoPath = path;
  s.status = status;
  s.selection = new Set();
  s.reviewFiles = [];
  s.mergeOpen = false;
  s.diff = null;
  s.activeTab = 'changes';
  s.logPageSize = LOG_PAGE;
  s.commitCount = 0;
  await loadDeployTargets(s);
  await checkGitignore(s);
  if (status.has_remote) await fetchQuietly();
  await fullRefresh(s);
  await checkBrokenMerges(s);
  void startWatching(s);
  showToast(s, status.has_remote ? 'Repository opened' : 'Repository opened (no remote configured)', 'success');
  if (status.recovered) s.notice = { message: status.recovered, kind: 'info' };
}

/** Takes over a repository the dashboard has already opened or cloned in the core; `recovered`
 * is what the opening said about a switch or sync cut by a crash. */
export async function repositoryReady(s: PageState, path: string, recovered?: string): Promise<void> {
  s.repoPath = path;
  if (recovered) s.notice = { message: recovered, kind: 'info' };
  await loadDeployTargets(s);
  await checkGitignore(s);
  await fetchQuietly();
  await fullRefresh(s);
  void startWatching(s);
  showToast(s, 'Repository ready', 'success');
}

/** Closes the repository and goes back to the dashboard. */
export async function closeToDashboard(s: PageState): Promise<void> {
  await stopWatching(s);
  try {
    await invoke('close_repository');
  } catch {
    // The page leaves the repository either way.
  }
  s.repoPath = null;
  s.status = null;
  s.brokenMerges = null;
  s.diff = null;
  s.branches = [];
  s.commits = [];
  s.conflicts = [];
  s.reviewFiles = [];
  s.mergeOpen = false;
  s.selection = new Set();
  s.logPageSize = LOG_PAGE;
  s.commitCount = 0;
  s.activeTab = 'changes';
  s.settingsOpen = false;
}

/** Reloads status, branches, history and count together; brings conflicts to the front. */
export async function fullRefresh(s: PageState): Promise<void> {
  if (s.repoPath === null) return;
  try {
    const [status, branches, commits, count] = await Promise.all([
      invoke('get_repo_status'),
      invoke('get_branches'),
      invoke('get_commit_log', { count: s.logPageSize }),
      invoke('get_commit_count'),
    ]);
    s.status = status;
    s.branches = branches;
    s.commits = commits;
    s.commitCount = count;
    if (status.has_conflicts) {
      s.mergeOpen = true;
      s.conflicts = await invoke('get_conflicts');
      s.activeTab = 'conflicts';
    } else {
      s.conflicts = [];
    }
  } catch (error) {
    showToast(s, failureText(error, 'Failed to refresh'), 'error');
  }
}

function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** The answer to "files-changed": a quiet status reload that changes nothing when nothing changed. */
export async function statusRefresh(s: PageState): Promise<void> {
  if (s.repoPath === null || s.syncing || s.committing || s.refreshBusy) return;
  s.refreshBusy = true;
  const path = s.repoPath;
  try {
    const status = await invoke('get_repo_status');
    // An answer about a repository that has since been closed or replaced is dropped.
    if (s.repoPath !== path || sameJson(status, s.status)) return;
    s.status = status;
    if (status.has_conflicts) s.mergeOpen = true;
    if (status.has_conflicts && s.conflicts.length === 0) {
      s.conflicts = await invoke('get_conflicts');
    } else if (!status.has_conflicts) {
      s.conflicts = [];
    }
  } catch {
    // The next event or poll brings the status up to date.
  } finally {
    s.refreshBusy = false;
  }
}

/** One run of the 30-second poll: fetch, then take the status when it changed. */
export async function remotePoll(s: PageState): Promise<void> {
  if (s.repoPath === null || s.syncing || s.committing) return;
  const path = s.repoPath;
  try {
    await invoke('fetch_remote');
    const status = await invoke('get_repo_status');
    if (s.repoPath === path && !sameJson(status, s.status)) s.status = status;
  } catch {
    // Quiet: the poll runs again in 30 seconds.
  }
}

/** Subscribes to "files-changed" and starts the poll, replacing any earlier pair. */
export async function startWatching(s: PageState): Promise<void> {
  await stopWatching(s);
  let unlisten: Unlisten;
  try {
    unlisten = await listen('files-changed', () => void statusRefresh(s));
  } catch {
    return;
  }
  if (s.repoPath === null) {
    // The repository was closed while the subscription was being made.
    await unlisten().catch(() => {});
    return;
  }
  s.unlistenFilesChanged = unlisten;
  s.pollTimer = setInterval(() => void remotePoll(s), POLL_MS);
}

/** Ends the subscription and the poll, when held. */
export async function stopWatching(s: PageState): Promise<void> {
  const unlisten = s.unlistenFilesChanged;
  s.unlistenFilesChanged = null;
  if (s.pollTimer !== null) {
    clearInterval(s.pollTimer);
    s.pollTimer = null;
  }
  if (unlisten) {
    try {
      await unlisten();
    } catch {
      // The subscription is gone from the page either way.
    }
  }
}

export async function loadDeployTargets(s: PageState): Promise<void> {
  try {
    const config = await invoke('get_config');
    s.deployTargets = config?.deploy_targets ?? [];
  } catch {
    s.deployTargets = [];
  }
}

export async function checkGitignore(s: PageState): Promise<void> {
  try {
    s.hasGitignore = (await invoke('has_gitignore')) === true;
  } catch {
    s.hasGitignore = true;
  }
}

export async function checkBrokenMerges(s: PageState): Promise<void> {
  try {
    s.brokenMerges = (await invoke('detect_broken_merges')) ?? null;
  } catch {
    s.brokenMerges = null;
  }
}
