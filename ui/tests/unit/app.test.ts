import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import App from '../../src/App.svelte';
import { PageState } from '../../src/lib/pageState.svelte';
import { stopWatching } from '../../src/lib/flows/lifecycle';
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

vi.setConfig({ testTimeout: 5000 });
