import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { calls, openedRepositoryAnswers, openPage, openRepository, repoStatus, startHarness, type Answers, type Harness } from './harness';

let h: Harness;
beforeAll(async () => {
  h = await startHarness();
});
afterAll(async () => {
  await h?.close();
});

const status = (over: Record<string, unknown> = {}) => repoStatus([], over);

const commits = Array.from({ length: 30 }, (_, i) => ({
  id: `c${String(45 - i).padStart(7, '0')}`,
  message: i === 0 ? `A very long subject ${'word '.repeat(60)}` : `Commit ${45 - i}`,
  author: 'Ann',
  date: '2026-12-01 10:00',
  is_local: i < 2,
}));

const target = (id: string) => ({ id, name: `Server ${id}`, host: `${id}.example.net`, user: 'www', remote_path: '/srv', ssh_key_name: 'id_ed25519', port: 22, auth_type: 'key' });

function repoAnswers(over: Answers = {}): Answers {
  return openedRepositoryAnswers(status(), {
    get_config: { providers: [], recent_repos: ['/home/u/site'], pinned_repos: [], deploy_targets: [target('a'), target('b')] },
    get_commit_log: commits,
    get_commit_count: 45,
    get_commit_detail: [{ path: 'index.html', status: 'modified' }],
    get_repo_deploy_target: null,
    detect_ssh_keys: [],
    ...over,
  });
}

describe('overlays and panels in a real layout', () => {
  it('keeps the history header in place while the list scrolls, on one line per message', async () => {
    const page = await openPage(h, repoAnswers());
    await openRepository(page);
    await page.locator('.tab', { hasText: 'History' }).click();
    await page.getByText('30 / 45').waitFor();
    const geometry = await page.evaluate(() => {
      const log = document.querySelector('.commit-log')!;
      const headerTop = () => document.querySelector('.log-header')!.getBoundingClientRect().top;
      const before = headerTop();
      log.scrollTop = 400;
      const message = document.querySelector('.commit-message') as HTMLElement;
      return {
        scrolled: log.scrollTop,
        moved: headerTop() - before,
        cut: message.scrollWidth > message.clientWidth,
        oneLine: message.getBoundingClientRect().height < 20,
      };
    });
    expect(geometry.scrolled).toBeGreaterThan(0);
    expect(geometry.moved).toBe(0);
    expect(geometry.cut).toBe(true);
    expect(geometry.oneLine).toBe(true);
    await page.getByText('Load more commits (15 remaining)').waitFor();
    await page.context().close();
  });

  it('lays the deploy picker over the whole window and drops the deploy on a click beside it', async () => {
    const page = await openPage(h, repoAnswers());
    await openRepository(page);
    await page.locator('.tab', { hasText: 'History' }).click();
    await page.locator('.commit-item').first().click();
    await page.getByRole('button', { name: 'Deploy' }).click();
    await page.locator('.deploy-picker').waitFor();
    const cover = await page.evaluate(() => {
      const overlay = document.querySelector('.deploy-overlay')!;
      const box = overlay.getBoundingClientRect();
      return {
        box: [box.left, box.top, box.width, box.height],
        zIndex: getComputedStyle(overlay).zIndex,
        corner: document.elementFromPoint(5, 5) === overlay,
        picker: document.querySelector('.deploy-picker')!.getBoundingClientRect().width,
      };
    });
    expect(cover.box).toEqual([0, 0, 1200, 700]);
    expect(cover.zIndex).toBe('300');
    expect(cover.corner).toBe(true);
    expect(cover.picker).toBeGreaterThanOrEqual(320);
    expect(cover.picker).toBeLessThanOrEqual(440);
    await page.locator('.deploy-picker-header').click();
    expect(await page.locator('.deploy-picker').count()).toBe(1);
    await page.mouse.click(20, 650);
    expect(await page.locator('.deploy-overlay').count()).toBe(0);
    expect((await calls(page)).filter((c) => c.cmd.startsWith('deploy_'))).toEqual([]);
    await page.context().close();
  });

  it('shows the settings panel at 560 pixels under a fixed header, with the toast above it', async () => {
    const providers = Array.from({ length: 12 }, (_, i) => ({ id: `p${i}`, name: `Server ${i}`, provider_type: 'gitlab', url: 'https://git.example.com', token: 't' }));
    const page = await openPage(h, repoAnswers({ get_config: { providers, recent_repos: ['/a', '/b'], deploy_targets: [] }, set_theme: { fail: 'Config folder is read-only' } }));
    await page.getByTitle('Settings').click();
    await page.locator('.provider-card').first().waitFor();
    await page.getByRole('button', { name: 'Dark' }).click();
    await page.locator('.toast .message', { hasText: 'Config folder is read-only' }).waitFor();
    const layout = await page.evaluate(() => {
      const panel = document.querySelector('.settings-panel')!.getBoundingClientRect();
      const content = document.querySelector('.settings-content')!;
      const header = () => document.querySelector('.settings-header')!.getBoundingClientRect().top;
      const before = header();
      content.scrollTop = 300;
      const toast = document.querySelector('.toast')!.getBoundingClientRect();
      const hit = document.elementFromPoint(toast.left + toast.width / 2, toast.top + toast.height / 2);
      return {
        width: panel.width,
        height: panel.height,
        scrolled: content.scrollTop,
        headerMoved: header() - before,
        toastOnTop: hit !== null && hit.closest('.toast') !== null,
        overlayZ: getComputedStyle(document.querySelector('.settings-overlay')!).zIndex,
      };
    });
    expect(layout.width).toBe(560);
    expect(layout.height).toBeLessThanOrEqual(560);
    expect(layout.scrolled).toBeGreaterThan(0);
    expect(layout.headerMoved).toBe(0);
    expect(layout.toastOnTop).toBe(true);
    expect(layout.overlayZ).toBe('200');
    await page.context().close();
  });

  it.each([
    ['the clipboard', false],
    ['the copy command when the clipboard refuses', true],
  ])('copies a conflict prompt to the system clipboard through %s', async (_name, refuse) => {
    const conflict = { file_path: 'a.txt', local_content: 'l', remote_content: 'r', base_content: 'b', description: 'd', claude_message: 'Please fix a.txt\n<<<<<<< ours' };
    const page = await openPage(h, repoAnswers({ get_repo_status: status({ has_conflicts: true }), get_conflicts: [conflict] }));
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: h.url });
    if (refuse) {
      await page.evaluate(() => {
        const w = window as unknown as { refused: number };
        w.refused = 0;
        Object.defineProperty(navigator.clipboard, 'writeText', {
          value: () => {
            w.refused += 1;
            return Promise.reject(new Error('denied'));
          },
        });
      });
    }
    await openRepository(page);
    await page.locator('.conflict-view .copy-btn').click();
    await page.getByText('Copied!').waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(conflict.claude_message);
    expect(await page.locator('body > textarea').count()).toBe(0);
    if (refuse) expect(await page.evaluate(() => (window as unknown as { refused: number }).refused)).toBe(1);
    await page.context().close();
  });
});
