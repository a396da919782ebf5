// Lists at the sizes real repositories reach, and the sidebar's link-remote panel, in a real
// browser: what is drawn, where it sits, and that every row can still be reached.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openedRepositoryAnswers, openPage, openRepository, repoStatus, startHarness, type Answers, type Harness } from './harness';

// Drawing these lists takes seconds on a loaded two-core machine: every test, and every wait
// inside one, gets a wide margin.
const LOADED = { timeout: 120_000 };
const WAIT_MS = 100_000;

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
}, LOADED.timeout);

afterAll(async () => {
  await h?.close();
});

async function open(table: Answers): Promise<Page> {
  const page = await openPage(h, table);
  page.setDefaultTimeout(WAIT_MS);
  return page;
}

const status = (over: Record<string, unknown> = {}) => repoStatus([{ path: 'big.txt', status: 'modified', staged: false }], over);

// 50,000 removed lines followed by 50,000 added ones; the very first line is the longest.
const BIG = 50_000;
const bigDiff = {
  file_path: 'big.txt',
  lines: [
    ...Array.from({ length: BIG }, (_, i) => ({ line_num: null, content: i === 0 ? `old ${'x'.repeat(300)}` : `old line ${i}`, change_type: 'removed' })),
    ...Array.from({ length: BIG }, (_, i) => ({ line_num: i + 1, content: `new line ${i + 1}\tand  spaces`, change_type: 'added' })),
  ],
  is_binary: false,
  first_change_line: 70_000,
};

const manyCommits = Array.from({ length: 5000 }, (_, i) => ({
  id: `c${String(5000 - i).padStart(7, '0')}`,
  message: `Commit ${5000 - i}`,
  author: 'Ann',
  date: '2026-12-01 10:00',
  is_local: false,
}));

function answers(over: Answers = {}): Answers {
  return openedRepositoryAnswers(status(), {
    get_config: { providers: [], recent_repos: [], pinned_repos: [], deploy_targets: [] },
    get_commit_log: manyCommits,
    get_commit_count: 5000,
    get_commit_detail: Array.from({ length: 6 }, (_, i) => ({ path: `file${i}.txt`, status: 'modified' })),
    get_working_full_diff: bigDiff,
    ...over,
  });
}

describe('a diff of 100,000 rows', LOADED, () => {
  it('centres a first change deep in it, draws the rows around the viewport, keeps one table width and reaches its last row', async () => {
    const page = await open(answers());
    await openRepository(page);
    await page.locator('.file-name', { hasText: 'big.txt' }).click();
    const first = page.locator('tr[data-first-change]');
    await first.waitFor();
    await page.waitForTimeout(50);
    const top = await page.evaluate(() => {
      const body = document.querySelector('.diff-body')!;
      const box = body.getBoundingClientRect();
      const firstBox = document.querySelector('tr[data-first-change]')!.getBoundingClientRect();
      return {
        offCentre: Math.abs(firstBox.top + firstBox.height / 2 - (box.top + box.height / 2)),
        drawn: document.querySelectorAll('tr.diff-line').length,
        width: document.querySelector('.diff-body table')!.getBoundingClientRect().width,
        height: body.scrollHeight,
        row: firstBox.height,
      };
    });
    expect(top.offCentre).toBeLessThanOrEqual(top.row);
    expect(await first.locator('td').first().textContent()).toBe('20001');
    expect(top.drawn).toBeGreaterThan(10);
    expect(top.drawn).toBeLessThan(200);
    expect(top.height).toBeGreaterThanOrEqual(2 * BIG * top.row);

    const end = await page.evaluate(async () => {
      const body = document.querySelector('.diff-body')!;
      body.scrollTop = body.scrollHeight;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const rows = [...document.querySelectorAll('tr.diff-line')];
      const last = rows[rows.length - 1];
      const box = body.getBoundingClientRect();
      const lastBox = last.getBoundingClientRect();
      return {
        drawn: rows.length,
        lastCells: [...last.querySelectorAll('td')].map((td) => td.textContent),
        lastVisible: lastBox.bottom <= box.bottom + 1 && lastBox.top >= box.top,
        width: document.querySelector('.diff-body table')!.getBoundingClientRect().width,
      };
    });
    expect(end.drawn).toBeLessThan(200);
    expect(end.lastCells).toEqual(['50000', '+', 'new line 50000\tand  spaces']);
    expect(end.lastVisible).toBe(true);
    // The longest line is far away, yet the table is as wide as it needs.
    expect(end.width).toBe(top.width);

    await page.locator('.close-btn').click();
    expect(await page.locator('.diff-view').count()).toBe(0);
    await page.context().close();
  });
});

describe('a history of 5,000 commits', LOADED, () => {
  it('draws the entries around the viewport under a fixed header, unfolds one and reaches the last', async () => {
    const page = await open(answers());
    await openRepository(page);
    await page.locator('.tab', { hasText: 'History' }).click();
    await page.locator('.commit-item').first().waitFor();
    expect(await page.locator('.commit-item').count()).toBeLessThan(100);

    // Unfold an entry in the middle of the list; the entries below it make room for its files.
    await page.evaluate(async () => {
      const log = document.querySelector('.commit-log')!;
      const entry = document.querySelector('.commit-item')!.getBoundingClientRect().height;
      log.scrollTop = entry * 2500;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    });
    const middle = page.locator('.commit-item').filter({ has: page.locator('.commit-message', { hasText: /^Commit 2495$/ }) });
    await middle.click();
    await page.getByText('6 files changed').waitFor();
    const unfolded = await page.evaluate(() => {
      const detail = document.querySelector('.commit-detail')!.getBoundingClientRect();
      const items = [...document.querySelectorAll('.commit-item')];
      const next = items.find((i) => i.querySelector('.commit-message')!.textContent === 'Commit 2494')!.getBoundingClientRect();
      return { gap: next.top - detail.bottom };
    });
    expect(Math.abs(unfolded.gap)).toBeLessThanOrEqual(1);

    const end = await page.evaluate(async () => {
      const log = document.querySelector('.commit-log')!;
      const headerTop = () => document.querySelector('.log-header')!.getBoundingClientRect().top;
      const before = headerTop();
      log.scrollTop = log.scrollHeight;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const items = [...document.querySelectorAll('.commit-item')];
      const last = items[items.length - 1].getBoundingClientRect();
      return {
        lastText: items[items.length - 1].querySelector('.commit-message')!.textContent,
        lastVisible: last.bottom <= log.getBoundingClientRect().bottom + 1,
        drawn: items.length,
        headerMoved: headerTop() - before,
      };
    });
    expect(end.lastText).toBe('Commit 1');
    expect(end.lastVisible).toBe(true);
    expect(end.drawn).toBeLessThan(100);
    expect(end.headerMoved).toBe(0);
    await page.context().close();
  });
});

describe('a history of 5,000 commits from the keyboard', LOADED, () => {
  it('is walked entry by entry with Tab and Shift+Tab, past the entries drawn at the time', async () => {
    const page = await open(answers());
    await openRepository(page);
    await page.locator('.tab', { hasText: 'History' }).click();
    await page.locator('.commit-item').first().waitFor();
    const focusEdge = (edge: 'first' | 'last') =>
      page.evaluate((edge) => {
        const indexes = [...document.querySelectorAll<HTMLElement>('.commit-item')].map((i) => Number(i.dataset.index));
        const at = edge === 'first' ? Math.min(...indexes) : Math.max(...indexes);
        document.querySelector<HTMLElement>(`.commit-item[data-index="${at}"]`)!.focus();
        return at;
      }, edge);
    const focusedIndex = () =>
      page.evaluate(() => {
        const el = document.activeElement as HTMLElement;
        return el.matches('.commit-item') ? Number(el.dataset.index) : el.className;
      });

    const last = await focusEdge('last');
    const forward: unknown[] = [];
    for (let i = 0; i < 40; i += 1) {
      await page.keyboard.press('Tab');
      forward.push(await focusedIndex());
    }
    expect(forward).toEqual(Array.from({ length: 40 }, (_, i) => last + 1 + i));

    await page.evaluate(() => {
      const log = document.querySelector('.commit-log')!;
      log.scrollTop = log.scrollHeight / 2;
    });
    await page.waitForTimeout(100);
    const first = await focusEdge('first');
    expect(first).toBeGreaterThan(0);
    await page.keyboard.press('Shift+Tab');
    expect(await focusedIndex()).toBe(first - 1);
    await page.context().close();
  });
});

describe('the link-remote panel', LOADED, () => {
  it('takes its natural height up to a bound and scrolls its project list inside', async () => {
    const provider = { id: 'p1', name: 'Work', provider_type: 'gitlab', url: 'https://git.example.com', token: 't' };
    const projects = Array.from({ length: 25 }, (_, i) => ({
      id: `${i}`,
      name: `project${i}`,
      full_name: `group/project${i}`,
      description: `Project number ${i}`,
      ssh_url: `git@git.example.com:group/project${i}.git`,
      http_url: `https://git.example.com/group/project${i}.git`,
      default_branch: 'main',
      last_activity: '',
    }));
    const noRemote = status({ has_remote: false });
    const page = await open(
      answers({
        get_config: { providers: [provider], recent_repos: [], pinned_repos: [], deploy_targets: [] },
        open_repository: noRemote,
        get_repo_status: noRemote,
        list_remote_projects: projects,
      }),
    );
    await openRepository(page);
    await page.getByText('group/project24').waitFor();
    const layout = await page.evaluate(() => {
      const tab = document.querySelector('.changes-tab')!.getBoundingClientRect();
      const panel = document.querySelector('.link-remote')!;
      const list = document.querySelector('.project-list')!;
      const files = document.querySelector('.file-list')!.getBoundingClientRect();
      const row = document.querySelector('.file-list .file-row')!.getBoundingClientRect();
      return {
        panelShare: panel.getBoundingClientRect().height / tab.height,
        panelScrolls: panel.scrollHeight > panel.clientHeight + 1,
        listScrolls: list.scrollHeight > list.clientHeight,
        fileRowShown: row.top >= files.top && row.bottom <= files.bottom,
      };
    });
    expect(layout.panelShare).toBeLessThanOrEqual(0.6 + 0.01);
    expect(layout.panelScrolls).toBe(false);
    expect(layout.listScrolls).toBe(true);
    expect(layout.fileRowShown).toBe(true);
    await page.context().close();
  });

  it('is no taller than its content when there is little of it', async () => {
    const noRemote = status({ has_remote: false });
    const page = await open(answers({ open_repository: noRemote, get_repo_status: noRemote }));
    await openRepository(page);
    await page.getByText('No servers configured yet.').waitFor();
    const fit = await page.evaluate(() => {
      const panel = document.querySelector('.link-remote')!;
      const last = panel.lastElementChild!.getBoundingClientRect();
      const box = panel.getBoundingClientRect();
      return { slack: box.bottom - last.bottom, padding: parseFloat(getComputedStyle(panel).paddingBottom) };
    });
    expect(fit.slack).toBeLessThanOrEqual(fit.padding + 1);
    await page.context().close();
  });
});
