import { describe, expect, it, vi } from 'vitest';
import { PageState } from '../../src/lib/pageState.svelte';
import {
  closeToDashboard,
  fullRefresh,
  openPickedRepository,
  POLL_MS,
  remotePoll,
  repositoryReady,
  startWatching,
  statusRefresh,
  stopWatching,
} from '../../src/lib/flows/lifecycle';
import { change, Fail, installBridge, repoStatus, settle } from './bridge';
import type { ConflictInfo } from '../../src/lib/types';

const conflict: ConflictInfo = {
  file_path: 'a.txt',
  local_content: 'l',
  remote_content: 'r',
  base_content: 'b',
  description: 'both changed',
  claude_message: 'help',
};

function repoAnswers(status = repoStatus()) {
  return {
    'plugin:dialog|open': '/work/repo',
    open_repository: status,
    get_config: { providers: [], recent_repos: [], deploy_targets: [{ id: 't', name: 'T', host: 'h', user: 'u', remote_path: '/' }] },
    has_gitignore: false,
    fetch_remote: null,
    get_repo_status: status,
    get_branches: [{ name: 'main', is_current: true, is_remote: false }],
    get_commit_log: [],
    get_commit_count: 4,
    detect_broken_merges: null,
    close_repository: null,
    get_conflicts: [conflict],
  };
}

function openState(): PageState {
  const s = new PageState();
  s.repoPath = '/work/repo';
  s.status = repoStatus();
  return s;
}

describe('opening a picked folder', () => {
  it.each([
    [true, 'Repository opened', true],
    [false, 'Repository opened (no remote configured)', false],
  ])('has_remote=%s toasts "%s" and fetches only with a remote', async (hasRemote, toast, fetched) => {
    const bridge = installBridge(repoAnswers(repoStatus({ has_remote: hasRemote })));
    const s = new PageState();
    s.selection = new Set(['old']);
    s.reviewFiles = [{ path: 'x', description: '', claude_message: '' }];
    s.diff = { file_path: 'x', lines: [], is_binary: false, first_change_line: null };
    s.activeTab = 'history';
    s.logPageSize = 90;

    await openPickedRepository(s);
    await settle();

    expect(s.repoPath).toBe('/work/repo');
    expect(bridge.argsOf('open_repository')).toEqual({ path: '/work/repo' });
    expect(bridge.argsOf('plugin:dialog|open')).toEqual({
      options: { directory: true, multiple: false, title: 'Select a Git Repository' },
    });
    expect(s.selection.size).toBe(0);
    expect(s.reviewFiles).toEqual([]);
    expect(s.diff).toBeNull();
    expect(s.activeTab).toBe('changes');
    expect(s.logPageSize).toBe(30);
    expect(bridge.argsOf('get_commit_log')).toEqual({ count: 30 });
    expect(s.commitCount).toBe(4);
    expect(s.deployTargets).toHaveLength(1);
    expect(s.hasGitignore).toBe(false);
    expect(bridge.names().includes('fetch_remote')).toBe(fetched);
    expect(bridge.names()).toContain('detect_broken_merges');
    expect(bridge.names()).toContain('plugin:event|listen');
    expect(s.pollTimer).not.toBeNull();
    expect([s.toastMessage, s.toastKind]).toEqual([toast, 'success']);
    await stopWatching(s);
  });

  it('does nothing at all when the picker is cancelled', async () => {
    const bridge = installBridge({ ...repoAnswers(), 'plugin:dialog|open': null });
    const s = new PageState();
    await openPickedRepository(s);
    expect(bridge.names()).toEqual(['plugin:dialog|open']);
    expect(s.repoPath).toBeNull();
    expect(s.toastVisible).toBe(false);
  });

  it.each([
    ['Failed to open repository: not a folder', 'Failed to open repository: not a folder'],
    ['', 'Failed to open repository'],
  ])('shows the failure "%s" and stays on the dashboard', async (text, shown) => {
    installBridge({ ...repoAnswers(), open_repository: new Fail(text) });
    const s = new PageState();
    await openPickedRepository(s);
    expect(s.repoPath).toBeNull();
    expect(s.status).toBeNull();
    expect([s.toastMessage, s.toastKind]).toEqual([shown, 'error']);
  });

  it('passes over the failures of the quiet loads', async () => {
    installBridge({
      ...repoAnswers(),
      get_config: new Fail('no config'),
      has_gitignore: new Fail('no'),
      fetch_remote: new Fail('offline'),
      detect_broken_merges: new Fail('broken'),
    });
    const s = new PageState();
    s.deployTargets = [{ id: 'x', name: 'x', host: 'h', user: 'u', remote_path: '/' }];
    s.hasGitignore = false;
    await openPickedRepository(s);
    expect(s.deployTargets).toEqual([]);
    expect(s.hasGitignore).toBe(true);
    expect(s.brokenMerges).toBeNull();
    expect(s.toastMessage).toBe('Repository opened');
    await stopWatching(s);
  });

  it('keeps what the opening recovered from a cut switch or sync as a notice', async () => {
    const text = "A branch switch to 'topic' was cut off; it was rolled back. Files changed since the cut were left as they are: a.txt.";
    installBridge(repoAnswers({ ...repoStatus(), recovered: text }));
    const s = new PageState();
    await openPickedRepository(s);
    expect(s.notice).toEqual({ message: text, kind: 'info' });
    await stopWatching(s);
    const ready = new PageState();
    await repositoryReady(ready, '/work/repo', text);
    expect(ready.notice).toEqual({ message: text, kind: 'info' });
    await stopWatching(ready);
  });
});

describe('a repository readied by the dashboard', () => {
  it('fetches even without a remote, runs no broken-merge check and toasts "Repository ready"', async () => {
    const bridge = installBridge({ ...repoAnswers(repoStatus({ has_remote: false })), fetch_remote: new Fail('no remote') });
    const s = new PageState();
    await repositoryReady(s, '/work/cloned');
    expect(s.repoPath).toBe('/work/cloned');
    expect(bridge.names()).toContain('fetch_remote');
    expect(bridge.names()).not.toContain('detect_broken_merges');
    expect(bridge.names()).not.toContain('open_repository');
    expect(s.status?.has_remote).toBe(false);
    expect([s.toastMessage, s.toastKind]).toEqual(['Repository ready', 'success']);
    await stopWatching(s);
  });
});

describe('closing to the dashboard', () => {
  it('resets the per-repository state and keeps theme, width, targets and .gitignore flag', async () => {
    const bridge = installBridge({ close_repository: new Fail('whatever') });
    const s = openState();
    s.branches = [{ name: 'main', is_current: true, is_remote: false }];
    s.commits = [{ id: '1', message: 'm', author: 'a', date: 'd', is_local: true }];
    s.conflicts = [conflict];
    s.selection = new Set(['a']);
    s.logPageSize = 60;
    s.commitCount = 9;
    s.activeTab = 'conflicts';
    s.settingsOpen = true;
    s.brokenMerges = { broken: [], claude_message: '' };
    s.theme = 'light';
    s.sidebarWidth = 420;
    s.hasGitignore = false;
    s.deployTargets = [{ id: 'x', name: 'x', host: 'h', user: 'u', remote_path: '/' }];
    s.unlistenFilesChanged = vi.fn(async () => {});
    const unlisten = s.unlistenFilesChanged;
    s.pollTimer = setInterval(() => {}, 1000);

    await closeToDashboard(s);

    expect(unlisten).toHaveBeenCalledOnce();
    expect(s.pollTimer).toBeNull();
    expect(bridge.names()).toEqual(['close_repository']);
    expect(s).toMatchObject({
      repoPath: null,
      status: null,
      brokenMerges: null,
      diff: null,
      branches: [],
      commits: [],
      conflicts: [],
      reviewFiles: [],
      logPageSize: 30,
      commitCount: 0,
      activeTab: 'changes',
      settingsOpen: false,
      theme: 'light',
      sidebarWidth: 420,
      hasGitignore: false,
    });
    expect(s.selection.size).toBe(0);
    expect(s.deployTargets).toHaveLength(1);
    expect(s.toastVisible).toBe(false);
  });
});

describe('full refresh', () => {
  it('does nothing without a repository', async () => {
    const bridge = installBridge(repoAnswers());
    await fullRefresh(new PageState());
    expect(bridge.calls).toEqual([]);
  });

  it('brings the Conflicts tab to the front while the repository has conflicts', async () => {
    installBridge({ ...repoAnswers(), get_repo_status: repoStatus({ has_conflicts: true }) });
    const s = openState();
    s.activeTab = 'history';
    await fullRefresh(s);
    expect(s.conflicts).toEqual([conflict]);
    expect(s.activeTab).toBe('conflicts');
  });

  it('empties the conflicts when there are none', async () => {
    installBridge(repoAnswers());
    const s = openState();
    s.conflicts = [conflict];
    await fullRefresh(s);
    expect(s.conflicts).toEqual([]);
  });

  it.each([
    ['get_branches', 'Failed to list branches', 'Failed to list branches'],
    ['get_commit_count', '', 'Failed to refresh'],
  ])('keeps all four values when %s fails and shows "%s"', async (cmd, text, shown) => {
    installBridge({ ...repoAnswers(), get_repo_status: repoStatus({ branch: 'new' }), [cmd]: new Fail(text) });
    const s = openState();
    await fullRefresh(s);
    expect(s.status?.branch).toBe('main');
    expect(s.commitCount).toBe(0);
    expect(s.branches).toEqual([]);
    expect([s.toastMessage, s.toastKind]).toEqual([shown, 'error']);
  });

  it('keeps the new values and the tab when only get_conflicts fails', async () => {
    installBridge({ ...repoAnswers(), get_repo_status: repoStatus({ has_conflicts: true }), get_conflicts: new Fail('') });
    const s = openState();
    await fullRefresh(s);
    expect(s.status?.has_conflicts).toBe(true);
    expect(s.commitCount).toBe(4);
    expect(s.activeTab).toBe('changes');
    expect(s.toastMessage).toBe('Failed to refresh');
  });
});

describe('status refresh on "files-changed"', () => {
  it.each([
    ['no repository', (s: PageState) => (s.repoPath = null)],
    ['syncing', (s: PageState) => (s.syncing = true)],
    ['committing', (s: PageState) => (s.committing = true)],
    ['another refresh running', (s: PageState) => (s.refreshBusy = true)],
  ])('is skipped with %s', async (_name, arrange) => {
    const bridge = installBridge(repoAnswers());
    const s = openState();
    arrange(s);
    await statusRefresh(s);
    expect(bridge.calls).toEqual([]);
  });

  it('keeps the very same status object when the JSON text is unchanged', async () => {
    installBridge({ get_repo_status: repoStatus() });
    const s = openState();
    const held = s.status;
    await statusRefresh(s);
    expect(s.status).toBe(held);
    expect(s.refreshBusy).toBe(false);
  });

  it('replaces a changed status and loads conflicts only when none are held', async () => {
    const bridge = installBridge({ get_repo_status: repoStatus({ has_conflicts: true }), get_conflicts: [conflict] });
    const s = openState();
    s.activeTab = 'history';
    await statusRefresh(s);
    expect(s.conflicts).toEqual([conflict]);
    expect(s.activeTab).toBe('history');

    const other = { ...conflict, file_path: 'b.txt' };
    bridge.answers.get_conflicts = [other];
    bridge.answers.get_repo_status = repoStatus({ has_conflicts: true, files: [change('a.txt', 'conflicted')] });
    await statusRefresh(s);
    expect(s.conflicts).toEqual([conflict]);

    bridge.answers.get_repo_status = repoStatus();
    await statusRefresh(s);
    expect(s.conflicts).toEqual([]);
  });

  it('ignores failures and always clears the busy flag', async () => {
    installBridge({ get_repo_status: new Fail('gone') });
    const s = openState();
    await statusRefresh(s);
    expect(s.refreshBusy).toBe(false);
    expect(s.toastVisible).toBe(false);
  });

  it('drops an event that arrives while a refresh runs', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const bridge = installBridge({ get_repo_status: async () => (await gate, repoStatus({ ahead: 1 })) });
    const s = openState();
    const first = statusRefresh(s);
    await statusRefresh(s);
    release();
    await first;
    expect(bridge.names()).toEqual(['get_repo_status']);
    expect(s.status?.ahead).toBe(1);
  });
});

describe('late answers', () => {
  it.each([
    ['status refresh', statusRefresh],
    ['remote poll', remotePoll],
  ])('a %s answer that arrives after the repository was closed is dropped', async (_name, flow) => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    installBridge({
      fetch_remote: null,
      get_repo_status: async () => (await gate, repoStatus({ branch: 'old' })),
      close_repository: null,
    });
    const s = openState();
    const run = flow(s);
    await closeToDashboard(s);
    release();
    await run;
    expect(s.status).toBeNull();
    expect(s.refreshBusy).toBe(false);
  });
});

describe('remote poll', () => {
  it('fetches, then takes a changed status, ignoring the busy flag', async () => {
    const bridge = installBridge({ fetch_remote: null, get_repo_status: repoStatus({ behind: 2 }) });
    const s = openState();
    s.refreshBusy = true;
    await remotePoll(s);
    expect(bridge.names()).toEqual(['fetch_remote', 'get_repo_status']);
    expect(s.status?.behind).toBe(2);
  });

  it('skips the status after a failed fetch, silently', async () => {
    const bridge = installBridge({ fetch_remote: new Fail('offline'), get_repo_status: repoStatus({ behind: 2 }) });
    const s = openState();
    await remotePoll(s);
    expect(bridge.names()).toEqual(['fetch_remote']);
    expect(s.status?.behind).toBe(0);
    expect(s.toastVisible).toBe(false);
  });

  it.each([['syncing'], ['committing']] as const)('is skipped while %s', async (flag) => {
    const bridge = installBridge({ fetch_remote: null, get_repo_status: repoStatus() });
    const s = openState();
    s[flag] = true;
    await remotePoll(s);
    expect(bridge.calls).toEqual([]);
  });
});

describe('watching', () => {
  it('answers events with a status refresh, polls every 30 s, and stops both', async () => {
    vi.useFakeTimers();
    const bridge = installBridge({ fetch_remote: null, get_repo_status: repoStatus({ ahead: 1 }) });
    const s = openState();
    await startWatching(s);
    await startWatching(s);
    // The second start replaced the first subscription.
    expect(bridge.names().filter((n) => n === 'plugin:event|unlisten')).toHaveLength(1);

    bridge.emit('files-changed');
    await vi.advanceTimersByTimeAsync(0);
    expect(s.status?.ahead).toBe(1);
    // Only the live subscription reaches the page.
    expect(bridge.names().filter((n) => n === 'get_repo_status')).toHaveLength(1);

    await vi.advanceTimersByTimeAsync(POLL_MS - 1);
    expect(bridge.names()).not.toContain('fetch_remote');
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.names()).toContain('fetch_remote');

    await stopWatching(s);
    const count = bridge.calls.length;
    bridge.emit('files-changed');
    await vi.advanceTimersByTimeAsync(POLL_MS * 3);
    expect(bridge.calls.slice(count)).toEqual([]);
    expect(s.unlistenFilesChanged).toBeNull();
    expect(s.pollTimer).toBeNull();
  });

  it('starts no poll when the subscription fails', async () => {
    installBridge({ 'plugin:event|listen': new Fail('not allowed') });
    const s = openState();
    await startWatching(s);
    expect(s.pollTimer).toBeNull();
  });
});
