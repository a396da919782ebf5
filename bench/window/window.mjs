// The window's figures: big diffs, a long history, start-up time and memory, each the median
// of VANTREL_BENCH_RUNS runs on the real program. Started by bench/window/run.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startProgram, waitFor } from "../../tests/e2e/harness.mjs";
import { CLICK_AND_PAINT, FIRST_PAINT, INSTALL_ANSWER_STAMPS, LOAD_COMMITS, SCROLL_FRAMES } from "./probe.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const binary = path.join(root, "build", "vantrel");
const fixtures = process.env.VANTREL_BENCH_FIXTURE_DIR;
const RUNS = Number(process.env.VANTREL_BENCH_RUNS ?? 5);
const PAINT_LIMIT = 300_000; // the slowest build measured needed about a minute per diff
const SETTLE_MS = 1500;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const ms = (value) => `${Math.round(value)} ms`;
const mib = (kib) => `${Math.round(kib / 1024)} MiB`;
const signedMib = (kib) => `${kib >= 0 ? "+" : "-"}${mib(Math.abs(kib))}`;

// Runs an asynchronous page script and waits for its answer by polling, so that a page that
// stays busy for longer than one WebDriver request may last is still waited for.
async function inPage(session, script, ...args) {
  await session.execute(`
    window.__benchDone = null;
    const body = async (...args) => { ${script} };
    body(...arguments).then((value) => { window.__benchDone = { value }; },
                             (error) => { window.__benchDone = { error: String(error) }; });
    return true;`, ...args);
  const done = await waitFor(() => session.execute("return window.__benchDone;"),
    { timeout: 4 * PAINT_LIMIT, interval: 100, what: "the page" });
  if (done.error) throw new Error(done.error);
  return done.value;
}

function descendants(pid) {
  let children = [];
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      children.push(...fs.readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim().split(/\s+/)
        .filter(Boolean).map(Number));
    }
  } catch {
    return [];
  }
  return children.flatMap((child) => [child, ...descendants(child)]);
}

const commandName = (pid) => {
  try { return fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim(); } catch { return ""; }
};

// Proportional set size (KiB) of the program and the WebKit processes it started, in all
// and by process name.
function windowPss() {
  const pids = descendants(process.pid).filter((pid) => !/WebKitWebDriver|^sh$|dbus/.test(commandName(pid)));
  const byName = {};
  let total = 0;
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      const pss = Number(rollup.match(/^Pss:\s+(\d+)/m)?.[1] ?? 0);
      total += pss;
      byName[commandName(pid)] = (byName[commandName(pid)] ?? 0) + pss;
    } catch {
      // A process that ended between the listing and the read.
    }
  }
  return { total, byName };
}

// What each process added between two readings, as text.
function addedByProcess(before, after) {
  return Object.keys(after.byName)
    .map((name) => `${name} ${signedMib(after.byName[name] - (before.byName[name] ?? 0))}`)
    .join(", ");
}

// A wrapper that stamps the moment the program is started, then becomes the program.
function stampingBinary() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "vantrel-bench-"));
  const stamp = path.join(dir, "started");
  const wrapper = path.join(dir, "vantrel");
  fs.writeFileSync(wrapper, `#!/bin/sh\ndate +%s%N > '${stamp}'\nexec '${binary}' "$@"\n`, { mode: 0o755 });
  return { dir, wrapper, stamp };
}

async function openRepository(folder) {
  const program = await startProgram({
    binary,
    extraEnv: () => ({ VANTREL_TEST_PICK_FOLDER: folder, VANTREL_TEST_CONFIRM: "1" }),
  });
  const s = program.session;
  await inPage(s, CLICK_AND_PAINT, ".header-btn", "Open Local Repo",
    "return [...document.querySelectorAll('.tabs .tab')].some((t) => t.textContent.includes('History') && t.querySelector('.badge'));",
    null, 60_000);
  // The toast and the background fetch settle before anything is timed.
  await pause(SETTLE_MS);
  await s.execute(INSTALL_ANSWER_STAMPS);
  return program;
}

const DIFF_SHOWN = "return document.querySelector('.diff-view .diff-line') !== null;";
const DIFF_GONE = "return document.querySelector('.diff-view') === null;";

async function diffFigures(fixture, withScroll) {
  const program = await openRepository(path.join(fixtures, fixture));
  const s = program.session;
  const figures = { toPaint: [], afterAnswer: [], close: [], frameP95: [], idleP95: [], memory: [] };
  try {
    for (let run = 0; run < RUNS; run += 1) {
      const before = windowPss();
      const open = await inPage(s, CLICK_AND_PAINT, ".file-row .file-name", ".txt", DIFF_SHOWN,
        "get_working_full_diff", PAINT_LIMIT);
      figures.toPaint.push(open.paintedAt - open.clickAt);
      figures.afterAnswer.push(open.paintedAt - open.answerAt);
      if (withScroll) {
        const frames = await inPage(s, SCROLL_FRAMES, ".diff-body", 60, false);
        figures.frameP95.push(percentile(frames, 95));
        const idle = await inPage(s, SCROLL_FRAMES, ".diff-body", 60, true);
        figures.idleP95.push(percentile(idle, 95));
      }
      await pause(SETTLE_MS);
      const after = windowPss();
      figures.memory.push(after.total - before.total);
      figures.memoryDetail = addedByProcess(before, after);
      const close = await inPage(s, CLICK_AND_PAINT, ".diff-view .close-btn", "", DIFF_GONE, null, PAINT_LIMIT);
      figures.close.push(close.paintedAt - close.clickAt);
      await pause(SETTLE_MS);
    }
  } finally {
    await program.stop();
  }
  return figures;
}

async function historyFigures() {
  const program = await openRepository(path.join(fixtures, "history5k"));
  const s = program.session;
  const figures = { back: [], memory: [] };
  const tab = (name) => inPage(s, CLICK_AND_PAINT, ".tabs .tab", name,
    name === "History" ? "return document.querySelector('.commit-log .commit-item') !== null;"
      : "return document.querySelector('.commit-log') === null;", null, PAINT_LIMIT);
  try {
    const before = windowPss();
    await tab("History");
    await inPage(s, LOAD_COMMITS, 5000, PAINT_LIMIT * 4);
    for (let run = 0; run < RUNS; run += 1) {
      await tab("Changes");
      await pause(SETTLE_MS);
      const back = await tab("History");
      figures.back.push(back.paintedAt - back.clickAt);
      await pause(SETTLE_MS);
      const after = windowPss();
      figures.memory.push(after.total - before.total);
      figures.memoryDetail = addedByProcess(before, after);
    }
  } finally {
    await program.stop();
  }
  return figures;
}

async function startFigures() {
  const figures = { toPaint: [], memory: [] };
  for (let run = 0; run < RUNS; run += 1) {
    const { dir, wrapper, stamp } = stampingBinary();
    const program = await startProgram({ binary: wrapper });
    try {
      const painted = await program.session.execute(FIRST_PAINT);
      const started = Number(BigInt(fs.readFileSync(stamp, "utf8").trim()) / 1000n) / 1000;
      if (painted !== null) figures.toPaint.push(painted - started);
      await pause(SETTLE_MS);
      const now = windowPss();
      figures.memory.push(now.total);
      figures.memoryDetail = Object.entries(now.byName).map(([n, kib]) => `${n} ${mib(kib)}`).join(", ");
    } finally {
      await program.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
  return figures;
}

// The colours the window's centre shows from the program's start (the desktop's black before
// the window maps), each with the moment it first showed.
function firstFrames() {
  const out = execFileSync("/usr/bin/python3", [path.join(here, "first_frames.py"), binary, "4"],
    { encoding: "utf8" });
  return JSON.parse(out).map(([at, colour]) => `${colour} at ${at} ms`).join(", then ");
}

function row(what, values, format, target) {
  const shown = values.length ? format(median(values)) : "n/a";
  const spread = values.length > 1 ? ` (runs: ${values.map(format).join(", ")})` : "";
  console.log(`${what.padEnd(58)} ${shown.padStart(10)}   target ${target}${spread}`);
}

const detail = (text) => console.log(`  last run by process: ${text}`);

const GROUPS = ["start", "diffs", "history"];

async function main(groups) {
  const unknown = groups.filter((g) => !GROUPS.includes(g));
  if (unknown.length) throw new Error(`unknown group(s) ${unknown.join(" ")}; known: ${GROUPS.join(" ")}`);
  const wanted = (group) => groups.length === 0 || groups.includes(group);
  console.log(`window figures, median of ${RUNS} runs, ${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)}`);
  if (wanted("start")) {
    const start = await startFigures();
    row("start to dashboard first paint", start.toPaint, ms, "<= 500 ms");
    row("memory with the dashboard shown (PSS)", start.memory, mib, "<= 200 MiB");
    detail(start.memoryDetail);
    console.log(`${"window's centre from the start".padEnd(58)} ${firstFrames()}`);
    console.log(`  target: the page's background (dark #1e1e2e, light #eff1f5) from the window's first frame`);
  }
  if (wanted("diffs")) await diffRows();
  if (wanted("history")) await historyRows();
}

async function diffRows() {
  const big = await diffFigures("diff50k", true);
  row("100,000-row diff: click to painted", big.toPaint, ms, "-");
  row("100,000-row diff: answer to painted", big.afterAnswer, ms, "<= 300 ms");
  row("100,000-row diff: closing", big.close, ms, "<= 100 ms");
  row("100,000-row diff: scrolling, p95 per frame", big.frameP95, ms, "<= 50 ms");
  row("  for reference: p95 of a frame that changes nothing", big.idleP95, ms, "-");
  row("100,000-row diff: memory added (PSS)", big.memory, signedMib, "<= +200 MiB");
  detail(big.memoryDetail);

  const mid = await diffFigures("diff5k", false);
  row("10,000-row diff: answer to painted", mid.afterAnswer, ms, "<= 150 ms");
}

async function historyRows() {
  const history = await historyFigures();
  row("5,000 commits loaded: back to the History tab", history.back, ms, "<= 100 ms");
  row("5,000 commits loaded: memory added (PSS)", history.memory, signedMib, "<= +100 MiB");
  detail(history.memoryDetail);
}

main(process.argv.slice(2)).then(() => process.exit(0), (error) => {
  console.log(`the window benchmark could not run: ${error.stack ?? error}`);
  process.exit(1);
});
