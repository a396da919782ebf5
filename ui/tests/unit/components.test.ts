import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import FileList from '../../src/components/FileList.svelte';
import CommitPanel from '../../src/components/CommitPanel.svelte';
import Toolbar from '../../src/components/Toolbar.svelte';
import DiffView from '../../src/components/DiffView.svelte';
import Toast from '../../src/components/Toast.svelte';
import type { BranchEntry, FileDiff } from '../../src/lib/types';
import { change } from './bridge';

const hostile = '<img src=x onerror="window.hacked=1">.txt';

function fileListProps(over: Record<string, unknown> = {}) {
  return {
    files: [change('src/app.ts', 'modified', true), change('src/app.ts'), change('new.txt', 'untracked')],
    selectedFiles: new Set<string>(),
    ontogglefile: vi.fn(),
    onselectall: vi.fn(),
    ondeselectall: vi.fn(),
    onviewdiff: vi.fn(),
    ondiscard: vi.fn(),
    ...over,
  };
}

describe('FileList', () => {
  it('shows a path with staged and unstaged changes in both sections, ticked as one', async () => {
    const props = fileListProps({ selectedFiles: new Set(['src/app.ts']) });
    const { container } = render(FileList, props);
    expect(screen.getByText('3 changed files')).toBeInTheDocument();
    expect(screen.getByText('Staged Changes (1)')).toBeInTheDocument();
    expect(screen.getByText('Changes (2)')).toBeInTheDocument();
    const rows = container.querySelectorAll('.file-row');
    const ticks = [...rows].map((r) => (r.querySelector('input') as HTMLInputElement).checked);
    expect(ticks).toEqual([true, true, false]);
    await fireEvent.click(rows[1].querySelector('input')!);
    expect(props.ontogglefile).toHaveBeenCalledWith('src/app.ts');
  });

  it('opens the diff of the row with its side', async () => {
    const props = fileListProps();
    const { container } = render(FileList, props);
    const names = container.querySelectorAll('.file-name');
    await fireEvent.click(names[0]);
    await fireEvent.click(names[1]);
    expect(props.onviewdiff.mock.calls).toEqual([
      ['src/app.ts', true],
      ['src/app.ts', false],
    ]);
    expect(names[0].querySelector('.folder')!.textContent).toBe('src/');
    expect(names[0].querySelector('.name')!.textContent).toBe('app.ts');
    expect(names[0].getAttribute('title')).toBe('View diff');
  });

  it('select-all toggles between selecting and clearing', async () => {
    const props = fileListProps();
    const { container, rerender } = render(FileList, props);
    const box = () => container.querySelector('.select-all input') as HTMLInputElement;
    await fireEvent.click(box());
    expect(props.onselectall).toHaveBeenCalledOnce();
    await rerender({ selectedFiles: new Set(['src/app.ts', 'new.txt']) });
    expect(box().checked).toBe(true);
    await fireEvent.click(box());
    expect(props.ondeselectall).toHaveBeenCalledOnce();
  });

  it('shows the empty state with a disabled select-all box', () => {
    const { container } = render(FileList, fileListProps({ files: [] }));
    expect(screen.getByText('0 changed files')).toBeInTheDocument();
    expect(screen.getByText('No changes')).toBeInTheDocument();
    expect(screen.getByText('Your working directory is clean')).toBeInTheDocument();
    expect((container.querySelector('.select-all input') as HTMLInputElement).disabled).toBe(true);
    expect(screen.queryByText(/Staged Changes/)).toBeNull();
  });

  it('discards the selection or one row, and hides what has no callback', async () => {
    const props = fileListProps({ selectedFiles: new Set(['new.txt', 'src/app.ts']) });
    const { container, rerender } = render(FileList, props);
    await fireEvent.click(screen.getByText('Discard 2'));
    expect(props.ondiscard).toHaveBeenLastCalledWith(['new.txt', 'src/app.ts']);
    await fireEvent.click(container.querySelectorAll('.row-discard')[2]);
    expect(props.ondiscard).toHaveBeenLastCalledWith(['new.txt']);
    expect(screen.queryByText(/Deploy/)).toBeNull();

    await rerender({ ondiscard: undefined });
    expect(screen.queryByText('Discard 2')).toBeNull();
    expect(container.querySelector('.row-discard')).toBeNull();
  });

  it('shows "Discard" only while something is ticked, and "Deploy" when handed a deploy callback', async () => {
    const ondeploy = vi.fn();
    const { rerender } = render(FileList, fileListProps({ ondeploy }));
    expect(screen.queryByText(/^Discard/)).toBeNull();
    expect(screen.queryByText(/^Deploy/)).toBeNull();
    await rerender({ selectedFiles: new Set(['new.txt']) });
    await fireEvent.click(screen.getByText('Deploy 1'));
    expect(ondeploy).toHaveBeenCalledWith(['new.txt']);
  });

  it('colours an unknown status "?" and renders a hostile path as text', () => {
    const { container } = render(FileList, fileListProps({ files: [change(hostile, 'typechange')] }));
    const badge = container.querySelector('.status-badge') as HTMLElement;
    expect(badge.textContent).toBe('?');
    expect(badge.style.color).toBe('var(--text-secondary)');
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('.name')!.textContent).toBe(hostile);
  });
});

describe('CommitPanel', () => {
  function panel(over: Record<string, unknown> = {}) {
    const props = { selectedCount: 2, committing: false, disabled: false, oncommit: vi.fn(), ...over };
    const view = render(CommitPanel, props);
    const box = screen.getByPlaceholderText('Commit message') as HTMLTextAreaElement;
    return { props, view, box };
  }

  it.each([
    [0, false, 'No files selected', 'Commit'],
    [1, false, '1 file selected', 'Commit (1)'],
    [3, false, '3 files selected', 'Commit (3)'],
    [3, true, '3 files selected', 'Committing... (3)'],
  ])('with %i selected and committing=%s reads "%s" / "%s"', (selectedCount, committing, info, label) => {
    const { view } = panel({ selectedCount, committing });
    expect(screen.getByText(info)).toBeInTheDocument();
    expect(view.container.querySelector('.commit-btn')!.textContent).toBe(label);
    expect(screen.getByText('Ctrl+Enter to commit')).toBeInTheDocument();
  });

  it.each([
    ['a message and a selection', { selectedCount: 1 }, 'Fix', false],
    ['only spaces', { selectedCount: 1 }, '   ', true],
    ['no selection', { selectedCount: 0 }, 'Fix', true],
    ['a commit running', { selectedCount: 1, committing: true }, 'Fix', true],
    ['no files', { selectedCount: 1, disabled: true }, 'Fix', true],
  ])('the button with %s is disabled=%s', async (_name, over, text, disabled) => {
    const { view, box } = panel(over);
    await fireEvent.input(box, { target: { value: text } });
    expect((view.container.querySelector('.commit-btn') as HTMLButtonElement).disabled).toBe(disabled);
  });

  it('commits the trimmed message and empties the box at once', async () => {
    const { props, view, box } = panel();
    await fireEvent.input(box, { target: { value: '  Fix the bug \n' } });
    await fireEvent.click(view.container.querySelector('.commit-btn')!);
    expect(props.oncommit).toHaveBeenCalledWith('Fix the bug');
    expect(box.value).toBe('');
  });

  it.each([
    ['Ctrl', { ctrlKey: true }, 1],
    ['Meta', { metaKey: true }, 1],
    ['no modifier', {}, 0],
  ])('Enter with %s commits even with nothing ticked', async (_name, mods, calls) => {
    const { props, box } = panel({ selectedCount: 0 });
    await fireEvent.input(box, { target: { value: 'All of it' } });
    await fireEvent.keyDown(box, { key: 'Enter', ...mods });
    expect(props.oncommit).toHaveBeenCalledTimes(calls);
    expect(box.value).toBe(calls ? '' : 'All of it');
  });

  it('starts no second commit from the keyboard while one runs', async () => {
    const { props, box } = panel({ committing: true });
    await fireEvent.input(box, { target: { value: 'Again' } });
    await fireEvent.keyDown(box, { key: 'Enter', ctrlKey: true });
    expect(props.oncommit).not.toHaveBeenCalled();
  });

  it('offers deploy only when handed the callback', async () => {
    const ondeploy = vi.fn();
    panel({ selectedCount: 0, ondeploy });
    const deploy = screen.getByTitle('Deploy selected files to server') as HTMLButtonElement;
    expect(deploy.textContent).toBe('Deploy');
    expect(deploy.disabled).toBe(true);
  });
});

describe('Toolbar', () => {
  const branches: BranchEntry[] = [
    { name: 'main', is_current: true, is_remote: false },
    { name: 'dev', is_current: false, is_remote: false },
    { name: 'origin/HEAD', is_current: false, is_remote: true },
    { name: 'origin/main', is_current: false, is_remote: true },
    { name: 'origin/release', is_current: false, is_remote: true },
  ];

  function toolbar(over: Record<string, unknown> = {}) {
    const props = {
      branch: 'main',
      branches,
      ahead: 0,
      behind: 0,
      syncing: false,
      repoPath: 'C:\\work\\vantrel\\',
      onsync: vi.fn(),
      onundo: vi.fn(),
      onbranchchange: vi.fn(),
      oncreatebranch: vi.fn(),
      onopenrepo: vi.fn(),
      oncloserepo: vi.fn(),
      ...over,
    };
    return { props, view: render(Toolbar, props) };
  }

  it.each([
    [3, 0, false, 'Push', '3↑', true],
    [0, 2, false, 'Pull', '2↓', true],
    [1, 2, false, 'Sync', '1↑ 2↓', true],
    [0, 0, false, 'Sync', null, false],
    [1, 0, true, 'Syncing...', '1↑', true],
  ])('ahead %i behind %i syncing=%s: %s %s', (ahead, behind, syncing, label, badge, needed) => {
    const { view } = toolbar({ ahead, behind, syncing });
    const sync = view.container.querySelector('.sync-btn') as HTMLButtonElement;
    expect(sync.querySelector('.sync-label')!.textContent).toBe(label);
    expect(sync.querySelector('.sync-badge')?.textContent ?? null).toBe(badge);
    expect(sync.classList.contains('sync-needed')).toBe(needed);
    expect(sync.disabled).toBe(syncing);
    expect(sync.querySelector('svg')!.classList.contains('spinning')).toBe(syncing);
  });

  it.each([
    [0, true, 'Nothing to undo (all commits synced)'],
    [2, false, 'Undo last commit'],
  ])('undo with %i ahead is disabled=%s, titled "%s"', (ahead, disabled, title) => {
    const { view } = toolbar({ ahead });
    const undo = view.container.querySelector('.undo-btn') as HTMLButtonElement;
    expect(undo.disabled).toBe(disabled);
    expect(undo.title).toBe(title);
  });

  it('names the folder and falls back to "main" for an empty branch', () => {
    toolbar({ branch: '' });
    expect(screen.getByText('vantrel')).toBeInTheDocument();
    expect(screen.getByText('main')).toBeInTheDocument();
  });

  it('lists local and server-only branches and picks them by local name', async () => {
    const { props, view } = toolbar();
    const branchBtn = view.container.querySelector('.branch-btn')!;
    await fireEvent.click(branchBtn);
    const menu = view.container.querySelector('.branch-dropdown') as HTMLElement;
    const items = [...menu.querySelectorAll('.dropdown-item')].map((i) => i.textContent!.replace(/\s+/g, ' ').trim());
    expect(items).toEqual(['main ✓', 'dev', 'release remote', '+ New Branch']);
    expect(within(menu).getByText('Switch Branch')).toBeInTheDocument();
    expect(within(menu).getByText('From Server')).toBeInTheDocument();

    await fireEvent.click(within(menu).getByText('release'));
    expect(props.onbranchchange).toHaveBeenLastCalledWith('release');
    expect(view.container.querySelector('.branch-dropdown')).toBeNull();

    await fireEvent.click(branchBtn);
    await fireEvent.click(within(view.container.querySelector('.branch-dropdown') as HTMLElement).getByText('main'));
    expect(props.onbranchchange).toHaveBeenLastCalledWith('main');
  });

  it('keeps the menu open for a new branch and closes it from the click-away layer', async () => {
    const { props, view } = toolbar();
    await fireEvent.click(view.container.querySelector('.branch-btn')!);
    await fireEvent.click(screen.getByText('+ New Branch'));
    expect(props.oncreatebranch).toHaveBeenCalledOnce();
    expect(view.container.querySelector('.branch-dropdown')).not.toBeNull();
    await fireEvent.click(view.container.querySelector('.dropdown-overlay')!);
    expect(view.container.querySelector('.branch-dropdown')).toBeNull();
  });

  it('has no "From Server" part when every origin branch is local', async () => {
    const { view } = toolbar({ branches: branches.slice(0, 4) });
    await fireEvent.click(view.container.querySelector('.branch-btn')!);
    expect(screen.queryByText('From Server')).toBeNull();
  });
});

describe('DiffView', () => {
  const diff: FileDiff = {
    file_path: hostile,
    lines: [
      { line_num: 1, content: 'keep', change_type: 'normal' },
      { line_num: null, content: '\told  two', change_type: 'removed' },
      { line_num: 2, content: '<b>new</b>', change_type: 'added' },
    ],
    is_binary: false,
    first_change_line: 1,
  };

  it('shows every row with its number, mark and class, and marks the first change only', () => {
    const { container } = render(DiffView, { diff, onclose: vi.fn() });
    const rows = [...container.querySelectorAll('tr')];
    expect(rows.map((r) => r.className.replace(/\s*svelte-\S+/g, ''))).toEqual([
      'diff-line normal',
      'diff-line removed',
      'diff-line added',
    ]);
    expect(rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent))).toEqual([
      ['1', '\u00a0', 'keep'],
      ['', '-', '\told  two'],
      ['2', '+', '<b>new</b>'],
    ]);
    expect(rows.map((r) => r.getAttribute('data-first-change'))).toEqual([null, '', null]);
    expect(container.querySelector('b, img')).toBeNull();
    expect(container.querySelector('.diff-path')!.textContent).toBe(hostile);
  });

  it('centres the first change of each new diff by scrolling its own body only', async () => {
    // A body 200 px high at 100 px from the top, holding the first change 400 px down its
    // content: centred, the body is scrolled by 400 - (200 - 18) / 2 = 309 px.
    const offsets = new WeakMap<Element, number>();
    const bodyOf = (el: Element) => el.closest('.diff-body');
    vi.spyOn(HTMLElement.prototype, 'scrollTop', 'get').mockImplementation(function (this: HTMLElement) {
      return offsets.get(this) ?? 0;
    });
    vi.spyOn(HTMLElement.prototype, 'scrollTop', 'set').mockImplementation(function (this: HTMLElement, v: number) {
      offsets.set(this, v);
    });
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return this.classList.contains('diff-body') ? 200 : 0;
    });
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const body = bodyOf(this);
      const top = this.classList.contains('diff-body') ? 100 : this.hasAttribute('data-first-change') ? 500 - (offsets.get(body!) ?? 0) : 0;
      return { top, height: this.tagName === 'TR' ? 18 : 0, bottom: top, left: 0, right: 0, width: 0, x: 0, y: top } as DOMRect;
    });
    const scroll = vi.mocked(Element.prototype.scrollIntoView);
    scroll.mockClear();
    const { container, rerender } = render(DiffView, { diff, onclose: vi.fn() });
    const body = container.querySelector('.diff-body')!;
    await vi.waitFor(() => expect(offsets.get(body)).toBe(309));

    await rerender({ diff: { ...diff, first_change_line: null } });
    offsets.set(body, 5);
    await new Promise((r) => setTimeout(r, 10));
    expect(offsets.get(body)).toBe(5);
    // Nothing around the diff was asked to scroll.
    expect(scroll).not.toHaveBeenCalled();
  });

  it.each([
    [{ ...diff, is_binary: true }, 'Binary file — diff not available'],
    [{ ...diff, lines: [], first_change_line: null }, 'No changes'],
  ])('shows a notice without a table', (shown, notice) => {
    const { container } = render(DiffView, { diff: shown, onclose: vi.fn() });
    expect(screen.getByText(notice)).toBeInTheDocument();
    expect(container.querySelector('table')).toBeNull();
  });

  it('closes with ✕', async () => {
    const onclose = vi.fn();
    render(DiffView, { diff, onclose });
    await fireEvent.click(screen.getByText('✕'));
    expect(onclose).toHaveBeenCalledOnce();
  });
});

describe('Toast', () => {
  it.each([
    ['success', '✓'],
    ['error', '✗'],
    ['info', 'ℹ'],
  ])('a %s toast shows %s and its message as text', (type, icon) => {
    const { container } = render(Toast, { message: hostile, type, visible: true });
    const toast = container.querySelector('.toast')!;
    expect(toast.classList.contains(type)).toBe(true);
    expect(toast.querySelector('.icon')!.textContent).toBe(icon);
    expect(toast.querySelector('.message')!.textContent).toBe(hostile);
    expect(container.querySelector('img')).toBeNull();
  });

  it('is removed while hidden', () => {
    const { container } = render(Toast, { message: 'x', type: 'info', visible: false });
    expect(container.querySelector('.toast')).toBeNull();
  });
});
