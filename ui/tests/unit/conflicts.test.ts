import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import ConflictView from '../../src/components/ConflictView.svelte';
import { reconcileFiles, resolveAll, resolveOne } from '../../src/lib/flows/conflicts';
import { Fail, installBridge, openRepoState, refreshAnswers, repoStatus, settle } from './bridge';
import type { ConflictInfo, ReviewFile } from '../../src/lib/types';

function conflict(path: string): ConflictInfo {
  return {
    file_path: path,
    local_content: `ours of ${path}`,
    remote_content: `theirs of ${path}`,
    base_content: `BASE of ${path}`,
    description: `Merge conflict in '${path}'`,
    claude_message: `fix ${path}`,
  };
}

function review(path: string): ReviewFile {
  return { path, description: `'${path}' differs`, claude_message: `merge ${path}` };
}

function viewProps(over: Record<string, unknown> = {}) {
  return {
    conflicts: [conflict('a.txt')],
    unresolvedFiles: [] as ReviewFile[],
    onresolve: vi.fn(),
    onresolveall: vi.fn(),
    onreconcile: vi.fn(),
    ...over,
  };
}

const flat = (el: Element | null) => el?.textContent!.replace(/\s+/g, ' ').trim() ?? null;

function stubClipboard(write: (text: string) => Promise<void>) {
  const writeText = vi.fn(write);
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  return writeText;
}

describe('ConflictView', () => {
  it.each([
    [1, '1 Merge Conflict', false],
    [2, '2 Merge Conflicts', true],
  ])('%i conflict(s): header "%s", Mark All Resolved offered: %s', async (n, header, all) => {
    const props = viewProps({ conflicts: Array.from({ length: n }, (_, i) => conflict(`f${i}.txt`)) });
    const { container } = render(ConflictView, props);
    expect(flat(container.querySelector('.conflict-header'))).toBe(header + (all ? ' Mark All Resolved' : ''));
    if (all) {
      await fireEvent.click(screen.getByText('Mark All Resolved'));
      expect(props.onresolveall).toHaveBeenCalledOnce();
    }
  });

  it('shows the steps, the card and both sides but never the base version', async () => {
    const props = viewProps();
    const { container } = render(ConflictView, props);
    expect([...container.querySelectorAll('.steps .step')].map(flat)).toEqual([
      '1. Click Copy for Claude below',
      "2. Paste into Claude in VS Code — he'll fix the file",
      '3. Click Mark Resolved to stage the fix',
    ]);
    expect([...container.querySelectorAll('.step strong')].map(flat)).toEqual(['Copy for Claude', 'Mark Resolved']);
    expect([...container.querySelector('.card-file')!.children].map(flat)).toEqual(['!', 'a.txt']);
    expect(screen.getByText("Merge conflict in 'a.txt'")).toBeInTheDocument();
    expect(flat(container.querySelector('summary'))).toBe('View conflict details');
    expect(screen.getByText('Your Changes (Local)')).toBeInTheDocument();
    expect(screen.getByText('ours of a.txt')).toBeInTheDocument();
    expect(screen.getByText('Incoming Changes (Remote)')).toBeInTheDocument();
    expect(screen.getByText('theirs of a.txt')).toBeInTheDocument();
    expect(container.textContent).not.toContain('BASE');
    await fireEvent.click(container.querySelector('.resolve-btn')!);
    expect(props.onresolve).toHaveBeenCalledWith('a.txt');
  });

  it.each([
    [1, '1 File Need Review'],
    [3, '3 Files Need Review'],
  ])('%i file(s) to review: "%s", intro, steps, no resolve button', async (n, header) => {
    const props = viewProps({ conflicts: [], unresolvedFiles: Array.from({ length: n }, (_, i) => review(`r${i}`)) });
    const { container } = render(ConflictView, props);
    expect(flat(container.querySelector('.review-header'))).toBe(`${header} Auto-Resolve Identical`);
    expect([...container.querySelectorAll('.steps .step')].map(flat)).toEqual([
      'These files differ between your local version and the synced version.',
      '1. Click Copy for Claude to get help merging',
      "2. Edit the file with Claude's suggested resolution",
      '3. Click Auto-Resolve Identical to clean up matching files',
    ]);
    expect([...container.querySelector('.card-file')!.children].map(flat)).toEqual(['~', 'r0']);
    expect(container.querySelector('.resolve-btn')).toBeNull();
    await fireEvent.click(container.querySelector('.reconcile-btn')!);
    expect(props.onreconcile).toHaveBeenCalledOnce();
  });

  it('shows the empty text when both lists are empty, and texts never as markup', () => {
    const { container, unmount } = render(ConflictView, viewProps({ conflicts: [] }));
    expect(screen.getByText('No conflicts or unresolved files.')).toBeInTheDocument();
    unmount();
    const hostile = { ...conflict('<img src=x onerror="window.hacked=1">'), local_content: '<script>1</script>' };
    const view = render(ConflictView, viewProps({ conflicts: [hostile] }));
    expect(view.container.querySelector('img, script')).toBeNull();
    expect(container.querySelector('img')).toBeNull();
  });

  it('numbers review cards after the conflicts and marks only the copied card', async () => {
    vi.useFakeTimers();
    const writeText = stubClipboard(async () => {});
    const { container } = render(
      ConflictView,
      viewProps({ conflicts: [conflict('a'), conflict('b'), conflict('c')], unresolvedFiles: [review('r0'), review('r1')] }),
    );
    const copyButtons = () => [...container.querySelectorAll('.copy-btn')];
    await fireEvent.click(copyButtons()[4]);
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText).toHaveBeenCalledWith('merge r1');
    expect(copyButtons().map(flat)).toEqual(['Copy for Claude', 'Copy for Claude', 'Copy for Claude', 'Copy for Claude', 'Copied!']);

    // A second copy a second later: the first timer clears the mark a second after that.
    await vi.advanceTimersByTimeAsync(1000);
    await fireEvent.click(copyButtons()[0]);
    await vi.advanceTimersByTimeAsync(0);
    expect(copyButtons().map(flat)[0]).toBe('Copied!');
    expect(copyButtons().map(flat)[4]).toBe('Copy for Claude');
    await vi.advanceTimersByTimeAsync(1000);
    expect(copyButtons().map(flat)[0]).toBe('Copy for Claude');
  });

  it('falls back to the copy command when the clipboard refuses, and still marks the card', async () => {
    stubClipboard(async () => {
      throw new Error('denied');
    });
    let copied = '';
    const exec = vi.fn(() => {
      copied = document.querySelector('body > textarea')?.getAttribute('readonly') === '' ? (document.querySelector('body > textarea') as HTMLTextAreaElement).value : '';
      return true;
    });
    Object.defineProperty(document, 'execCommand', { value: exec, configurable: true });
    const { container } = render(ConflictView, viewProps());
    await fireEvent.click(container.querySelector('.copy-btn')!);
    await settle();
    expect(exec).toHaveBeenCalledWith('copy');
    expect(copied).toBe('fix a.txt');
    expect(document.querySelector('body > textarea')).toBeNull();
    expect(flat(container.querySelector('.copy-btn'))).toBe('Copied!');
  });
});

function openState() {
  const s = openRepoState('/work/repo', repoStatus({ has_conflicts: true }));
  s.activeTab = 'conflicts';
  return s;
}

describe('conflict flows', () => {
  it('resolves one file, toasts its path and refreshes', async () => {
    const bridge = installBridge({ ...refreshAnswers(), resolve_conflict: null });
    const s = openState();
    await resolveOne(s, 'src/a.txt');
    expect(bridge.argsOf('resolve_conflict')).toEqual({ filePath: 'src/a.txt' });
    expect([s.toastMessage, s.toastKind]).toEqual(['Resolved: src/a.txt', 'success']);
    expect(bridge.names()).toContain('get_repo_status');
  });

  it.each([
    ['File still contains conflict markers. Please resolve the conflicts first.', 'File still contains conflict markers. Please resolve the conflicts first.'],
    ['', 'Failed to resolve conflict'],
  ])('a refused resolve shows "%s" and leaves the conflicts', async (fail, toast) => {
    const bridge = installBridge({ ...refreshAnswers(), resolve_conflict: new Fail(fail) });
    const s = openState();
    s.conflicts = [conflict('a.txt')];
    await resolveOne(s, 'a.txt');
    expect([s.toastMessage, s.toastKind]).toEqual([toast, 'error']);
    expect(s.conflicts).toHaveLength(1);
    expect(bridge.names()).toEqual(['resolve_conflict']);
  });

  it.each([
    [3, 'Resolved 3 conflict(s)', 'success'],
    [0, 'No conflicts could be auto-resolved. Files may still contain conflict markers.', 'info'],
    [new Fail('index locked'), 'index locked', 'error'],
    [new Fail(''), 'Failed to resolve conflicts', 'error'],
  ])('resolve all answering %o toasts "%s"', async (answer, toast, kind) => {
    const bridge = installBridge({ ...refreshAnswers(), resolve_all_conflicts: answer });
    const s = openState();
    await resolveAll(s);
    expect([s.toastMessage, s.toastKind]).toEqual([toast, kind]);
    expect(bridge.names().includes('get_repo_status')).toBe(kind !== 'error');
  });

  it.each([
    ['settles files, none left', 2, [], 'Auto-resolved 2 identical file(s)', 'changes'],
    ['settles some, some left', 1, [review('r')], 'Auto-resolved 1 identical file(s)', 'conflicts'],
    ['settles nothing, nothing left', 0, [], null, 'conflicts'],
  ])('reconcile that %s', async (_name, autoResolved, needsReview, toast, tab) => {
    const bridge = installBridge({
      ...refreshAnswers(),
      reconcile_working_dir: { auto_resolved: autoResolved, needs_review: needsReview },
    });
    const s = openState();
    s.status = repoStatus();
    s.reviewFiles = [review('old1'), review('old2')];
    await reconcileFiles(s);
    expect(s.reviewFiles).toEqual(needsReview);
    expect(s.toastVisible ? s.toastMessage : null).toBe(toast);
    expect(s.activeTab).toBe(tab);
    expect(bridge.names()).toContain('get_repo_status');
  });

  it.each([
    ['Failed to get status: x', 'Failed to get status: x'],
    ['', 'Reconciliation failed'],
  ])('a failed reconcile toasts "%s" and keeps the review list', async (fail, toast) => {
    installBridge({ ...refreshAnswers(), reconcile_working_dir: new Fail(fail) });
    const s = openState();
    s.reviewFiles = [review('r')];
    await reconcileFiles(s);
    expect([s.toastMessage, s.toastKind]).toEqual([toast, 'error']);
    expect(s.reviewFiles).toHaveLength(1);
  });
});
