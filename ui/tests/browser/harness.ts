// Serves the built page on loopback and drives it in Debian's chromium, with the shell's
// message handler replaced by a stub that answers from a table and records every call.
import { createServer, type Server } from 'node:http';
import { readFileSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import type { AddressInfo } from 'node:net';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type Page } from 'playwright-core';

const dist = resolve(fileURLToPath(new URL('../../dist', import.meta.url)));
const types: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
};

export interface Harness {
  url: string;
  browser: Browser;
  close(): Promise<void>;
}

export async function startHarness(): Promise<Harness> {
  const server: Server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname));
    const file = join(dist, path === '/' ? 'index.html' : path);
    if (!file.startsWith(dist)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = readFileSync(file);
      res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((ready) => server.listen(0, '127.0.0.1', ready));
  const { port } = server.address() as AddressInfo;
  // Playwright starts the browser with a new empty profile of its own.
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    url: `http://127.0.0.1:${port}/`,
    browser,
    async close() {
      await browser.close();
      await new Promise((done) => server.close(done));
    },
  };
}

/** An answer: a JSON value, { fail: text } to reject, or { pending: true } to never answer. */
export type Answers = Record<string, unknown>;

export async function openPage(h: Harness, answers: Answers, colorScheme: 'light' | 'dark' = 'dark'): Promise<Page> {
  const context = await h.browser.newContext({ viewport: { width: 1200, height: 700 }, colorScheme });
  const page = await context.newPage();
  await page.addInitScript((table: Answers) => {
    const w = window as unknown as Record<string, unknown>;
    w.__answers = table;
    w.__calls = [];
    let nextEventId = 100;
    w.webkit = {
      messageHandlers: {
        vantrel: {
          postMessage(message: { cmd: string; args: Record<string, unknown> }) {
            (w.__calls as unknown[]).push(message);
            const answers = w.__answers as Answers;
            if (message.cmd === 'plugin:event|listen' && !(message.cmd in answers)) {
              return Promise.resolve(String(nextEventId++));
            }
            if (!(message.cmd in answers)) return Promise.reject(new Error(`Command ${message.cmd} not found`));
            const answer = answers[message.cmd] as { fail?: string; pending?: boolean } | null;
            if (answer && typeof answer === 'object' && 'pending' in answer) return new Promise(() => {});
            if (answer && typeof answer === 'object' && 'fail' in answer) return Promise.reject(new Error(answer.fail));
            return Promise.resolve(JSON.stringify(answer));
          },
        },
      },
    };
  }, answers);
  await page.goto(h.url);
  return page;
}

export function calls(page: Page): Promise<{ cmd: string; args: Record<string, unknown> }[]> {
  return page.evaluate(() => (window as unknown as { __calls: { cmd: string; args: Record<string, unknown> }[] }).__calls);
}

export function setAnswer(page: Page, cmd: string, value: unknown): Promise<void> {
  return page.evaluate(([c, v]) => {
    ((window as unknown as { __answers: Record<string, unknown> }).__answers)[c as string] = v;
  }, [cmd, value]);
}

type FileEntry = { path: string; status: string; staged: boolean };

/** A repository status answer on branch main with these files; `over` replaces fields. */
export function repoStatus(files: FileEntry[] = [], over: Record<string, unknown> = {}) {
  return { branch: 'main', files, ahead: 0, behind: 0, has_conflicts: false, is_clean: files.length === 0, has_remote: true, ...over };
}

/** The answers that open "/home/u/site" on branch main with `status`; `over` adds or replaces. */
export function openedRepositoryAnswers(status: unknown, over: Answers = {}): Answers {
  return {
    get_theme: 'dark',
    'plugin:dialog|open': '/home/u/site',
    open_repository: status,
    has_gitignore: true,
    fetch_remote: null,
    get_repo_status: status,
    get_branches: [{ name: 'main', is_current: true, is_remote: false }],
    detect_broken_merges: null,
    ...over,
  };
}

/** Opens the repository the folder picker answers with, and waits for the toolbar. */
export async function openRepository(page: Page): Promise<void> {
  await page.getByText('Open Local Repo').click();
  await page.locator('.toolbar').waitFor();
}
