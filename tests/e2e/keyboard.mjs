// Every road of the window walked with the keyboard alone (Tab, Shift+Tab, Enter, Space, the
// arrow and Page keys): no pointer event, and after each action the focus on a named control.
// axe-core looks at each screen on the way, in both themes.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { waitFor } from "./harness.mjs";
import { KEY, accessibilityFaults, pageText, press, setTheme, waitForText } from "./page.mjs";
import {
  answerPrompt, arrowTo, assertFocusOn, assertNoPointerEvents, countPointerEvents, focusedControl, tabTo, typeText,
} from "./keys.mjs";
import { commitFile, numberedLines, sharedRepository } from "./repos.mjs";

const button = (name) => ({ role: "button", name });
const tab = (name) => ({ role: "tab", name });
const SYNC = button(/^(Sync|Push|Pull)\b/);

// `ctx`: session(), root(), env() and picked(), as for the window tests.
export function registerKeyboardTests(test, ctx) {
  const session = () => ctx.session();
  let repos;

  // axe-core's critical and serious findings on the screen as shown, in both themes; the
  // palette's contrast is known and left aside.
  async function assertAxeClean(screen) {
    const found = [];
    const before = await session().execute("return document.documentElement.getAttribute('data-theme');");
    try {
      for (const theme of ["dark", "light"]) {
        await setTheme(session(), theme);
        for (const v of await accessibilityFaults(session())) found.push({ theme, ...v });
      }
    } finally {
      await setTheme(session(), before);
    }
    assert.deepEqual(found, [], `axe-core on ${screen}`);
  }

  const onDashboard = () => session().execute("return document.querySelector('.dash-header') !== null;");

  // From wherever the window is, by keys: home to the dashboard, then "Open Local Repo", which
  // the picker answers with the picked folder.
  async function openByKeyboard() {
    if (!(await onDashboard())) {
      await tabTo(session(), button("Back to home"));
      await press(session(), KEY.enter);
      await waitFor(onDashboard, { timeout: 10000, what: "the dashboard" });
      await assertFocusOn(session(), button("Open Local Repo"), "back home");
    }
    await tabTo(session(), button("Open Local Repo"));
    await press(session(), KEY.enter);
    await waitFor(() => session().execute("return document.querySelector('.toolbar .sync-btn:not(:disabled)') !== null;"),
      { timeout: 15000, what: "the repository screen" });
    await assertFocusOn(session(), tab(/^Changes/), "a repository opened");
  }

  // The user's clone with a server, `setUp` changing it first, opened by the keyboard.
  async function freshRepository(setUp = () => {}) {
    if (!(await onDashboard())) {
      await tabTo(session(), button("Back to home"));
      await press(session(), KEY.enter);
      await waitFor(onDashboard, { timeout: 10000, what: "the dashboard" });
    }
    repos = sharedRepository(ctx.root(), ctx.picked(), ctx.env(), {
      "shared.txt": numberedLines(5), "notes.txt": numberedLines(5), "long.txt": numberedLines(300),
    });
    setUp();
    await countPointerEvents(session());
    await openByKeyboard();
  }

  const head = () => repos.ours("rev-parse", "HEAD").trim();
  const subjectOf = (rev) => repos.ours("log", "-1", "--format=%s", rev).trim();

  async function commitByKeyboard(file, message) {
    await tabTo(session(), { role: "checkbox", name: file });
    await press(session(), KEY.space);
    await waitFor(() => session().execute("return document.activeElement.checked === true;"),
      { timeout: 5000, what: `${file} ticked` });
    await assertFocusOn(session(), { role: "checkbox", name: file }, "a file ticked");
    await tabTo(session(), { role: "textbox", name: "Commit message" });
    await typeText(session(), message);
    const before = head();
    await press(session(), KEY.enter, [KEY.control]);
    await waitFor(() => head() !== before && subjectOf("HEAD") === message, { timeout: 15000, what: "the commit" });
  }

  const scrollOfDiff = () => session().execute("return document.querySelector('.diff-body').scrollTop;");
  // The diff's scroll once a key's (smooth) scrolling has come to rest.
  async function restingScroll() {
    let last = await scrollOfDiff();
    await waitFor(async () => {
      await new Promise((r) => setTimeout(r, 150));
      const now = await scrollOfDiff();
      const resting = now === last;
      last = now;
      return resting;
    }, { timeout: 5000, what: "the diff's scrolling to come to rest" });
    return last;
  }

  // Tab to the open diff's body, scroll it with the keys, move the splitter, close the diff
  // with its button: the focus goes back to `opener`.
  async function readDiffByKeyboard(file, opener) {
    await tabTo(session(), { role: "region", name: `Diff of ${file}` });
    const start = await restingScroll();
    await press(session(), KEY.pageDown);
    const down = await restingScroll();
    assert.ok(down > start, `Page Down scrolled the diff from ${start} to ${down}`);
    await press(session(), KEY.up);
    const up = await restingScroll();
    assert.ok(up < down, `the up arrow scrolled the diff from ${down} to ${up}`);
    await assertAxeClean(`the diff of ${file}`);

    await tabTo(session(), { role: "separator", name: "Resize sidebar" }, { back: true });
    const width = () => session().execute("return Number(document.activeElement.getAttribute('aria-valuenow'));");
    const wide = await width();
    await press(session(), KEY.left);
    await waitFor(async () => (await width()) === wide - 10, { timeout: 5000, what: "the splitter to move" });

    await tabTo(session(), button("Close diff"));
    await press(session(), KEY.enter);
    await waitFor(() => session().execute("return document.querySelector('.diff-view') === null;"),
      { timeout: 5000, what: "the diff to close" });
    await assertFocusOn(session(), opener, "the diff closed");
  }

  test("by keyboard: open, tick, commit, a diff, the history and a commit's file diff, uncommit, undo, sync", async () => {
    await freshRepository(() => {
      fs.writeFileSync(path.join(ctx.picked(), "notes.txt"), numberedLines(5, { 3: "by keys" }));
      fs.writeFileSync(path.join(ctx.picked(), "long.txt"), numberedLines(300, { 250: "changed far down" }));
    });
    await assertAxeClean("the changes list");

    await commitByKeyboard("notes.txt", "keyboard commit");
    await assertFocusOn(session(), { role: "textbox", name: "Commit message" }, "a commit from the message box");

    // A working file's diff, opened from its row.
    await tabTo(session(), button("long.txt"), { back: true });
    await press(session(), KEY.enter);
    await waitFor(() => session().execute("return document.querySelector('tr[data-first-change]') !== null;"),
      { timeout: 15000, what: "the diff of long.txt" });
    await assertFocusOn(session(), button("long.txt"), "a diff opened");
    await readDiffByKeyboard("long.txt", button("long.txt"));

    // The history, by the arrow key from the Changes tab.
    await tabTo(session(), tab(/^Changes/), { back: true });
    await press(session(), KEY.right);
    await assertFocusOn(session(), tab(/^History/), "the History tab chosen");
    await tabTo(session(), button(/keyboard commit/));
    await press(session(), KEY.enter);
    await tabTo(session(), button("M notes.txt"));
    await assertAxeClean("the history with a commit unfolded");
    await press(session(), KEY.enter);
    await waitFor(() => session().execute("return document.querySelector('.diff-view') !== null;"),
      { timeout: 15000, what: "the commit's diff of notes.txt" });
    await assertFocusOn(session(), button("M notes.txt"), "a commit's file diff opened");
    await tabTo(session(), button("Close diff"));
    await press(session(), KEY.enter);
    await assertFocusOn(session(), button("M notes.txt"), "the commit's diff closed");

    // Uncommit the newest commit: the focus goes to the newest commit left.
    await tabTo(session(), button("Uncommit"), { back: true });
    const committed = head();
    await press(session(), KEY.enter);
    await waitFor(() => head() !== committed, { timeout: 15000, what: "the uncommit" });
    await assertFocusOn(session(), button(/\bfirst\b/), "uncommitted");

    // Commit again from the Changes tab, then undo it: the undo button is disabled then, and
    // the focus goes to the sync button beside it.
    await tabTo(session(), tab(/^History/), { back: true });
    await press(session(), KEY.left);
    await assertFocusOn(session(), tab(/^Changes/), "the Changes tab chosen");
    await commitByKeyboard("notes.txt", "committed again");
    await tabTo(session(), button("Undo"), { back: true });
    const again = head();
    await press(session(), KEY.enter);
    await waitFor(() => head() !== again, { timeout: 15000, what: "the undo" });
    await assertFocusOn(session(), SYNC, "undone");

    // Sync: the focus is back on the sync button once it is enabled again.
    commitFile(repos.theirs, repos.other, "shared.txt", numberedLines(5, { 5: "from the server" }), "theirs", true);
    await press(session(), KEY.enter);
    await waitFor(() => fs.readFileSync(path.join(ctx.picked(), "shared.txt"), "utf8").includes("from the server"),
      { timeout: 20000, what: "the sync to pull" });
    await waitFor(() => session().execute("return document.querySelector('.sync-btn:not(:disabled)') !== null;"),
      { timeout: 20000, what: "the sync to end" });
    await assertFocusOn(session(), SYNC, "synced");
    await assertNoPointerEvents(session());
  });

  test("by keyboard: a branch created and switched from the branch menu", async () => {
    await freshRepository();
    await tabTo(session(), button("main"));
    await press(session(), KEY.enter);
    await assertFocusOn(session(), { role: "menuitemradio", name: "main" }, "the branch menu opened");
    await assertAxeClean("the branch menu");
    await arrowTo(session(), KEY.up, { role: "menuitem", name: "+ New Branch" });
    await answerPrompt(session(), KEY.enter, "by-keys");
    await waitFor(() => repos.ours("branch", "--show-current").trim() === "by-keys",
      { timeout: 15000, what: "the new branch" });
    await waitForText(session(), /Created and switched to by-keys/);
    await assertFocusOn(session(), { role: "menuitem", name: "+ New Branch" }, "a branch created");

    // Back to main from the menu, still open: the focus goes back to the menu's button.
    await arrowTo(session(), KEY.down, { role: "menuitemradio", name: "main" });
    await press(session(), KEY.enter);
    await waitFor(() => repos.ours("branch", "--show-current").trim() === "main", { timeout: 15000, what: "the switch" });
    await assertFocusOn(session(), button("main"), "a branch switched");
    assert.equal(await session().execute("return document.querySelector('[role=menu]');"), null, "the menu closed");

    // Tab out of the open menu closes it.
    await press(session(), KEY.enter);
    await assertFocusOn(session(), { role: "menuitemradio" }, "the branch menu opened again");
    await press(session(), KEY.tab);
    await assertFocusOn(session(), SYNC, "Tab out of the menu");
    assert.equal(await session().execute("return document.querySelector('[role=menu]');"), null, "Tab closed the menu");
    await assertNoPointerEvents(session());
  });

  test("by keyboard: a conflicted sync, the conflict resolved and the merge committed", async () => {
    const picked = ctx.picked();
    await freshRepository(() => {
      commitFile(repos.theirs, repos.other, "shared.txt", numberedLines(5, { 1: "from the server" }), "theirs", true);
      commitFile(repos.ours, picked, "shared.txt", numberedLines(5, { 1: "from here" }), "ours");
    });
    await tabTo(session(), SYNC);
    await press(session(), KEY.enter);
    await waitForText(session(), /1 Merge Conflict\b/, "the conflict view");
    await assertFocusOn(session(), SYNC, "a sync with a conflict");
    await assertAxeClean("the conflict view");

    fs.writeFileSync(path.join(picked, "shared.txt"), numberedLines(5, { 1: "from both" }));
    await tabTo(session(), button("Mark Resolved"));
    await press(session(), KEY.enter);
    await waitForText(session(), /the merge is not committed yet/, "the merge to be offered");
    await assertFocusOn(session(), button("Commit Merge"), "the last conflict resolved");

    await press(session(), KEY.enter);
    await waitFor(() => !fs.existsSync(path.join(picked, ".git", "MERGE_HEAD")), { timeout: 15000, what: "the merge commit" });
    assert.equal(repos.ours("rev-list", "--parents", "-n", "1", "HEAD").trim().split(" ").length, 3);
    await assertFocusOn(session(), tab(/^Changes/), "the merge committed");
    await assertNoPointerEvents(session());
  });

  test("by keyboard: the settings, the deploy picker and the .gitignore editor, each left by its own button", async () => {
    for (const n of [1, 2]) {
      const saved = await session().invoke("save_deploy_target", { target: {
        id: `keys-target-${n}`, name: `Keys ${n}`, host: "127.0.0.1", user: "deploy", remote_path: "/srv/site",
        ssh_key_name: "id_e2e", port: 22, auth_type: "key" } });
      assert.equal(saved.ok, true, JSON.stringify(saved));
    }
    try {
      await freshRepository(() => fs.writeFileSync(path.join(ctx.picked(), "notes.txt"), "changed\n"));

      await tabTo(session(), button("Settings"));
      await press(session(), KEY.enter);
      await waitFor(() => session().execute("return document.querySelector('[role=dialog]')?.contains(document.activeElement) ?? false;"),
        { timeout: 10000, what: "the settings with the focus inside" });
      await tabTo(session(), button("Close"));
      await press(session(), KEY.enter);
      await assertFocusOn(session(), button("Settings"), "the settings closed");

      await tabTo(session(), { role: "checkbox", name: "notes.txt" });
      await press(session(), KEY.space);
      await tabTo(session(), button("Deploy 1"), { back: true });
      await press(session(), KEY.enter);
      await waitForText(session(), /Select Deploy Target/, "the deploy picker");
      await assertAxeClean("the deploy picker");
      await tabTo(session(), button("Close"));
      await press(session(), KEY.enter);
      await waitFor(() => session().execute("return document.querySelector('[role=dialog]') === null;"),
        { timeout: 5000, what: "the picker to close" });
      await assertFocusOn(session(), button("Deploy 1"), "the deploy picker closed");

      await tabTo(session(), button("Generate .gitignore"), { back: true });
      await press(session(), KEY.enter);
      await waitForText(session(), /Generated \.gitignore/, "the .gitignore editor");
      await tabTo(session(), { role: "textbox", name: "Generated .gitignore" });
      await press(session(), KEY.end, [KEY.control]);
      await typeText(session(), "\nkeys.log\n");
      await tabTo(session(), button("Save .gitignore"));
      await press(session(), KEY.enter);
      const gitignore = path.join(ctx.picked(), ".gitignore");
      await waitFor(() => fs.existsSync(gitignore), { timeout: 10000, what: "the .gitignore" });
      assert.match(fs.readFileSync(gitignore, "utf8"), /\nkeys\.log\n/);
      await assertFocusOn(session(), tab(/^Changes/), "the .gitignore saved");
      await assertNoPointerEvents(session());
    } finally {
      for (const n of [1, 2]) await session().invoke("remove_deploy_target", { targetId: `keys-target-${n}` });
    }
  });

  test("by keyboard: the broken-merge banner's copy, and the notice of work kept in the stash dismissed", async () => {
    const picked = ctx.picked();
    await freshRepository(() => {
      repos.ours("commit", "-q", "--allow-empty", "-m", "Merge remote-tracking branch 'origin/main'");
      commitFile(repos.theirs, repos.other, "notes.txt", numberedLines(5, { 2: "the server's notes" }), "notes", true);
      fs.writeFileSync(path.join(picked, "notes.txt"), numberedLines(5, { 2: "my unsaved notes" }));
    });
    await tabTo(session(), button("Copy repair prompt for Claude"));
    await assertAxeClean("the broken-merge banner");
    await press(session(), KEY.enter);
    await assertFocusOn(session(), button("Copied!"), "the repair prompt copied");

    await tabTo(session(), SYNC, { back: true });
    await press(session(), KEY.enter);
    await waitForText(session(), /kept in the stash/, "the word of the stash", 20000);
    await assertFocusOn(session(), SYNC, "a sync that kept the work in the stash");
    const before = await (async () => {
      let previous = null;
      for (let i = 0; i < 80; i += 1) {
        const now = await focusedControl(session());
        if (now?.name === "Dismiss") return previous;
        previous = now;
        await press(session(), KEY.tab);
      }
      assert.fail("Tab never reached the notice's Dismiss button");
    })();
    await press(session(), KEY.enter);
    await waitFor(async () => !(await pageText(session())).includes("kept in the stash"),
      { timeout: 5000, what: "the notice to go" });
    await assertFocusOn(session(), { role: before.role, name: before.name }, "the notice dismissed");
    await assertNoPointerEvents(session());
  });
}
