import { describe, expect, it } from 'vitest';
import {
  ageText,
  branchMenuLists,
  displayName,
  largeFilesQuestion,
  plural,
  repoName,
  sizeText,
  splitFilePath,
  statusBadge,
  syncBadge,
  syncLabel,
} from '../../src/lib/text';

describe('names of repository paths', () => {
  it.each([
    ['/home/u/projects/app', 'app', 'app'],
    ['/home/u/projects/app/', 'app', 'app'],
    ['C:\\Users\\u\\app\\', 'app', 'app'],
    ['C:\\', 'C:', 'C:'],
    ['repo', 'repo', 'repo'],
    ['/', '/', 'Repository'],
    ['//', '//', 'Repository'],
    ['', '', 'Repository'],
  ])('%s: dashboard %s, toolbar %s', (path, dashboard, toolbar) => {
    expect(displayName(path)).toBe(dashboard);
    expect(repoName(path)).toBe(toolbar);
  });

  it('names no repository in the toolbar while none is open', () => {
    expect(repoName(null)).toBe('No Repository');
  });
});

describe('ageText', () => {
  const now = Date.parse('2026-12-17T12:00:00Z');
  const daysAgo = (d: number) => new Date(now - d * 86_400_000).toISOString();
  it.each([
    [daysAgo(0.5), 'today'],
    [daysAgo(1), 'yesterday'],
    [daysAgo(1.9), 'yesterday'],
    [daysAgo(2), '2d ago'],
    [daysAgo(29), '29d ago'],
    [daysAgo(30), '1mo ago'],
    [daysAgo(45), '1mo ago'],
    [daysAgo(364), '12mo ago'],
    [daysAgo(365), '1y ago'],
    [daysAgo(400), '1y ago'],
    [daysAgo(800), '2y ago'],
    ['', ''],
    ['not a time', ''],
  ])('%s reads "%s"', (time, text) => {
    expect(ageText(time, now)).toBe(text);
  });
});

describe('file rows', () => {
  it.each([
    ['src/lib/app.ts', 'src/lib/', 'app.ts'],
    ['src\\win\\file.c', 'src/win/', 'file.c'],
    ['README.md', '', 'README.md'],
    ['/rooted', '', 'rooted'],
    ['dir/', 'dir/', ''],
  ])('%s splits into %s + %s', (path, folder, name) => {
    expect(splitFilePath(path)).toEqual({ folder, name });
  });

  it.each([
    ['modified', 'M', 'var(--yellow)'],
    ['added', 'A', 'var(--green)'],
    ['deleted', 'D', 'var(--red)'],
    ['untracked', 'U', 'var(--green)'],
    ['renamed', 'R', 'var(--accent)'],
    ['conflicted', '!', 'var(--orange)'],
    ['typechange', '?', 'var(--text-secondary)'],
    ['toString', '?', 'var(--text-secondary)'],
  ])('status %s shows %s in %s', (status, letter, colour) => {
    expect(statusBadge(status)).toEqual({ letter, colour });
  });

  it.each([
    [0, '0 changed files'],
    [1, '1 changed file'],
    [2, '2 changed files'],
  ])('counts %i as "%s"', (n, text) => {
    expect(plural(n, 'changed file')).toBe(text);
  });
});

describe('large files', () => {
  it.each([
    [52_428_800, '50.0 MB'],
    [1_048_576, '1.0 MB'],
    [1_048_575, '1024 KB'],
    [1_536, '2 KB'],
    [1_073_741_824, '1.0 GB'],
    [1_610_612_736, '1.5 GB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it('lists ten files and counts the rest', () => {
    const files = Array.from({ length: 12 }, (_, i) => ({ path: `big${i}.bin`, size_bytes: 60 * 1_048_576 }));
    const lines = largeFilesQuestion(files).split('\n');
    expect(lines[0]).toBe("You're about to commit 12 large file(s):");
    expect(lines[1]).toBe('');
    expect(lines.slice(2, 12)).toEqual(files.slice(0, 10).map((f) => `• ${f.path}  (60.0 MB)`));
    expect(lines.slice(12)).toEqual([
      '…and 2 more',
      '',
      'Large files bloat the repository permanently and can make syncs fail. Consider adding them to .gitignore or using Git LFS.',
      '',
      'Commit anyway?',
    ]);
  });

  it('has no "more" line for ten files or fewer', () => {
    const text = largeFilesQuestion([{ path: 'a.iso', size_bytes: 52_428_800 }]);
    expect(text).toBe(
      "You're about to commit 1 large file(s):\n\n• a.iso  (50.0 MB)\n\n" +
        'Large files bloat the repository permanently and can make syncs fail. Consider adding them to .gitignore or using Git LFS.\n\nCommit anyway?',
    );
  });
});

describe('sync button', () => {
  it.each([
    [false, 3, 0, 'Push', '3↑'],
    [false, 0, 2, 'Pull', '2↓'],
    [false, 1, 4, 'Sync', '1↑ 4↓'],
    [false, 0, 0, 'Sync', ''],
    [true, 3, 0, 'Syncing...', '3↑'],
  ])('syncing=%s ahead=%i behind=%i reads %s with badge "%s"', (syncing, ahead, behind, label, badge) => {
    expect(syncLabel(syncing, ahead, behind)).toBe(label);
    expect(syncBadge(ahead, behind)).toBe(badge);
  });
});

describe('branch menu lists', () => {
  it('offers origin branches without a local copy, never HEAD or other remotes', () => {
    const lists = branchMenuLists([
      { name: 'main', is_current: true, is_remote: false },
      { name: 'feature', is_current: false, is_remote: false },
      { name: 'origin/main', is_current: false, is_remote: true },
      { name: 'origin/HEAD', is_current: false, is_remote: true },
      { name: 'origin/release', is_current: false, is_remote: true },
      { name: 'upstream/other', is_current: false, is_remote: true },
      { name: 'origin/feature', is_current: false, is_remote: true },
      { name: 'origin/fix/a', is_current: false, is_remote: true },
    ]);
    expect(lists.local.map((b) => b.name)).toEqual(['main', 'feature']);
    expect(lists.serverOnly).toEqual(['release', 'fix/a']);
  });
});
