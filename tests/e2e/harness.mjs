// Starts WebKitWebDriver and the real program in an isolated home, and offers the checks
// the tests share.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { Session } from "./webdriver.mjs";

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitFor(check, { timeout = 10000, interval = 50, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

// A fresh home with the XDG folders inside, so the program never sees the real user's files.
export function isolatedHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "vantrel-e2e-"));
  const env = {
    HOME: root,
    XDG_CONFIG_HOME: path.join(root, ".config"),
    XDG_DATA_HOME: path.join(root, ".local/share"),
    XDG_CACHE_HOME: path.join(root, ".cache"),
    XDG_STATE_HOME: path.join(root, ".local/state"),
    GIT_CONFIG_NOSYSTEM: "1",
    GIT_CONFIG_GLOBAL: path.join(root, ".gitconfig"),
  };
  for (const dir of [env.XDG_CONFIG_HOME, env.XDG_DATA_HOME, env.XDG_CACHE_HOME, env.XDG_STATE_HOME]) {
    fs.mkdirSync(dir, { recursive: true });
  }
  fs.writeFileSync(env.GIT_CONFIG_GLOBAL, "[user]\n\tname = E2E\n\temail = e2e@example.invalid\n");
  // The system's handler for web and mail addresses: a script that writes down what it got,
  // and beside it the start-up variables it inherited (none, as the program's own children).
  const opened = path.join(root, "opened-by-system.txt");
  const inherited = path.join(root, "opener-inherited.txt");
  const opener = path.join(root, "opener.sh");
  fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n` +
    `env | grep -E '^(GDK_GL|WEBKIT_DISABLE_DMABUF_RENDERER|WEBKIT_WEB_RENDER_DEVICE_FILE|FONTCONFIG_FILE)=' >> '${inherited}'\n`, { mode: 0o755 });
  fs.mkdirSync(path.join(env.XDG_DATA_HOME, "applications"), { recursive: true });
  fs.writeFileSync(path.join(env.XDG_DATA_HOME, "applications", "e2e-opener.desktop"),
    `[Desktop Entry]\nType=Application\nName=E2E opener\nExec=${opener} %u\n` +
    "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/file;\n");
  fs.writeFileSync(path.join(env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\n" + ["http", "https", "mailto", "file"]
      .map((s) => `x-scheme-handler/${s}=e2e-opener.desktop\n`).join(""));
  return { root, env, opened, inherited };
}

export function makeRepository(parent, name) {
  const dir = path.join(parent, name);
  fs.mkdirSync(dir, { recursive: true });
  const git = (...args) => execFileSync("git", args, { cwd: dir, stdio: "pipe" });
  git("init", "-q", "-b", "main");
  fs.writeFileSync(path.join(dir, "README.md"), "hello\n");
  git("add", "-A");
  git("commit", "-q", "-m", "first");
  return dir;
}

// A session bus of its own for one program: the program holds its application name there, and
// a later start on the same bus hands over to its window instead of opening one.
export function privateBus() {
  const [address, pid] = execFileSync("dbus-daemon", ["--session", "--fork", "--print-address=1", "--print-pid=1"])
    .toString().trim().split("\n");
  return {
    address,
    stop() {
      try { process.kill(Number(pid), "SIGTERM"); } catch {}
    },
  };
}

// The driver and one session on the real program.
export async function startProgram({ binary, extraEnv = () => ({}) }) {
  const home = isolatedHome();
  const port = await freePort();
  const bus = privateBus();
  const env = { ...process.env, ...home.env, DBUS_SESSION_BUS_ADDRESS: bus.address, VANTREL_AUTOMATION: "1",
    ...extraEnv(home.root) };
  const driverLog = fs.openSync(path.join(home.root, "driver.log"), "w");
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", driverLog, driverLog] });
  const base = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${base}/status`)).ok, { what: "WebKitWebDriver" });
  const session = await Session.create(base, {
    "webkitgtk:browserOptions": { binary, args: [] },
  });
  await waitFor(async () => {
    const state = await session.execute("return [location.href, document.readyState];");
    return state[0].startsWith("vantrel://app/") && state[1] === "complete";
  }, { timeout: 20000, what: "the page to load" });
  return {
    home,
    env,
    session,
    // The program's process: the one child of the driver started from `binary`.
    programPid: () => childrenOf(driver.pid).find((pid) => commandOf(pid) === binary),
    async stop() {
      await session.end();
      driver.kill("SIGTERM");
      await new Promise((r) => (driver.exitCode !== null ? r() : driver.once("exit", r)));
      bus.stop();
    },
    driverLog: () => fs.readFileSync(path.join(home.root, "driver.log"), "utf8"),
  };
}

// Starts the program through the driver without the automation hook and reports whether a
// session came up within `waitMs`. Ends the driver and the program it started.
export async function startUnautomated({ binary, waitMs }) {
  const home = isolatedHome();
  const port = await freePort();
  const bus = privateBus();
  const env = { ...process.env, ...home.env, DBUS_SESSION_BUS_ADDRESS: bus.address };
  delete env.VANTREL_AUTOMATION;
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" });
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitFor(async () => (await fetch(`${base}/status`)).ok, { what: "WebKitWebDriver" });
    const attempt = Session.create(base, { "webkitgtk:browserOptions": { binary, args: [] } })
      .then((session) => { session.end(); return true; }, () => false);
    const created = await Promise.race([attempt, new Promise((r) => setTimeout(() => r(false), waitMs))]);
    const children = childrenOf(driver.pid);
    const programStarted = children.some((pid) => commandOf(pid) === binary);
    for (const pid of children) {
      try { process.kill(pid, "SIGTERM"); } catch {}
    }
    return { created, programStarted };
  } finally {
    driver.kill("SIGTERM");
    await new Promise((r) => (driver.exitCode !== null ? r() : driver.once("exit", r)));
    bus.stop();
    fs.rmSync(home.root, { recursive: true, force: true });
  }
}

function childrenOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/)
      .filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

function commandOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
  } catch {
    return "";
  }
}

// True once the process has ended (gone, or a zombie waiting for its parent).
export function processEnded(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).startsWith("Z");
  } catch {
    return true;
  }
}
