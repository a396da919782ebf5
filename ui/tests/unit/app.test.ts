import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import App from '../../src/App.svelte';
import { PageState } from '../../src/lib/pageState.svelte';
import { closeToDashboard, stopWatching } from '../../src/lib/flows/lifecycle';
import { change, Fail, installBridge, repoStatus, settle } from './bridge';
import type { FileDiff } from '../../src/lib/types';

const diff: FileDiff = {
  file_path: 'src/a.ts',
  lines: [{ line_num: 1, content: 'x', change_type: 'added' }],
  is_binary: false,
  first_change_line: 0,
};

function repoAnswers() {
  const status = repoStatus({ files: [change('src/a.ts', 'modified', true), change('src/a.ts'), change('b.txt', 'added', true)] });
  return {
    get_theme: 'dark',
    get_config: { providers: [], recent_repos: ['/home/u/old'], pinned_repos: [] },
    'plugin:dialog|open': '/home/u/work/site',
    open_repository: status,
    has_gitignore: true,
    fetch_remote: null,
    get_repo_status: status,
    get_branches: [{ name: 'main', is_current: true, is_remote: false }],
    get_commit_log: [],
    get_commit_count: 7,
    detect_broken_merges: null,
    get_working_full_diff: diff,
    close_repository: null,
  };
}

function openState(): PageState {
  const s = new PageState();
  s.repoPath = '/home/u/work/site';
  s.status = repoAnswers().get_repo_status;
  return s;
}

describe('App', () => {
  it('starts on the dashboard and applies the stored theme', async () => {
    document.documentElement.removeAttribute('data-theme');
    installBridge({ ...repoAnswers(), get_theme: 'light' });
    render(App);
    expect(screen.getByText('Open Local Repo')).toBeInTheDocument();
    await waitFor(() => expect(document.documentElement.getAttribute('data-theme')).toBe('light'));
  });

  it('falls back to the "system" theme when the core cannot say', async () => {
    installBridge({ ...repoAnswers(), get_theme: new Fail('broken') });
    render(App);
    await waitFor(() => expect(document.documentElement.getAttribute('data-theme')).toBe('system'));
  });

  it('goes from the dashboard to the open repository and back', async () => {
    const bridge = installBridge(repoAnswers());
    const s = new PageState();
    const { container } = render(App, { state: s });
    await fireEvent.click(screen.getByText('Open Local Repo'));
    await waitFor(() => expect(container.querySelector('.toolbar')).not.toBeNull());
    await waitFor(() => expect(screen.getByText('Repository opened')).toBeInTheDocument());
    expect(screen.getByText('site')).toBeInTheDocument();
    expect(screen.getByText('3 changed files')).toBeInTheDocument();

    await fireEvent.click(screen.getByTitle('Back to home'));
    await waitFor(() => expect(screen.getByText('Open Local Repo')).toBeInTheDocument());
    expect(bridge.names()).toContain('close_repository');
    // The dashboard is built afresh and reads the configuration again.
    expect(bridge.names().filter((n) => n === 'get_config').length).toBeGreaterThanOrEqual(3);
  });

  it('counts status rows and commits in the tab badges', () => {
    installBridge(repoAnswers());
    const s = openState();
    s.commitCount = 7;
    const { container } = render(App, { state: s });
    const tabs = [...container.querySelectorAll('.tabs .tab')].map((t) => t.textContent!.replace(/\s+/g, ' ').trim());
    expect(tabs).toEqual(['Changes 3', 'History 7', '']);
  });

  it('hides empty badges and shows the Conflicts tab while anything conflicts or needs review', async () => {
    installBridge(repoAnswers());
    const s = openState();
    s.status = repoStatus();
    const { container } = render(App, { state: s });
    const tabTexts = () => [...container.querySelectorAll('.tabs .tab')].map((t) => t.textContent!.replace(/\s+/g, ' ').trim());
    expect(tabTexts()).toEqual(['Changes', 'History', '']);

    s.reviewFiles = [{ path: 'r', description: '', claude_message: '' }];
    await settle();
    expect(tabTexts()).toEqual(['Changes', 'History', 'Conflicts 1', '']);

    s.reviewFiles = [];
    s.status = repoStatus({ has_conflicts: true });
    s.activeTab = 'conflicts';
    await settle();
    expect(tabTexts()).toEqual(['Changes', 'History', 'Conflicts 0', '']);

    // The last conflict resolved: the tab goes, the active tab stays.
    s.status = repoStatus();
    await settle();
    expect(tabTexts()).toEqual(['Changes', 'History', '']);
    expect(s.activeTab).toBe('conflicts');
    expect(container.querySelector('.file-list')).toBeNull();
  });

  it('opens the diff panel beside a sidebar of the kept width, and closes it', async () => {
    const bridge = installBridge(repoAnswers());
    const s = openState();
    s.sidebarWidth = 420;
    const { container } = render(App, { state: s });
    expect(container.querySelector('.splitter')).toBeNull();
    await fireEvent.click(container.querySelectorAll('.file-name')[2]);
    await waitFor(() => expect(container.querySelector('.diff-view')).not.toBeNull());
    expect(bridge.argsOf('get_working_full_diff')).toEqual({ filePath: 'src/a.ts', staged: false });
    expect(container.querySelector('.splitter')).not.toBeNull();
    expect((container.querySelector('.sidebar') as HTMLElement).style.width).toBe('420px');
    await fireEvent.click(screen.getByText('✕'));
    expect(container.querySelector('.diff-panel')).toBeNull();
    expect((container.querySelector('.sidebar') as HTMLElement).style.width).toBe('');
  });

  it('runs a commit from the panel and refreshes', async () => {
    const bridge = installBridge({ ...repoAnswers(), check_large_files: [], stage_files: null, commit_changes: 'a1b2c3d4e5f6' });
    const s = openState();
    const { container } = render(App, { state: s });
    await fireEvent.click(container.querySelectorAll('.file-row input')[1]);
    expect([...s.selection]).toEqual(['b.txt']);
    await fireEvent.input(screen.getByPlaceholderText('Commit message'), { target: { value: 'Add b' } });
    await fireEvent.click(screen.getByText('Commit (1)'));
    await waitFor(() => expect(screen.getByText('Committed: a1b2c3d4')).toBeInTheDocument());
    expect(bridge.argsOf('stage_files')).toEqual({ paths: ['b.txt'] });
    expect(s.selection.size).toBe(0);
  });

  it('switches branches from the menu and answers "files-changed" while open', async () => {
    const bridge = installBridge({ ...repoAnswers(), switch_branch: false });
    const s = new PageState();
    const { container } = render(App, { state: s });
    await fireEvent.click(screen.getByText('Open Local Repo'));
    await waitFor(() => expect(s.unlistenFilesChanged).not.toBeNull());

    await fireEvent.click(container.querySelector('.branch-btn')!);
    await fireEvent.click(container.querySelector('.branch-dropdown .dropdown-item')!);
    await waitFor(() => expect(screen.getByText('Switched to main')).toBeInTheDocument());

    bridge.answers.get_repo_status = repoStatus({ ahead: 2 });
    bridge.emit('files-changed');
    await waitFor(() => expect(screen.getByText('Push')).toBeInTheDocument());
    await stopWatching(s);
  });

  it('opens the settings overlay flag from the settings tab', async () => {
    installBridge(repoAnswers());
    const s = openState();
    render(App, { state: s });
    await fireEvent.click(screen.getByTitle('Settings'));
    expect(s.settingsOpen).toBe(true);
  });

  it('applies a theme chosen in the settings, and reloads the deploy targets when they close', async () => {
    const target = { id: 'deploy-1', name: 'Web', host: 'h', user: 'u', remote_path: '/srv', ssh_key_name: 'k', port: 22, auth_type: 'key' };
    const bridge = installBridge({ ...repoAnswers(), detect_ssh_keys: [], set_theme: null, get_theme: 'dark' });
    const s = openState();
    s.selection = new Set(['b.txt']);
    const { container } = render(App, { state: s });
    await fireEvent.click(screen.getByTitle('Settings'));
    await waitFor(() => expect(container.querySelector('.settings-panel')).not.toBeNull());
    await fireEvent.click(screen.getByText('Light'));
    await waitFor(() => expect(document.documentElement.getAttribute('data-theme')).toBe('light'));
    expect(screen.getByText('Light').classList.contains('active')).toBe(true);

    expect(container.querySelector('.commit-panel .deploy-btn')).toBeNull();
    bridge.answers.get_config = { providers: [], recent_repos: [], deploy_targets: [target] };
    await fireEvent.click(container.querySelector('.close-btn')!);
    await waitFor(() => expect(container.querySelector('.commit-panel .deploy-btn')).not.toBeNull());
    expect(container.querySelector('.settings-overlay')).toBeNull();
    expect(s.deployTargets).toEqual([target]);
  });

  it('rebuilds the dashboard when the settings close, so a provider added there shows', async () => {
    const server = { id: 'gitlab-1', name: 'Work', provider_type: 'gitlab', url: 'https://git.example.com', token: 't' };
    const bridge = installBridge({ ...repoAnswers(), get_config: { providers: [], recent_repos: [] }, detect_ssh_keys: [], list_remote_projects: [] });
    const { container } = render(App);
    await waitFor(() => expect(screen.getByText('No Git Servers Connected')).toBeInTheDocument());
    await fireEvent.click(screen.getByText('+ Add Server'));
    await waitFor(() => expect(container.querySelector('.settings-panel')).not.toBeNull());
    bridge.answers.get_config = { providers: [server], recent_repos: [] };
    await fireEvent.click(container.querySelector('.close-btn')!);
    await waitFor(() => expect(container.querySelector('.dashboard .provider-tab')?.textContent).toContain('Work'));
    expect(bridge.argsOf('list_remote_projects')).toEqual({ providerId: 'gitlab-1', search: '' });
  });

  it('opens the settings from the link-remote panel and closes them on the way back to the dashboard', async () => {
    installBridge({ ...repoAnswers(), get_config: { providers: [], recent_repos: [] }, detect_ssh_keys: [] });
    const s = openState();
    s.status = repoStatus({ has_remote: false });
    const { container } = render(App, { state: s });
    await waitFor(() => expect(container.querySelector('.add-server-btn')).not.toBeNull());
    await fireEvent.click(container.querySelector('.add-server-btn')!);
    expect(container.querySelector('.settings-panel')).not.toBeNull();
    await closeToDashboard(s);
    await settle();
    expect(container.querySelector('.settings-panel')).toBeNull();
  });

  it('keeps the sidebar width between its limits while dragging', async () => {
    installBridge(repoAnswers());
    const s = openState();
    s.diff = diff;
    const { container } = render(App, { state: s });
    await fireEvent.mouseDown(container.querySelector('.splitter')!);
    expect(s.dragging).toBe(true);
    for (const [x, width] of [
      [100, 250],
      [400, 400],
      [900, 600],
    ]) {
      await fireEvent.mouseMove(window, { clientX: x });
      expect(s.sidebarWidth).toBe(width);
    }
    await fireEvent.mouseUp(window);
    expect(s.dragging).toBe(false);
    await fireEvent.mouseMove(window, { clientX: 300 });
    expect(s.sidebarWidth).toBe(600);
  });
});

describe('App: the Changes tab banners, history, conflicts and deploy wiring', () => {
  const report = { broken: [{ id: 'f'.repeat(40), short_id: 'ffffffff', message: 'Merge' }], claude_message: 'fix' };
  const targetA = { id: 'a', name: 'A', host: 'a.example.net', user: 'u', remote_path: '/srv' };

  it('stacks the banners above the file list, each under its own condition', async () => {
    installBridge({ ...repoAnswers(), get_config: { providers: [], recent_repos: [] } });
    const s = openState();
    s.brokenMerges = report;
    s.status = repoStatus({ has_remote: false });
    s.hasGitignore = false;
    const { container } = render(App, { state: s });
    const order = () =>
      [...container.querySelector('.changes-tab')!.children].map((c) => c.classList[0]);
    expect(order()).toEqual(['banner', 'link-remote', 'gitignore-banner', 'file-list', 'commit-panel']);
    s.brokenMerges = null;
    s.status = repoStatus();
    s.hasGitignore = true;
    await settle();
    expect(order()).toEqual(['file-list', 'commit-panel']);
  });

  it('a linked remote refreshes, removes the panel and says so', async () => {
    const bridge = installBridge({
      ...repoAnswers(),
      get_config: { providers: [{ id: 'g', name: 'G', provider_type: 'github', url: '', token: 't' }], recent_repos: [] },
      list_remote_projects: [],
      add_remote: null,
    });
    const s = openState();
    s.status = repoStatus({ has_remote: false });
    const { container } = render(App, { state: s });
    await waitFor(() => expect(container.querySelector('.manual-toggle')).not.toBeNull());
    await fireEvent.click(container.querySelector('.manual-toggle')!);
    await fireEvent.input(container.querySelector('.manual-input input')!, { target: { value: 'git@h:u/p.git' } });
    await fireEvent.click(container.querySelector('.manual-input .link-btn')!);
    await waitFor(() => expect(screen.getByText('Remote linked! You can now sync.')).toBeInTheDocument());
    expect(container.querySelector('.link-remote')).toBeNull();
    expect(bridge.names()).toContain('get_repo_status');
  });

  it('shows deploy controls only while targets exist, and deploys a commit from the history', async () => {
    const commit = { id: 'abcd1234', message: 'm', author: 'a', date: 'd', is_local: true };
    const bridge = installBridge({
      ...repoAnswers(),
      get_config: { providers: [], recent_repos: [], deploy_targets: [targetA] },
      get_commit_detail: [{ path: 'x', status: 'modified' }],
      get_repo_deploy_target: null,
      set_repo_deploy_target: null,
      deploy_commit: { success: true, message: 'Deployed 1 file(s)', files_transferred: 1 },
    });
    const s = openState();
    s.commits = [commit];
    s.commitCount = 1;
    s.selection = new Set(['b.txt']);
    const { container } = render(App, { state: s });
    expect(container.querySelector('.commit-panel .deploy-btn')).toBeNull();
    expect(container.querySelector('.file-list .deploy-btn')).toBeNull();
    s.deployTargets = [targetA];
    await settle();
    expect(container.querySelector('.commit-panel .deploy-btn')).not.toBeNull();
    expect(container.querySelector('.file-list .deploy-btn')).not.toBeNull();

    await fireEvent.click(screen.getByText('History'));
    await fireEvent.click(container.querySelector('.commit-item')!);
    await waitFor(() => expect(screen.getByText('Deploy')).toBeInTheDocument());
    await fireEvent.click(screen.getByText('Deploy'));
    await waitFor(() => expect(screen.getByText('Deployed 1 file(s)')).toBeInTheDocument());
    expect(bridge.argsOf('deploy_commit')).toEqual({ targetId: 'a', commitId: 'abcd1234' });
  });

  it('opens the picker over the screen with two targets and deploys on a pick', async () => {
    const targetB = { ...targetA, id: 'b', name: 'B' };
    const bridge = installBridge({
      ...repoAnswers(),
      get_config: { providers: [], recent_repos: [], deploy_targets: [targetA, targetB] },
      get_repo_deploy_target: null,
      set_repo_deploy_target: null,
      deploy_files: { success: false, message: 'Deploy failed: tar exited 2', files_transferred: 0 },
    });
    const s = openState();
    s.deployTargets = [targetA, targetB];
    s.selection = new Set(['b.txt']);
    const { container } = render(App, { state: s });
    await fireEvent.click(container.querySelector('.commit-panel .deploy-btn')!);
    await waitFor(() => expect(container.querySelector('.deploy-picker')).not.toBeNull());
    await fireEvent.click(container.querySelectorAll('.deploy-target-btn')[1]);
    await waitFor(() => expect(screen.getByText('Deploy failed: tar exited 2')).toBeInTheDocument());
    expect(container.querySelector('.deploy-picker')).toBeNull();
    expect(bridge.argsOf('deploy_files')).toEqual({ targetId: 'b', filePaths: ['b.txt'] });
    expect(container.querySelector('.toast')!.classList.contains('error')).toBe(true);
  });

  it('generates a .gitignore from the banner and saves it from the editor', async () => {
    const bridge = installBridge({ ...repoAnswers(), generate_gitignore: '*.log\n', write_gitignore: null });
    const s = openState();
    s.hasGitignore = false;
    const { container } = render(App, { state: s });
    await fireEvent.click(container.querySelector('.gitignore-btn')!);
    await waitFor(() => expect(container.querySelector('.gitignore-editor')).not.toBeNull());
    await fireEvent.input(container.querySelector('.gitignore-editor')!, { target: { value: '*.log\n*.tmp\n' } });
    await fireEvent.click(container.querySelector('.gitignore-save')!);
    await waitFor(() => expect(screen.getByText('.gitignore created')).toBeInTheDocument());
    expect(bridge.argsOf('write_gitignore')).toEqual({ content: '*.log\n*.tmp\n' });
    expect(container.querySelector('.gitignore-banner')).toBeNull();
    expect(container.querySelector('.deploy-overlay')).toBeNull();
  });

  it('resolves a conflict from the Conflicts tab and refreshes', async () => {
    const conflict = { file_path: 'c.txt', local_content: 'l', remote_content: 'r', base_content: 'b', description: 'd', claude_message: 'm' };
    const bridge = installBridge({ ...repoAnswers(), resolve_conflict: null });
    const s = openState();
    s.conflicts = [conflict];
    s.activeTab = 'conflicts';
    const { container } = render(App, { state: s });
    await fireEvent.click(container.querySelector('.resolve-btn')!);
    await waitFor(() => expect(screen.getByText('Resolved: c.txt')).toBeInTheDocument());
    expect(bridge.argsOf('resolve_conflict')).toEqual({ filePath: 'c.txt' });
    expect(s.conflicts).toEqual([]);
  });
});

vi.setConfig({ testTimeout: 5000 });
