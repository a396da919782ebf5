// The window for keyboard users: menus and tabs move by the arrow keys, and the focus stays on
// a control the user can see after every action.
import { describe, expect, it, vi } from 'vitest';
import { tick } from 'svelte';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import App from '../../src/App.svelte';
import Toolbar from '../../src/components/Toolbar.svelte';
import CommitLog from '../../src/components/CommitLog.svelte';
import { keepingFocus } from '../../src/lib/focus';
import { SIDEBAR_MAX, SIDEBAR_MIN } from '../../src/lib/pageState.svelte';
import type { BranchEntry, CommitEntry, ConflictInfo } from '../../src/lib/types';
import { change, installBridge, openRepoState, refreshAnswers, repoStatus, settle } from './bridge';

const branches: BranchEntry[] = [
  { name: 'main', is_current: true, is_remote: false },
  { name: 'dev', is_current: false, is_remote: false },
  { name: 'origin/release', is_current: false, is_remote: true },
];

function toolbar() {
  const props = {
    branch: 'main',
    branches,
    ahead: 0,
    behind: 0,
    syncing: false,
    repoPath: '/work/vantrel',
    onsync: vi.fn(),
    onundo: vi.fn(),
    onbranchchange: vi.fn(),
    oncreatebranch: vi.fn(),
    onopenrepo: vi.fn(),
    oncloserepo: vi.fn(),
  };
  const view = render(Toolbar, props);
  const button = view.container.querySelector('.branch-btn') as HTMLButtonElement;
  return { props, view, button };
}

const focusedText = () => document.activeElement?.textContent?.replace(/\s+/g, ' ').trim();

describe('the branch menu', () => {
  it('opened from the keyboard, takes the focus and moves it with the arrow keys, round from either end', async () => {
    const { button } = toolbar();
    expect(button).toHaveAttribute('aria-haspopup', 'menu');
    expect(button).toHaveAttribute('aria-expanded', 'false');
    button.focus();
    // Enter or Space on a button clicks it with a detail of 0.
    await fireEvent.click(button, { detail: 0 });
    expect(button).toHaveAttribute('aria-expanded', 'true');
    const menu = screen.getByRole('menu', { name: 'Switch Branch' });
    expect(within(menu).getAllByRole('menuitemradio').map((i) => i.getAttribute('aria-checked'))).toEqual(['true', 'false']);
    expect(focusedText()).toBe('main ✓');

    const visited: (string | undefined)[] = [];
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowDown', 'ArrowUp', 'Home', 'End']) {
      await fireEvent.keyDown(document.activeElement!, { key });
      visited.push(focusedText());
    }
    expect(visited).toEqual(['dev', 'release remote', '+ New Branch', 'main ✓', '+ New Branch', 'main ✓', '+ New Branch']);
  });

  it('opened by the mouse, leaves the focus where it was', async () => {
    const { button } = toolbar();
    await fireEvent.click(button, { detail: 1 });
    expect(screen.getByRole('menu')).toBeInTheDocument();
    expect(document.activeElement).toBe(document.body);
  });

  it('closes once the focus goes to a control outside it, and stays open while the window has lost the focus', async () => {
    const { view, button } = toolbar();
    await fireEvent.click(button, { detail: 0 });
    const item = document.activeElement as HTMLElement;
    // The new-branch prompt takes the window's focus: nothing receives it in the page.
    await fireEvent.focusOut(item, { relatedTarget: null });
    expect(screen.queryByRole('menu')).not.toBeNull();
    // Shift+Tab back to the menu's own button.
    await fireEvent.focusOut(item, { relatedTarget: button });
    expect(screen.queryByRole('menu')).not.toBeNull();
    // Tab on to the sync button.
    await fireEvent.focusOut(item, { relatedTarget: view.container.querySelector('.sync-btn') });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(button).toHaveAttribute('aria-expanded', 'false');
  });

  it('gives the focus back to its button on a pick', async () => {
    const { props, button } = toolbar();
    await fireEvent.click(button, { detail: 0 });
    await fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    await fireEvent.click(document.activeElement!);
    expect(props.onbranchchange).toHaveBeenCalledWith('dev');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(button);
  });
});

describe('the tabs', () => {
  it('are tabs of one panel, and the arrow keys select the next one and take the focus there', async () => {
    installBridge(refreshAnswers());
    const s = openRepoState('/work/repo', repoStatus({ has_conflicts: true }));
    render(App, { state: s });
    const tablist = screen.getByRole('tablist');
    const names = () => within(tablist).getAllByRole('tab').map((t) => [t.textContent!.replace(/\s+/g, ' ').trim(), t.getAttribute('aria-selected'), t.tabIndex]);
    expect(names()).toEqual([['Changes', 'true', 0], ['History', 'false', -1], ['Conflicts 0', 'false', -1]]);
    expect(screen.getByRole('tabpanel', { name: 'Changes' })).toBeInTheDocument();
    expect(within(tablist).queryByRole('button', { name: 'Settings' })).toBeNull();

    const steps: [string, string][] = [
      ['ArrowRight', 'history'],
      ['ArrowRight', 'conflicts'],
      ['ArrowRight', 'changes'],
      ['ArrowLeft', 'conflicts'],
      ['Home', 'changes'],
      ['End', 'conflicts'],
    ];
    for (const [key, tab] of steps) {
      await fireEvent.keyDown(document.activeElement === document.body ? screen.getByRole('tab', { selected: true }) : document.activeElement!, { key });
      await tick();
      expect([key, s.activeTab]).toEqual([key, tab]);
      expect(document.activeElement).toBe(screen.getByRole('tab', { selected: true }));
    }
    expect(names().map(([, , index]) => index)).toEqual([-1, -1, 0]);
    expect(screen.getByRole('tabpanel', { name: /Conflicts/ })).toBeInTheDocument();
  });

  it('leaves the first tab in reach of Tab while the view shown has lost its tab', async () => {
    installBridge(refreshAnswers());
    const s = openRepoState();
    s.activeTab = 'conflicts';
    render(App, { state: s });
    const tabs = screen.getAllByRole('tab');
    expect(tabs.map((t) => [t.textContent!.trim(), t.tabIndex, t.getAttribute('aria-selected')])).toEqual([
      ['Changes', 0, 'false'],
      ['History', -1, 'false'],
    ]);
    expect(screen.getByRole('tabpanel', { name: 'Conflicts' })).toBeInTheDocument();
  });
});

describe('the splitter', () => {
  it.each([
    ['ArrowRight', 350, 360],
    ['ArrowLeft', 350, 340],
    ['ArrowRight', SIDEBAR_MAX - 4, SIDEBAR_MAX],
    ['ArrowLeft', SIDEBAR_MIN + 4, SIDEBAR_MIN],
    ['Home', 420, SIDEBAR_MIN],
    ['End', 420, SIDEBAR_MAX],
    ['Enter', 420, 420],
  ])('%s from %i px gives %i px', async (key, from, to) => {
    installBridge(refreshAnswers());
    const s = openRepoState();
    s.sidebarWidth = from;
    s.diff = { file_path: 'a.txt', lines: [], is_binary: false, first_change_line: null };
    render(App, { state: s });
    const splitter = screen.getByRole('separator', { name: 'Resize sidebar' });
    expect(splitter.tabIndex).toBe(0);
    await fireEvent.keyDown(splitter, { key });
    expect(s.sidebarWidth).toBe(to);
    expect(splitter).toHaveAttribute('aria-valuenow', String(to));
  });
});

describe('the diff', () => {
  it('is a named region the keyboard reaches, and closing it gives the focus back to what opened it', async () => {
    installBridge({
      ...refreshAnswers(),
      get_working_full_diff: { file_path: 'b.txt', lines: [], is_binary: false, first_change_line: null },
    });
    const s = openRepoState('/work/repo', repoStatus({ files: [change('b.txt')] }));
    const { container } = render(App, { state: s });
    const opener = container.querySelector('.file-name') as HTMLButtonElement;
    opener.focus();
    await fireEvent.click(opener);
    const body = await screen.findByRole('region', { name: 'Diff of b.txt' });
    expect(body.tabIndex).toBe(0);

    screen.getByRole('button', { name: 'Close diff' }).focus();
    await fireEvent.click(screen.getByRole('button', { name: 'Close diff' }));
    await settle();
    expect(screen.queryByRole('region', { name: 'Diff of b.txt' })).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe("a commit's changed files", () => {
  it('are buttons in the tab order that open the diff', async () => {
    installBridge({ get_commit_detail: [{ path: 'src/a.ts', status: 'modified' }] });
    const commits: CommitEntry[] = [{ id: 'c0000001', message: 'm', author: 'a', date: 'd', is_local: false }];
    const onviewdiff = vi.fn();
    const { container } = render(CommitLog, { commits, total: 1, onviewdiff });
    const entry = container.querySelector('.commit-item')!;
    expect(entry).toHaveAttribute('aria-expanded', 'false');
    await fireEvent.click(entry);
    expect(entry).toHaveAttribute('aria-expanded', 'true');
    const file = await screen.findByRole('button', { name: 'M src/a.ts' });
    expect(file.tabIndex).toBe(0);
    await fireEvent.click(file);
    expect(onviewdiff).toHaveBeenCalledWith('c0000001', 'src/a.ts');
  });
});

// A plain page of buttons for the focus rule on its own.
function buttons(...names: string[]): HTMLButtonElement[] {
  return names.map((name) => {
    const b = document.createElement('button');
    b.textContent = name;
    b.className = name.split(' ')[0];
    document.body.append(b);
    return b;
  });
}

describe('the focus after an action', () => {
  it.each([
    ['the control pressed goes', 'next', (pressed: HTMLElement) => pressed.remove()],
    ['the control pressed is disabled for good', 'next', (pressed: HTMLElement) => ((pressed as HTMLButtonElement).disabled = true)],
    ['the control pressed is disabled while the action runs', 'pressed', (pressed: HTMLElement) => {
      (pressed as HTMLButtonElement).disabled = true;
      pressed.blur();
      return Promise.resolve().then(() => ((pressed as HTMLButtonElement).disabled = false));
    }],
    ['the user moved on meanwhile', 'other', () => (document.querySelector('.other') as HTMLElement).focus()],
    ['the control pressed is drawn afresh', 'pressed', (pressed: HTMLElement) => {
      pressed.replaceWith(buttons('pressed')[0]);
    }],
    ['the fallbacks are all gone but the page has a tab', 'Changes', (pressed: HTMLElement) => {
      pressed.remove();
      document.querySelector('.next')!.remove();
    }],
  ])('when %s, goes to "%s"', async (_name, expected, action) => {
    const [pressed] = buttons('pressed', 'next', 'other');
    const tab = buttons('Changes')[0];
    tab.setAttribute('role', 'tab');
    tab.setAttribute('aria-selected', 'true');
    pressed.focus();
    await keepingFocus(() => action(pressed), '.missing', '.next');
    expect(document.activeElement?.textContent).toBe(expected);
    document.body.replaceChildren();
  });

  it('moves none when the action was started without a focused control', async () => {
    const [pressed] = buttons('pressed', 'next');
    await keepingFocus(() => pressed.remove(), '.next');
    expect(document.activeElement).toBe(document.body);
    document.body.replaceChildren();
  });

  it('moves at once when the control pressed goes, before the action ends', async () => {
    const [pressed, next] = buttons('pressed', 'next');
    pressed.focus();
    let release: () => void = () => {};
    const done = keepingFocus(() => {
      pressed.remove();
      return new Promise<void>((r) => (release = r));
    }, '.next');
    await waitFor(() => expect(document.activeElement).toBe(next));
    release();
    await done;
    document.body.replaceChildren();
  });
});

const conflict: ConflictInfo = {
  file_path: 'shared.txt',
  local_content: 'ours',
  remote_content: 'theirs',
  base_content: 'base',
  description: "Merge conflict in 'shared.txt'",
  claude_message: 'fix it',
};

describe('the focus after the root actions', () => {
  it.each([
    [
      'uncommit: on the newest commit left',
      'history',
      { uncommit: 'old message', get_commit_log: [{ id: 'c0000001', message: 'first', author: 'a', date: 'd', is_local: false }], get_commit_count: 1 },
      async (container: HTMLElement) => {
        await fireEvent.click(container.querySelector('.commit-item')!);
        return screen.findByRole('button', { name: 'Uncommit' });
      },
      (container: HTMLElement) => container.querySelector('.commit-item'),
    ],
    [
      "the last conflict's Mark Resolved: on the merge's commit",
      'conflicts',
      { resolve_conflict: null },
      async () => screen.getByRole('button', { name: 'Mark Resolved' }),
      () => screen.getByRole('button', { name: 'Commit Merge' }),
    ],
    [
      'undo: on the sync button once nothing is left to undo',
      'changes',
      { undo_last_action: 'Undid the last commit' },
      async () => screen.getByRole('button', { name: /Undo/ }),
      (container: HTMLElement) => container.querySelector('.sync-btn'),
    ],
  ])('%s', async (_name, tab, answers, pressedOf, expectedOf) => {
    installBridge({ ...refreshAnswers(), get_commit_detail: [{ path: 'a.txt', status: 'modified' }], ...answers });
    const s = openRepoState('/work/repo', repoStatus({ ahead: 1 }));
    s.activeTab = tab as 'changes';
    s.commits = [
      { id: 'c0000002', message: 'second', author: 'a', date: 'd', is_local: true },
      { id: 'c0000001', message: 'first', author: 'a', date: 'd', is_local: false },
    ];
    s.commitCount = 2;
    s.conflicts = [conflict];
    s.mergeOpen = true;
    const { container } = render(App, { state: s });
    const pressed = await pressedOf(container);
    pressed.focus();
    await fireEvent.click(pressed);
    await waitFor(() => expect(document.activeElement).toBe(expectedOf(container)));
  });
});
