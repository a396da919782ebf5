import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { calls, openPage, openRepository as openToolbar, repoStatus as status, setAnswer, startHarness, type Answers, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const DARK_BG = 'rgb(30, 30, 46)';
const LIGHT_BG = 'rgb(239, 241, 245)';

function background(page: Page): Promise<string> {
  return page.evaluate(() => getComputedStyle(document.body).backgroundColor);
}

function cssVar(page: Page, name: string): Promise<string> {
  return page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
}

const baseConfig = { providers: [], recent_repos: [], pinned_repos: [], deploy_targets: [] };

describe('themes', () => {
  it.each([
    ['light', 'dark', LIGHT_BG],
    ['dark', 'light', DARK_BG],
    ['system', 'light', LIGHT_BG],
    ['system', 'dark', DARK_BG],
    ['sepia', 'light', DARK_BG],
    ['', 'light', DARK_BG],
  ] as const)('stored theme "%s" under a %s system shows %s', async (theme, scheme, bg) => {
    const page = await openPage(h, { get_theme: theme, get_config: baseConfig }, scheme);
    await page.waitForFunction((t) => document.documentElement.getAttribute('data-theme') === t, theme);
    expect(await background(page)).toBe(bg);
    // The modified-file colour exists in both palettes.
    expect(await cssVar(page, '--yellow')).toMatch(/^#[0-9a-f]{6}$/);
    expect(await cssVar(page, '--radius')).toBe('8px');
    await page.context().close();
  });

  it('shows the dark palette until the stored theme is known', async () => {
    const page = await openPage(h, { get_theme: { pending: true }, get_config: baseConfig }, 'light');
    await page.getByText('Open Local Repo').waitFor();
    expect(await page.evaluate(() => document.documentElement.hasAttribute('data-theme'))).toBe(false);
    expect(await background(page)).toBe(DARK_BG);
    await page.context().close();
  });

  it('follows a change of the system scheme under "system" without a reload', async () => {
    const page = await openPage(h, { get_theme: 'system', get_config: baseConfig }, 'dark');
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'system');
    expect(await background(page)).toBe(DARK_BG);
    await page.emulateMedia({ colorScheme: 'light' });
    expect(await background(page)).toBe(LIGHT_BG);
    expect(await cssVar(page, '--yellow')).not.toBe('#f9e2af');
    await page.emulateMedia({ colorScheme: 'dark' });
    expect(await background(page)).toBe(DARK_BG);
    const commands = (await calls(page)).map((c) => c.cmd);
    expect(commands.filter((c) => c === 'get_theme')).toHaveLength(1);
    await page.context().close();
  });
});

const longDiffLines = Array.from({ length: 300 }, (_, i) =>
  i === 200
    ? { line_num: null, content: 'old line', change_type: 'removed' }
    : { line_num: i < 200 ? i + 1 : i, content: `line ${i + 1}\twith  spacing ${'x'.repeat(i === 10 ? 400 : 0)}`, change_type: i === 201 ? 'added' : 'normal' },
);

function repoAnswers(): Answers {
  const files = [
    { path: 'src/app.ts', status: 'modified', staged: false },
    { path: 'docs/<b>readme</b>.md', status: 'added', staged: false },
  ];
  return {
    get_theme: 'dark',
    get_config: { ...baseConfig, recent_repos: ['/home/u/site'] },
    'plugin:dialog|open': '/home/u/site',
    open_repository: status(files),
    has_gitignore: true,
    fetch_remote: null,
    get_repo_status: status(files, { ahead: 1 }),
    get_branches: [
      { name: 'main', is_current: true, is_remote: false },
      { name: 'origin/main', is_current: false, is_remote: true },
      { name: 'origin/release', is_current: false, is_remote: true },
    ],
    get_commit_log: [],
    get_commit_count: 3,
    detect_broken_merges: null,
    get_working_full_diff: { file_path: 'src/app.ts', lines: longDiffLines, is_binary: false, first_change_line: 200 },
    close_repository: null,
  };
}

async function openRepository(page: Page): Promise<void> {
  await openToolbar(page);
  await page.getByText('2 changed files').waitFor();
}

describe('repository screen', () => {
  it('centres the first change of a diff in the panel and does not wrap long lines', async () => {
    const page = await openPage(h, repoAnswers());
    await openRepository(page);
    await page.locator('.file-name', { hasText: 'app.ts' }).click();
    const row = page.locator('tr[data-first-change]');
    await row.waitFor();
    await page.waitForTimeout(50);
    const geometry = await page.evaluate(() => {
      const body = document.querySelector('.diff-body')!.getBoundingClientRect();
      const first = document.querySelector('tr[data-first-change]')!.getBoundingClientRect();
      const rows = [...document.querySelectorAll('tr.diff-line')].map((r) => r.getBoundingClientRect().height);
      const table = document.querySelector('.diff-body table')!.getBoundingClientRect();
      return { bodyMid: body.top + body.height / 2, rowMid: first.top + first.height / 2, rowHeight: first.height, maxRow: Math.max(...rows), tableWidth: table.width, bodyWidth: body.width, scrollTop: document.querySelector('.diff-body')!.scrollTop };
    });
    expect(geometry.scrollTop).toBeGreaterThan(0);
    expect(Math.abs(geometry.rowMid - geometry.bodyMid)).toBeLessThanOrEqual(geometry.rowHeight);
    expect(geometry.maxRow).toBe(geometry.rowHeight);
    expect(geometry.tableWidth).toBeGreaterThan(geometry.bodyWidth);
    expect(await row.locator('td').nth(0).textContent()).toBe('');
    await page.context().close();
  });

  it('holds the sidebar between 250 and 600 pixels while the splitter is dragged', async () => {
    const page = await openPage(h, repoAnswers());
    await openRepository(page);
    const sidebarWidth = () => page.locator('.sidebar').evaluate((e) => e.getBoundingClientRect().width);
    expect(await sidebarWidth()).toBe(1200);
    await page.locator('.file-name', { hasText: 'app.ts' }).click();
    await page.locator('.diff-view').waitFor();
    expect(await sidebarWidth()).toBe(350);
    const box = (await page.locator('.splitter').boundingBox())!;
    expect(box.width).toBe(4);
    await page.mouse.move(box.x + 2, box.y + 100);
    await page.mouse.down();
    for (const [x, width] of [
      [40, 250],
      [480, 480],
      [1100, 600],
    ]) {
      await page.mouse.move(x, 300);
      expect(await sidebarWidth()).toBe(width);
    }
    await page.mouse.up();
    await page.mouse.move(300, 300);
    expect(await sidebarWidth()).toBe(600);

    // The width outlives closing and reopening the repository.
    await page.getByTitle('Back to home').click();
    await openRepository(page);
    await page.locator('.file-name', { hasText: 'app.ts' }).click();
    await page.locator('.diff-view').waitFor();
    expect(await sidebarWidth()).toBe(600);
    await page.context().close();
  });

  it('walks the main road: branches, commit, sync and undo', async () => {
    const page = await openPage(h, {
      ...repoAnswers(),
      switch_branch: true,
      create_branch: null,
      check_large_files: [{ path: 'docs/<b>readme</b>.md', size_bytes: 52428800 }],
      'plugin:dialog|confirm': true,
      stage_files: null,
      commit_changes: '89abcdef0123456789abcdef0123456789abcdef',
      sync_repo: { success: true, message: 'Pushed 1 commit', conflicts: [], pulled: false, pushed: true, reconciled: null },
      undo_last_action: 'Moved HEAD back to 1234abcd',
    });
    await openRepository(page);
    await page.getByText('Repository opened').waitFor();
    await expectToast(page, 'Repository opened');
    // A path from the repository is shown as text.
    await page.getByText('<b>readme</b>.md').waitFor();
    expect(await page.locator('.file-list b').count()).toBe(0);

    await page.locator('.branch-btn').click();
    await page.locator('.remote-item', { hasText: 'release' }).click();
    await expectToast(page, 'Switched to release (changes auto-stashed)');

    page.once('dialog', (dialog) => void dialog.accept('  feature/login '));
    await page.locator('.branch-btn').click();
    await page.getByText('+ New Branch').click();
    await expectToast(page, 'Created and switched to feature/login');
    expect(await page.locator('.branch-dropdown').count()).toBe(1);
    await page.locator('.dropdown-overlay').click({ position: { x: 900, y: 600 } });

    await page.locator('.file-row input').nth(1).check();
    await page.getByPlaceholder('Commit message').fill('Add the readme');
    await page.getByRole('button', { name: 'Commit (1)' }).click();
    await expectToast(page, 'Committed: 89abcdef');

    await page.locator('.sync-btn').click();
    await expectToast(page, 'Pushed 1 commit');
    await page.locator('.undo-btn').click();
    await expectToast(page, 'Moved HEAD back to 1234abcd');

    const sent = await calls(page);
    const byName = (cmd: string) => sent.filter((c) => c.cmd === cmd).map((c) => c.args);
    expect(byName('switch_branch')).toEqual([{ name: 'release' }]);
    expect(byName('create_branch')).toEqual([{ name: 'feature/login' }]);
    expect(byName('check_large_files')).toEqual([{ paths: ['docs/<b>readme</b>.md'] }]);
    expect(byName('plugin:dialog|confirm')[0].message).toContain('• docs/<b>readme</b>.md  (50.0 MB)');
    expect(byName('stage_files')).toEqual([{ paths: ['docs/<b>readme</b>.md'] }]);
    expect(byName('commit_changes')).toEqual([{ message: 'Add the readme' }]);
    expect(byName('sync_repo')).toEqual([{}]);
    expect(byName('undo_last_action')).toEqual([{}]);
    // The page starts on the dashboard without asking the core what is open, and stages
    // through its own commands only.
    const never = ['get_current_repo_path', 'get_recent_repos', 'get_pinned_repos', 'push_changes', 'unstage_files', 'get_working_diff'];
    expect(sent.filter((c) => never.includes(c.cmd))).toEqual([]);
    await page.context().close();
  });

  it('refreshes the status when the core reports changed files', async () => {
    const page = await openPage(h, repoAnswers());
    await openRepository(page);
    await setAnswer(page, 'get_repo_status', status([], { behind: 2 }));
    const listen = (await calls(page)).find((c) => c.cmd === 'plugin:event|listen')!;
    expect(listen.args).toMatchObject({ event: 'files-changed', target: { kind: 'Any' } });
    await page.evaluate((handler) => {
      window.__vantrelEvent!(handler as number, { event: 'files-changed', id: 100, payload: null });
    }, listen.args.handler);
    await page.getByText('No changes').waitFor();
    expect(await page.locator('.sync-label').textContent()).toBe('Pull');
    await page.context().close();
  });
});

async function expectToast(page: Page, text: string): Promise<void> {
  await page.locator('.toast .message', { hasText: text }).waitFor();
}
