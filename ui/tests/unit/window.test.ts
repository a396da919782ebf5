import { describe, expect, it, vi } from 'vitest';
import { tick } from 'svelte';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import App from '../../src/App.svelte';
import { closeToDashboard, fullRefresh } from '../../src/lib/flows/lifecycle';
import { commitSelected, runSync } from '../../src/lib/flows/repoActions';
import { concludeMerge, resolveOne } from '../../src/lib/flows/conflicts';
import { showToast, TOAST_MS } from '../../src/lib/flows/toast';
import { tellsWorkKeptInStash } from '../../src/lib/text';
import { Fail, installBridge, openRepoState, refreshAnswers, repoStatus, settle } from './bridge';
import { PageState } from '../../src/lib/pageState.svelte';
import type { ConflictInfo, SyncResult } from '../../src/lib/types';

const conflict: ConflictInfo = {
  file_path: 'shared.txt',
  local_content: 'ours',
  remote_content: 'theirs',
  base_content: 'base',
  description: "Merge conflict in 'shared.txt'",
  claude_message: 'fix it',
};

function syncAnswer(conflicts: ConflictInfo[], message = 'Sync completed with 1 conflict(s). Please resolve them.'): SyncResult {
  return { success: conflicts.length === 0, message, conflicts, pulled: true, pushed: false, reconciled: null };
}

describe('a merge the sync left open', () => {
  it('is offered for its commit once its last conflict is resolved, and the commit ends it', async () => {
    const bridge = installBridge({
      ...refreshAnswers(),
      sync_repo: syncAnswer([conflict]),
      get_repo_status: repoStatus({ has_conflicts: true, files: [{ path: 'shared.txt', status: 'conflicted', staged: false }] }),
      get_conflicts: [conflict],
      resolve_conflict: null,
      commit_changes: '0123456789abcdef',
    });
    const s = openRepoState();
    const { container } = render(App, { state: s });
    await runSync(s);
    expect(s.activeTab).toBe('conflicts');

    // Kept the local side: the file equals HEAD, so nothing is conflicted nor changed.
    bridge.answers.get_repo_status = repoStatus();
    await resolveOne(s, 'shared.txt');
    await settle();
    expect(container.querySelector('.conflict-view')!.textContent).not.toContain('No conflicts or unresolved files.');
    expect(screen.getByText('All conflicts are resolved, but the merge is not committed yet.')).toBeInTheDocument();
    expect(container.querySelector('.conflict-tab')).not.toBeNull();

    await fireEvent.click(screen.getByText('Commit Merge'));
    await waitFor(() => expect(bridge.names()).toContain('commit_changes'));
    expect(bridge.argsOf('commit_changes')).toEqual({ message: "Merge remote-tracking branch 'origin/main'" });
    await settle();
    expect(s.mergeOpen).toBe(false);
    expect(s.activeTab).toBe('changes');
    expect(container.querySelector('.conflict-tab')).toBeNull();
  });

  it.each([
    ['a sync that answers conflicts', false, async (s: ReturnType<typeof openRepoState>) => runSync(s), true],
    ['a sync without conflicts', true, async (s: ReturnType<typeof openRepoState>) => {
      await runSync(s);
    }, false],
    ['a refresh that finds conflicts', false, async (s: ReturnType<typeof openRepoState>) => fullRefresh(s), true],
    ['a commit of the ticked files', true, async (s: ReturnType<typeof openRepoState>) => commitSelected(s, 'done'), false],
    ['closing the repository', true, async (s: ReturnType<typeof openRepoState>) => closeToDashboard(s), false],
  ])('after %s (open before: %s) is open: %s', async (_name, before, step, after) => {
    const withConflicts = !before && after;
    installBridge({
      ...refreshAnswers(),
      get_repo_status: repoStatus({ has_conflicts: withConflicts }),
      get_conflicts: [conflict],
      sync_repo: syncAnswer(withConflicts ? [conflict] : [], 'Sync complete: pulled and pushed successfully.'),
      check_large_files: [],
      stage_files: null,
      commit_changes: 'abc',
      close_repository: null,
    });
    const s = openRepoState();
    s.mergeOpen = before;
    await step(s);
    expect(s.mergeOpen).toBe(after);
  });

  it('stays open when the commit that would end it fails', async () => {
    installBridge({ ...refreshAnswers(), commit_changes: new Fail('Failed to write tree: conflicts') });
    const s = openRepoState();
    s.mergeOpen = true;
    await concludeMerge(s);
    expect(s.mergeOpen).toBe(true);
    expect(s.committing).toBe(false);
    expect(s.toastMessage).toBe('Failed to write tree: conflicts');
  });
});

describe('work kept in the stash', () => {
  it.each([
    ['Sync complete: pulled and pushed successfully. Your uncommitted changes could not be put back and are kept in the stash ("Vantrel auto-stash").', true],
    ['Failed to switch: x. Your uncommitted changes are kept in the stash ("Vantrel auto-stash").', true],
    ['Switched to main (changes auto-stashed)', false],
    ['Sync complete: pulled and pushed successfully.', false],
  ])('"%s" must stay on screen: %s', (message, kept) => {
    expect(tellsWorkKeptInStash(message)).toBe(kept);
  });

  it('stays on screen past the toast time and beside later toasts, until dismissed', async () => {
    vi.useFakeTimers();
    installBridge(refreshAnswers());
    const s = openRepoState();
    const { container } = render(App, { state: s });
    const kept = 'Push failed: x Your uncommitted changes could not be put back and are kept in the stash.';
    showToast(s, kept, 'error');
    showToast(s, 'Repository opened', 'success');
    await vi.advanceTimersByTimeAsync(TOAST_MS * 3);
    expect(screen.getByRole('alert').textContent).toContain(kept);
    expect(container.querySelector('.toast:not(.notice)')).toBeNull();

    await fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.getByRole('alert')).toBeEmptyDOMElement();
    expect(s.notice).toBeNull();
  });
});

describe('the toast', () => {
  it('speaks from live regions that are there before the first message and stay after it', async () => {
    vi.useFakeTimers();
    installBridge({ get_theme: 'dark' });
    const s = new PageState();
    render(App, { state: s });
    const status = screen.getByRole('status');
    const alert = screen.getByRole('alert');
    expect(status).toBeEmptyDOMElement();
    expect(alert).toBeEmptyDOMElement();

    showToast(s, 'Repository opened', 'success');
    await tick();
    expect(screen.getByRole('status')).toBe(status);
    expect(status).toHaveTextContent('Repository opened');
    showToast(s, 'Push failed: x Your uncommitted changes are kept in the stash.', 'error');
    await tick();
    expect(screen.getByRole('alert')).toBe(alert);
    expect(alert).toHaveTextContent('kept in the stash');

    await vi.advanceTimersByTimeAsync(TOAST_MS);
    expect(screen.getByRole('status')).toBe(status);
    expect(status).toBeEmptyDOMElement();
  });
});

describe('dialogs', () => {
  it('are named, take the focus, keep Tab inside and give the focus back when closed', async () => {
    const GitignoreEditor = (await import('../../src/components/GitignoreEditor.svelte')).default;
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const { unmount } = render(GitignoreEditor, { text: 'node_modules/', oncancel: vi.fn(), onsave: vi.fn() });
    const dialog = screen.getByRole('dialog', { name: 'Generated .gitignore' });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    const editor = screen.getByRole('textbox', { name: 'Generated .gitignore' });
    expect(document.activeElement).toBe(cancel);

    // From the last control Tab goes round to the first, and Shift+Tab back again.
    editor.focus();
    await fireEvent.keyDown(editor, { key: 'Tab' });
    expect(document.activeElement).toBe(cancel);
    await fireEvent.keyDown(cancel, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(editor);
    // Focus that lands behind the dialog is brought back.
    opener.focus();
    expect(dialog.contains(document.activeElement)).toBe(true);

    unmount();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });
});
