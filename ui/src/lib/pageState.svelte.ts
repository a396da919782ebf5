// Every piece of page state that outlives a single component. The root owns one instance;
// the flows in flows/ change it and the components read it live.
import type {
  BranchEntry,
  BrokenMergeReport,
  CommitEntry,
  ConflictInfo,
  DeployTarget,
  FileDiff,
  RepoStatus,
  ReviewFile,
  DeployAction,
  Tab,
  ToastKind,
} from './types';
import type { Unlisten } from './ipc';

export const LOG_PAGE = 30;
export const SIDEBAR_MIN = 250;
export const SIDEBAR_MAX = 600;

export class PageState {
  repoPath = $state<string | null>(null);
  status = $state.raw<RepoStatus | null>(null);
  branches = $state.raw<BranchEntry[]>([]);
  commits = $state.raw<CommitEntry[]>([]);
  logPageSize = $state(LOG_PAGE);
  commitCount = $state(0);
  conflicts = $state.raw<ConflictInfo[]>([]);
  /** A merge this page saw left open (a sync's conflicts, or conflicts in a status) and has not
   * seen concluded since. No command answers whether a merge is open once nothing is
   * conflicted, so the page remembers it. */
  mergeOpen = $state(false);
  reviewFiles = $state.raw<ReviewFile[]>([]);
  /** Ticked paths in the order they were ticked; always replaced, never changed in place. */
  selection = $state.raw<Set<string>>(new Set());
  syncing = $state(false);
  committing = $state(false);
  settingsOpen = $state(false);
  /** Counts closings of the settings panel; the dashboard is built afresh on each. */
  settingsClosings = $state(0);
  activeTab = $state<Tab>('changes');
  diff = $state.raw<FileDiff | null>(null);
  sidebarWidth = $state(350);
  dragging = $state(false);
  brokenMerges = $state.raw<BrokenMergeReport | null>(null);
  hasGitignore = $state(true);
  generatingGitignore = $state(false);
  editorOpen = $state(false);
  editorText = $state('');
  deployTargets = $state.raw<DeployTarget[]>([]);
  deploying = $state(false);
  pickerOpen = $state(false);
  pendingDeploy = $state.raw<DeployAction | null>(null);
  theme = $state('system');
  toastMessage = $state('');
  toastKind = $state<ToastKind>('info');
  toastVisible = $state(false);
  toastTimer: ReturnType<typeof setTimeout> | null = null;
  /** A message that must stay until the user dismisses it (work kept in the stash). */
  notice = $state.raw<{ message: string; kind: ToastKind } | null>(null);
  refreshBusy = false;
  unlistenFilesChanged: Unlisten | null = null;
  pollTimer: ReturnType<typeof setInterval> | null = null;

  get hasDeployTargets(): boolean {
    return this.deployTargets.length > 0;
  }

  get showConflictsTab(): boolean {
    return (
      this.conflicts.length > 0 || this.reviewFiles.length > 0 || this.status?.has_conflicts === true || this.mergeOpen
    );
  }

  /** A merge is open and nothing in it is conflicted any more: it only needs its commit. */
  get mergeReady(): boolean {
    return this.mergeOpen && this.conflicts.length === 0 && this.status?.has_conflicts !== true;
  }

  get hasMoreHistory(): boolean {
    return this.commits.length < this.commitCount;
  }
}
