import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import CommitLog from '../../src/components/CommitLog.svelte';
import { loadMoreCommits, uncommitLatest, viewCommitDiff } from '../../src/lib/flows/history';
import { Fail, installBridge, openRepoState, refreshAnswers, settle } from './bridge';
import type { CommitEntry } from '../../src/lib/types';

function commit(n: number, isLocal = false): CommitEntry {
  return { id: `c${String(n).padStart(7, '0')}`, message: `Message ${n}`, author: 'Ann', date: '2026-12-01 10:00', is_local: isLocal };
}

function commits(count: number, local = 0): CommitEntry[] {
  return Array.from({ length: count }, (_, i) => commit(count - i, i < local));
}

function logProps(over: Record<string, unknown> = {}) {
  return {
    commits: commits(3, 1),
    total: 3,
    hasMore: false,
    onloadmore: vi.fn(),
    onviewdiff: vi.fn(),
    ondeploy: vi.fn(),
    onuncommit: vi.fn(),
    ...over,
  };
}

const texts = (nodes: NodeListOf<Element>) => [...nodes].map((n) => n.textContent!.replace(/\s+/g, ' ').trim());

describe('CommitLog', () => {
  it.each([
    ['first page of 45', 30, 45, true, '30 / 45', 'Load more commits (15 remaining)'],
    ['all 45 loaded', 45, 45, false, '45 / 45', null],
    ['more loaded than counted', 5, 3, false, '3 / 3', null],
    ['empty repository', 0, 0, false, null, null],
  ])('%s: header count and load-more button', async (_name, loaded, total, hasMore, count, button) => {
    const props = logProps({ commits: commits(loaded), total, hasMore });
    const { container } = render(CommitLog, props);
    expect(container.querySelector('.log-header')!.textContent).toContain('Recent Commits');
    expect(container.querySelector('.log-count')?.textContent ?? null).toBe(count);
    expect(container.querySelector('.load-more')?.textContent ?? null).toBe(button);
    expect(container.querySelectorAll('.commit-item')).toHaveLength(loaded);
    if (loaded === 0) expect(screen.getByText('No commits yet')).toBeInTheDocument();
    if (button) {
      await fireEvent.click(container.querySelector('.load-more')!);
      expect(props.onloadmore).toHaveBeenCalledOnce();
    }
  });

  it('hides load-more without its callback', () => {
    const { container } = render(CommitLog, logProps({ commits: commits(2), total: 5, hasMore: true, onloadmore: undefined }));
    expect(container.querySelector('.load-more')).toBeNull();
  });

  it('marks local and synced commits and shows each line as text', () => {
    const hostile = '<img src=x onerror="window.hacked=1">';
    const entries = [{ ...commit(2, true), message: hostile, author: '<b>me</b>' }, commit(1)];
    const { container } = render(CommitLog, logProps({ commits: entries, total: 2 }));
    const badges = container.querySelectorAll('.badge');
    expect(texts(badges)).toEqual(['local', 'synced']);
    expect(badges[0].getAttribute('title')).toBe('Not yet pushed to remote');
    expect(badges[1].getAttribute('title')).toBe('Pushed to remote');
    expect(container.querySelector('.commit-message')!.textContent).toBe(hostile);
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('.commit-author b')).toBeNull();
    expect(container.querySelector('.commit-id')!.textContent).toBe('c0000002');
    expect(container.querySelector('.commit-date')!.textContent).toBe('2026-12-01 10:00');
  });

  it('unfolds a commit into its files with letters by status, and folds it again', async () => {
    const bridge = installBridge({
      get_commit_detail: [
        { path: 'a.txt', status: 'added' },
        { path: 'b.txt', status: 'deleted' },
        { path: 'c.txt', status: 'renamed' },
        { path: 'd.txt', status: 'modified' },
        { path: 'e.txt', status: 'copied' },
      ],
    });
    const props = logProps();
    const { container } = render(CommitLog, props);
    const entry = container.querySelectorAll('.commit-item')[1];
    await fireEvent.click(entry);
    await waitFor(() => expect(screen.getByText('5 files changed')).toBeInTheDocument());
    expect(bridge.argsOf('get_commit_detail')).toEqual({ commitId: 'c0000002' });
    expect(entry.classList.contains('expanded')).toBe(true);
    const letters = [...container.querySelectorAll('.file-status')].map((n) => [n.textContent, n.className.split(' ')[1]]);
    expect(letters).toEqual([
      ['A', 'status-added'],
      ['D', 'status-deleted'],
      ['R', 'status-renamed'],
      ['M', 'status-modified'],
      ['M', 'status-modified'],
    ]);
    const rows = container.querySelectorAll('.detail-file');
    expect(rows[0].classList.contains('clickable')).toBe(true);
    await fireEvent.click(rows[2]);
    expect(props.onviewdiff).toHaveBeenCalledWith('c0000002', 'c.txt');

    await fireEvent.click(entry);
    expect(container.querySelector('.commit-detail')).toBeNull();
    expect(bridge.names().filter((n) => n === 'get_commit_detail')).toHaveLength(1);
  });

  it('shows one file in the singular, loading while it waits, and "No files changed" when the list fails', async () => {
    let answer: (v: unknown) => void = () => {};
    installBridge({ get_commit_detail: () => new Promise((r) => (answer = r)) });
    const { container } = render(CommitLog, logProps());
    await fireEvent.click(container.querySelector('.commit-item')!);
    expect(screen.getByText('Loading files...')).toBeInTheDocument();
    answer([{ path: 'only.txt', status: 'modified' }]);
    await waitFor(() => expect(screen.getByText('1 file changed')).toBeInTheDocument());

    installBridge({ get_commit_detail: new Fail('Commit not found') });
    await fireEvent.click(container.querySelectorAll('.commit-item')[2]);
    await waitFor(() => expect(screen.getByText('No files changed')).toBeInTheDocument());
    expect(container.querySelectorAll('.commit-detail')).toHaveLength(1);
  });

  it('drops a file list that arrives after another commit was unfolded', async () => {
    const pending: Record<string, (v: unknown) => void> = {};
    installBridge({ get_commit_detail: (args: Record<string, unknown>) => new Promise((r) => (pending[args.commitId as string] = r)) });
    const { container } = render(CommitLog, logProps());
    const entries = container.querySelectorAll('.commit-item');
    await fireEvent.click(entries[0]);
    await fireEvent.click(entries[1]);
    pending.c0000002([{ path: 'second.txt', status: 'added' }]);
    await settle();
    pending.c0000003([{ path: 'first.txt', status: 'added' }]);
    await settle();
    expect(screen.getByText('second.txt')).toBeInTheDocument();
    expect(screen.queryByText('first.txt')).toBeNull();
  });

  it.each([
    ['first and local', 0, 1, true],
    ['first but synced', 0, 0, false],
    ['local but not first', 1, 2, false],
  ])('offers Uncommit only on the first local commit: %s', async (_name, index, local, shown) => {
    installBridge({ get_commit_detail: [{ path: 'x', status: 'modified' }] });
    const props = logProps({ commits: commits(3, local) });
    const { container } = render(CommitLog, props);
    await fireEvent.click(container.querySelectorAll('.commit-item')[index]);
    await waitFor(() => expect(screen.getByText('1 file changed')).toBeInTheDocument());
    expect(screen.queryByText('Uncommit') !== null).toBe(shown);
    expect(screen.getByText('Deploy')).toBeInTheDocument();
  });

  it('keeps the entry unfolded after Uncommit or Deploy, and hides both without callbacks', async () => {
    installBridge({ get_commit_detail: [{ path: 'x', status: 'modified' }] });
    const props = logProps();
    const { container, rerender } = render(CommitLog, props);
    await fireEvent.click(container.querySelector('.commit-item')!);
    await waitFor(() => expect(screen.getByText('Uncommit')).toBeInTheDocument());
    await fireEvent.click(screen.getByText('Uncommit'));
    await fireEvent.click(screen.getByText('Deploy'));
    expect(props.onuncommit).toHaveBeenCalledOnce();
    expect(props.ondeploy).toHaveBeenCalledWith('c0000003');
    expect(container.querySelector('.commit-detail')).not.toBeNull();

    await rerender({ ondeploy: undefined, onuncommit: undefined, onviewdiff: undefined });
    expect(screen.queryByText('Uncommit')).toBeNull();
    expect(screen.queryByText('Deploy')).toBeNull();
    expect(container.querySelector('.detail-file')!.classList.contains('clickable')).toBe(false);
  });

  it('keeps a commit unfolded across a refresh that keeps it, and gives the next first commit Uncommit', async () => {
    installBridge({ get_commit_detail: [{ path: 'x', status: 'modified' }] });
    const list = commits(3, 2);
    const { container, rerender } = render(CommitLog, logProps({ commits: list }));
    await fireEvent.click(container.querySelectorAll('.commit-item')[1]);
    await waitFor(() => expect(screen.getByText('1 file changed')).toBeInTheDocument());
    expect(screen.queryByText('Uncommit')).toBeNull();
    // After an uncommit the second commit comes first.
    await rerender({ commits: list.slice(1), total: 2 });
    expect(screen.getByText('1 file changed')).toBeInTheDocument();
    expect(screen.getByText('Uncommit')).toBeInTheDocument();
  });
});

const openState = () => openRepoState();

describe('history flows', () => {
  it('asks for 30 more commits on each press, and refreshes with the larger page', async () => {
    const bridge = installBridge(refreshAnswers());
    const s = openState();
    await loadMoreCommits(s);
    expect(bridge.argsOf('get_commit_log')).toEqual({ count: 60 });
    await loadMoreCommits(s);
    expect(bridge.argsOf('get_commit_log')).toEqual({ count: 90 });
    expect(s.logPageSize).toBe(90);
  });

  it('shows a commit diff, or the error text or fallback', async () => {
    const diff = { file_path: 'a', lines: [], is_binary: true, first_change_line: null };
    const bridge = installBridge({ get_commit_full_diff: diff });
    const s = openState();
    await viewCommitDiff(s, 'abcd1234', 'a');
    expect(bridge.argsOf('get_commit_full_diff')).toEqual({ commitId: 'abcd1234', filePath: 'a' });
    expect(s.diff).toEqual(diff);

    for (const [fail, toast] of [
      ["Commit not found 'x': nope", "Commit not found 'x': nope"],
      ['', 'Failed to load diff'],
    ]) {
      installBridge({ get_commit_full_diff: new Fail(fail) });
      await viewCommitDiff(s, 'x', 'a');
      expect([s.toastMessage, s.toastKind]).toEqual([toast, 'error']);
      expect(s.diff).toEqual(diff);
    }
  });

  it.each([
    ['a short message', 'Fix typo', 'Uncommitted. Message was: "Fix typo"'],
    ['a long message', 'x'.repeat(49) + 'é' + 'tail that goes on', `Uncommitted. Message was: "${'x'.repeat(49)}é"`],
    ['astral characters count once', '😀'.repeat(60), `Uncommitted. Message was: "${'😀'.repeat(50)}"`],
  ])('uncommit with %s toasts its first 50 characters and refreshes', async (_name, message, toast) => {
    const bridge = installBridge({ ...refreshAnswers(), uncommit: message });
    const s = openState();
    await uncommitLatest(s);
    expect([s.toastMessage, s.toastKind]).toEqual([toast, 'success']);
    expect(bridge.names()).toContain('get_commit_log');
  });

  it.each([
    ['No parent commit: root', 'No parent commit: root'],
    ['', 'Failed to uncommit'],
  ])('a failed uncommit toasts "%s" without refreshing', async (fail, toast) => {
    const bridge = installBridge({ ...refreshAnswers(), uncommit: new Fail(fail) });
    const s = openState();
    await uncommitLatest(s);
    expect([s.toastMessage, s.toastKind]).toEqual([toast, 'error']);
    expect(bridge.names()).toEqual(['uncommit']);
  });
});
