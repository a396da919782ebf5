// The real-window suite: the real program under Xvfb, driven through WebKitWebDriver.
// Prints one line per test and ends with "N passed, N failed".
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { makeRepository, processEnded, startProgram, startUnautomated, waitFor } from "./harness.mjs";
import { registerKeyboardTests } from "./keyboard.mjs";
import { registerWindowTests } from "./window.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const binary = process.env.VANTREL_BINARY ?? path.resolve(here, "../../build/vantrel");
const APP_PAGE = "vantrel://app/index.html";

const tests = [];
const test = (name, body) => tests.push({ name, body });

let program;
const session = () => program.session;
// The folder the picker answers with: a repository whose name holds a blank.
const pickedFolder = (root) => path.join(root, "picked repository");

test("the window opens at its size and shows the embedded page", async () => {
  const rect = await session().windowRect();
  assert.equal(rect.width, 1000);
  assert.equal(rect.height, 700);
  assert.equal(await session().url(), APP_PAGE);
  const page = await session().execute(`
    const app = document.getElementById("app");
    const script = document.querySelector('script[type="module"]');
    const sheet = document.querySelector('link[rel="stylesheet"]');
    return { mounted: app.children.length > 0, script: script && script.src, sheet: sheet && sheet.href,
             sheets: document.styleSheets.length };`);
  assert.ok(page.mounted, "the page script mounted into #app");
  assert.match(page.script, /^vantrel:\/\/app\/assets\/.+\.js$/);
  assert.match(page.sheet, /^vantrel:\/\/app\/assets\/.+\.css$/);
  assert.ok(page.sheets >= 1, "the stylesheet loaded");
  // The setup step ran once: one start-up line in each log file of the log folder.
  const logs = path.join(program.home.env.XDG_DATA_HOME, "com.quendrick.vantrel", "logs");
  for (const name of ["vantrel.log", "com.quendrick.vantrel.log"]) {
    const lines = fs.readFileSync(path.join(logs, name), "utf8").split("\n");
    assert.equal(lines.filter((l) => l.endsWith("[app_lib][INFO] Vantrel starting up")).length, 1, name);
  }
});

test("a second start hands over to the running window and ends", async () => {
  const second = spawn(binary, [], { env: program.env, stdio: "ignore" });
  const exitCode = await new Promise((resolve, reject) => {
    const bound = setTimeout(() => { second.kill("SIGKILL"); reject(new Error("the second start kept running")); },
      20000);
    second.once("exit", (code) => { clearTimeout(bound); resolve(code); });
  });
  assert.equal(exitCode, 0);
  const tree = execFileSync("xwininfo", ["-root", "-tree"]).toString();
  assert.equal(tree.match(/"Vantrel": \("vantrel" "Vantrel"\)\s+1000x700/g)?.length, 1, tree);
  // The second start never ran its setup step: still one start-up line.
  const log = path.join(program.home.env.XDG_DATA_HOME, "com.quendrick.vantrel", "logs", "vantrel.log");
  const lines = fs.readFileSync(log, "utf8").split("\n");
  assert.equal(lines.filter((l) => l.endsWith("[app_lib][INFO] Vantrel starting up")).length, 1);
  assert.equal(await session().url(), APP_PAGE);
});

test("the native window keeps its title, icon and minimum size", async () => {
  await session().execute("document.title = 'A title from the page';");
  await new Promise((r) => setTimeout(r, 200));
  const tree = execFileSync("xwininfo", ["-root", "-tree"]).toString();
  assert.doesNotMatch(tree, /A title from the page/);
  const id = tree.match(/(0x[0-9a-f]+) "Vantrel": \("vantrel" "Vantrel"\)\s+1000x700/)?.[1];
  assert.ok(id, `no 1000x700 window titled Vantrel in:\n${tree}`);
  const hints = execFileSync("xprop", ["-id", id, "WM_NORMAL_HINTS", "_NET_WM_ICON"]).toString();
  assert.match(hints, /minimum size: 600 by 400/);
  assert.doesNotMatch(hints, /maximum size/);
  assert.match(hints, /Icon \(32 x 32\)/);

  // Resizable, but never below the minimum.
  await session().command("POST", "/window/rect", { width: 500, height: 300 });
  const small = await session().windowRect();
  assert.deepEqual([small.width, small.height], [600, 400]);
  await session().command("POST", "/window/rect", { width: 1000, height: 700 });
  const back = await session().windowRect();
  assert.deepEqual([back.width, back.height], [1000, 700]);
});

test("the origin serves every page file with its type and 404 for others", async () => {
  const answers = await session().execute(`
    const ask = (p) => fetch(p).then(async (r) => [p, r.status, (await r.blob()).type]);
    const icon = new URL(document.querySelector('link[rel="icon"]').href).pathname;
    return Promise.all([icon, "/", "/no/such/file.js"].map(ask));`);
  assert.deepEqual(answers.map(([, s]) => s), [200, 200, 404]);
  assert.match(answers[0][2], /^image\/svg\+xml/);
  assert.match(answers[1][2], /^text\/html/);
});

test("the app queries answer the identity", async () => {
  for (const [cmd, expected] of [["plugin:app|name", "Vantrel"], ["plugin:app|version", "0.1.0"],
                                 ["plugin:app|identifier", "com.quendrick.vantrel"]]) {
    assert.deepEqual(await session().invoke(cmd), { ok: true, value: expected, text: JSON.stringify(expected) });
  }
});

test("a command round trip reaches the core", async () => {
  assert.deepEqual(await session().invoke("no_such_command"),
    { ok: false, error: "Command no_such_command not found" });
  assert.deepEqual(await session().invoke("get_current_repo_path"), { ok: true, value: null, text: "null" });
  assert.deepEqual(await session().invoke("close_repository", {}), { ok: true, value: null, text: "null" });
});

test("an opened repository's status comes back through the bridge", async () => {
  const status = await session().invoke("get_repo_status");
  assert.deepEqual(status, { ok: false, error: "No repository is open. Please open a repository first." });
  const repo = makeRepository(program.home.root, "round-trip");
  const opened = await session().invoke("open_repository", { path: repo });
  assert.equal(opened.ok, true, JSON.stringify(opened));
  const after = await session().invoke("get_repo_status");
  assert.equal(after.ok, true, JSON.stringify(after));
  assert.equal(after.value.branch, "main");
  assert.ok(after.text.startsWith('{"branch":"main","files":'), "fields keep their declared order");
  await session().invoke("close_repository");
});

test("refused platform commands answer the ACL text and start nothing", async () => {
  const marker = path.join(program.home.root, "started-by-page");
  const refused = [
    ["plugin:shell|execute", { program: "touch", args: [marker] }],
    ["plugin:shell|spawn", { program: "touch", args: [marker] }],
    ["plugin:shell|kill", { pid: 1 }],
    ["plugin:shell|stdin_write", { pid: 1, buffer: "x" }],
    ["plugin:log|log", { level: 3, message: "from the page" }],
    ["plugin:window|close", {}],
    ["plugin:window|set_title", { value: "Changed" }],
    ["plugin:window|set_size", { value: { Logical: { width: 300, height: 200 } } }],
    ["plugin:window|start_dragging", {}],
    ["plugin:nonexistent|anything", {}],
  ];
  for (const [cmd, args] of refused) {
    assert.deepEqual(await session().invoke(cmd, args), { ok: false, error: `Command ${cmd} not allowed by ACL` });
  }
  assert.equal(fs.existsSync(marker), false, "no process ran");
  const rect = await session().windowRect();
  assert.deepEqual([rect.width, rect.height], [1000, 700]);
  assert.equal(await session().url(), APP_PAGE);
  // Granted, but not something this shell does: a clear answer, not the ACL text.
  assert.deepEqual(await session().invoke("plugin:window|title"),
    { ok: false, error: "Command plugin:window|title is not supported on this platform" });
});

test("the dialogs answer from the test hooks", async () => {
  const picked = await session().invoke("plugin:dialog|open",
    { options: { directory: true, multiple: false, title: "Open Repository" } });
  assert.deepEqual(picked, { ok: true, value: pickedFolder(program.home.root), text: JSON.stringify(pickedFolder(program.home.root)) });
  const confirmed = await session().invoke("plugin:dialog|confirm",
    { message: "Commit large files?", title: "Large files", kind: "warning" });
  assert.deepEqual(confirmed, { ok: true, value: true, text: "true" });
});

test("a files-changed event reaches a listener, and stops after unlisten", async () => {
  await session().execute(`
    window.__e2eEvents = [];
    const page = window.__vantrelEvent;
    window.__vantrelEvent = (handler, event) => {
      window.__e2eEvents.push({ handler, event });
      if (page && handler !== 4242) page(handler, event);
    };`);
  const listened = await session().invoke("plugin:event|listen",
    { event: "files-changed", target: { kind: "Any" }, handler: 4242 });
  assert.equal(listened.ok, true);
  assert.equal(typeof listened.value, "number");
  const repo = makeRepository(program.home.root, "watched");
  const opened = await session().invoke("open_repository", { path: repo });
  assert.equal(opened.ok, true, JSON.stringify(opened));
  fs.writeFileSync(path.join(repo, "new-file.txt"), "changed\n");
  const events = await waitFor(async () => {
    const seen = await session().execute("return window.__e2eEvents.filter((e) => e.handler === 4242);");
    return seen.length > 0 && seen;
  }, { timeout: 10000, what: "files-changed" });
  assert.deepEqual(events[0].event.event, "files-changed");
  assert.equal(events[0].event.id, listened.value);

  assert.deepEqual(await session().invoke("plugin:event|unlisten", { event: "files-changed", eventId: listened.value }),
    { ok: true, value: null, text: "null" });
  await session().execute("window.__e2eEvents = [];");
  fs.writeFileSync(path.join(repo, "another.txt"), "changed\n");
  await new Promise((r) => setTimeout(r, 1200));
  assert.deepEqual(await session().execute("return window.__e2eEvents.filter((e) => e.handler === 4242);"), []);
  await session().invoke("close_repository");
});

test("navigation away from the page is refused and opens no window", async () => {
  let hits = 0;
  const server = http.createServer((req, res) => { hits += 1; res.end("elsewhere"); });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const elsewhere = `http://127.0.0.1:${server.address().port}/`;
  try {
    await session().execute("window.location.href = arguments[0];", elsewhere);
    const framed = await session().execute(`
      const frame = document.createElement("iframe");
      frame.src = arguments[0];
      document.body.append(frame);
      await new Promise((r) => setTimeout(r, 300));
      let reached = false;
      try { reached = frame.contentWindow.location.href.startsWith(arguments[0]); } catch { reached = true; }
      frame.remove();
      return reached;`, elsewhere);
    assert.equal(framed, false, "a frame cannot load another address");
    const opened = await session().execute("return window.open(arguments[0]) === null;", elsewhere);
    assert.equal(opened, true, "window.open gives no window");
    await session().command("POST", "/timeouts", { pageLoad: 1500 });
    await session().navigate(elsewhere).catch(() => {});
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await session().url(), APP_PAGE);
    assert.equal(hits, 0, "nothing was fetched from the other address");
    // The page still works after the refusals.
    assert.equal((await session().invoke("plugin:app|name")).value, "Vantrel");
  } finally {
    server.close();
  }
});

test("a click on a new-window link to a web or mail address goes to the system", async () => {
  const opened = () => (fs.existsSync(program.home.opened) ? fs.readFileSync(program.home.opened, "utf8") : "");
  const click = async (href) => {
    await session().execute(`
      const link = document.createElement("a");
      link.id = "e2e-link"; link.href = arguments[0]; link.target = "_blank"; link.textContent = "link";
      link.style = "position:fixed;top:4px;left:4px;z-index:99999;background:#fff";
      document.body.append(link);`, href);
    const found = await session().command("POST", "/element", { using: "css selector", value: "#e2e-link" });
    await session().command("POST", `/element/${Object.values(found)[0]}/click`, {});
    await session().execute('document.getElementById("e2e-link").remove();');
  };
  await click("https://example.invalid/docs?a=1&b=2");
  await click("mailto:someone@example.invalid");
  await waitFor(() => opened().split("\n").length > 2, { timeout: 5000, what: "the system handler" });
  // A script's window.open and a link to a local file reach nothing.
  await session().execute("window.open('https://example.invalid/scripted');");
  await click("file:///etc/hostname");
  await new Promise((r) => setTimeout(r, 700));
  assert.deepEqual(opened().trim().split("\n"),
    ["https://example.invalid/docs?a=1&b=2", "mailto:someone@example.invalid"]);
  assert.equal(await session().url(), APP_PAGE);
  // The variables that turn off the GL probes at start-up stay with the start.
  assert.equal(fs.existsSync(program.home.inherited) ? fs.readFileSync(program.home.inherited, "utf8") : "", "");
});

test("the page opens the picked repository and follows its changes", async () => {
  const button = await session().command("POST", "/element",
    { using: "xpath", value: "//button[contains(normalize-space(.), 'Open Local Repo')]" });
  await session().command("POST", `/element/${Object.values(button)[0]}/click`, {});
  const bodyText = () => session().execute("return document.body.innerText;");
  await waitFor(async () => /Changes/.test(await bodyText()) && /History/.test(await bodyText()),
    { timeout: 10000, what: "the repository screen" });
  fs.writeFileSync(path.join(pickedFolder(program.home.root), "written-by-e2e.txt"), "new\n");
  await waitFor(async () => (await bodyText()).includes("written-by-e2e.txt"),
    { timeout: 10000, what: "the new file in the changes list" });
});

test("a diff of 100,000 rows opens, scrolls to its end and closes", async () => {
  const repo = pickedFolder(program.home.root);
  const git = (...args) => execFileSync("git", args, { cwd: repo, stdio: "pipe" });
  const lines = (word) => Array.from({ length: 50000 }, (_, i) => `line ${i + 1} ${word}\n`).join("");
  fs.writeFileSync(path.join(repo, "big.txt"), lines("as first written"));
  git("add", "big.txt");
  git("commit", "-q", "-m", "a big file");
  fs.writeFileSync(path.join(repo, "big.txt"), lines("rewritten"));
  // The row is taken once it shows the rewrite (badge M): the list may still show big.txt as
  // untracked from before the commit, a row the next refresh draws as another file.
  const bigRow = "//div[contains(@class, 'file-row')][span[contains(@class, 'status-badge')][normalize-space(.) = 'M']]" +
    "/button[contains(@class, 'file-name')][contains(normalize-space(.), 'big.txt')]";
  const row = await waitFor(async () => {
    const found = await session().command("POST", "/elements", { using: "xpath", value: bigRow });
    return found.length > 0 && found[0];
  }, { timeout: 15000, what: "big.txt in the changes list as modified" });
  await session().command("POST", `/element/${Object.values(row)[0]}/click`, {});
  await waitFor(() => session().execute("return document.querySelector('tr[data-first-change]') !== null;"),
    { timeout: 60000, what: "the diff's first change" });
  const end = await session().execute(`
    const body = document.querySelector(".diff-body");
    body.scrollTop = body.scrollHeight;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const rows = [...document.querySelectorAll("tr.diff-line")];
    const last = rows[rows.length - 1];
    const box = body.getBoundingClientRect(), lastBox = last.getBoundingClientRect();
    return { drawn: rows.length, cells: [...last.querySelectorAll("td")].map((td) => td.textContent),
             visible: lastBox.top >= box.top && lastBox.bottom <= box.bottom + 1 };`);
  assert.deepEqual(end.cells, ["50000", "+", "line 50000 rewritten"]);
  assert.equal(end.visible, true, "the last row is on screen");
  assert.ok(end.drawn < 300, `${end.drawn} rows drawn at once`);
  const close = await session().command("POST", "/element",
    { using: "css selector", value: ".diff-view .close-btn" });
  await session().command("POST", `/element/${Object.values(close)[0]}/click`, {});
  await waitFor(() => session().execute("return document.querySelector('.diff-view') === null;"),
    { timeout: 5000, what: "the diff to close" });
});

const windowContext = {
  session,
  root: () => program.home.root,
  env: () => ({ ...process.env, ...program.home.env }),
  picked: () => pickedFolder(program.home.root),
};
registerWindowTests(test, windowContext);
registerKeyboardTests(test, windowContext);

test("the program's own process loads no GL driver, whatever the page has drawn", async () => {
  // The page is drawn without GPU compositing: neither GTK nor WebKit in this process needs
  // an OpenGL or EGL display, whose driver costs tens of MiB.
  const maps = fs.readFileSync(`/proc/${program.programPid()}/maps`, "utf8");
  const drivers = [...new Set(maps.split("\n").map((line) => line.split(/\s+/)[5] ?? "")
    .filter((file) => /\/dri\/|libLLVM|libEGL_mesa|libGLX_mesa/.test(file)))];
  assert.deepEqual(drivers, []);
});

test("closing the window ends the program", async () => {
  const pid = program.programPid();
  assert.ok(pid, "the program's process is known");
  assert.equal(processEnded(pid), false);
  await session().command("DELETE", "/window").catch(() => {});
  await waitFor(() => processEnded(pid), { timeout: 10000, what: "the program to end" });
});

test("without test answers the native folder picker and confirmation open", async () => {
  const plain = await startProgram({ binary });
  try {
    const ask = (cmd, args) => plain.session.execute(
      "window.webkit.messageHandlers.vantrel.postMessage({cmd: arguments[0], args: arguments[1]}); return true;",
      cmd, args);
    const windowTitled = (title) => waitFor(
      () => execFileSync("xwininfo", ["-root", "-tree"]).toString().includes(`"${title}": ("vantrel"`),
      { timeout: 5000, what: `a window titled ${title}` });
    await ask("plugin:dialog|open", { options: { directory: true, multiple: false, title: "Pick a repository" } });
    await windowTitled("Pick a repository");
    await ask("plugin:dialog|confirm", { message: "Commit 2 large files?", title: "Large files", kind: "warning" });
    await windowTitled("Large files");
  } finally {
    await plain.stop();
  }
});

test("without VANTREL_AUTOMATION no WebDriver session is accepted", async () => {
  const refused = await startUnautomated({ binary, waitMs: 5000 });
  assert.equal(refused.created, false, "a session was created");
  assert.equal(refused.programStarted, true, "the program itself started");
});

async function main() {
  if (!fs.existsSync(binary)) {
    console.log(`no program at ${binary}`);
    console.log("0 passed, 1 failed");
    process.exit(1);
  }
  let passed = 0, failed = 0;
  try {
    program = await startProgram({
      binary,
      extraEnv: (root) => {
        makeRepository(root, path.basename(pickedFolder(root)));
        return { VANTREL_TEST_PICK_FOLDER: pickedFolder(root), VANTREL_TEST_CONFIRM: "1" };
      },
    });
  } catch (error) {
    console.log(`could not start the program: ${error.stack ?? error}`);
    if (program) console.log(program.driverLog());
    console.log(`0 passed, ${tests.length} failed`);
    process.exit(1);
  }
  for (const { name, body } of tests) {
    const started = Date.now();
    try {
      await body();
      passed += 1;
      console.log(`ok    ${name} (${Date.now() - started} ms)`);
    } catch (error) {
      failed += 1;
      console.log(`FAIL  ${name}\n      ${String(error.stack ?? error).split("\n").join("\n      ")}`);
    }
  }
  await program.stop();
  if (failed) console.log(program.driverLog().split("\n").slice(-40).join("\n"));
  fs.rmSync(program.home.root, { recursive: true, force: true });
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main();
