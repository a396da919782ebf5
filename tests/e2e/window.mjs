// The window as a user meets it: work is never trapped or hidden, and the page works from the
// keyboard and for a screen reader, in both themes.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { waitFor } from "./harness.mjs";
import {
  KEY, accessibilityFaults, buttonNamed, buttonTitled, click, find, focused, pageText, press, setTheme, tabRound,
  unseenFocus, waitForText,
} from "./page.mjs";
import { commitFile, numberedLines, sharedRepository } from "./repos.mjs";

const THEMES = ["dark", "light"];

// `ctx`: session(), root(), env() (the program's environment) and picked() (the folder the
// picker answers with).
export function registerWindowTests(test, ctx) {
  const session = () => ctx.session();
  let repos;

  async function toDashboard() {
    if (await session().execute("return document.querySelector('.toolbar') !== null;")) {
      await click(session(), buttonTitled("Back to home"));
    }
    await find(session(), buttonNamed("Open Local Repo"), "the dashboard");
  }

  async function openPicked() {
    await toDashboard();
    await click(session(), buttonNamed("Open Local Repo"));
    await waitFor(() => session().execute("return document.querySelector('.toolbar .sync-btn:not(:disabled)') !== null;"),
      { timeout: 15000, what: "the repository screen" });
  }

  // What a keyboard or screen-reader user would miss on the screen as shown, each theme in
  // turn: a colour scheme native controls are not told, axe-core's critical and serious
  // findings, and controls that hold the focus without showing it.
  async function faultsOf(screen) {
    const faults = { colourScheme: [], axe: [], unseenFocus: [] };
    const before = await session().execute("return document.documentElement.getAttribute('data-theme');");
    try {
      for (const theme of THEMES) {
        await setTheme(session(), theme);
        const scheme = await session().execute("return getComputedStyle(document.documentElement).colorScheme;");
        if (scheme !== theme) faults.colourScheme.push(`${theme} theme: ${scheme}`);
        for (const v of await accessibilityFaults(session())) faults.axe.push({ theme, ...v });
      }
    } finally {
      await setTheme(session(), before);
    }
    const round = await tabRound(session());
    if (round.length === 0) faults.unseenFocus.push("Tab reached no control");
    faults.unseenFocus.push(...unseenFocus(round));
    return { faults, round };
  }

  const NONE = { colourScheme: [], axe: [], unseenFocus: [] };

  async function assertSound(screen) {
    const { faults, round } = await faultsOf(screen);
    assert.deepEqual(faults, NONE, screen);
    return round;
  }

  // The user's clone with a server, reopened in the page: `setUp` changes it first.
  async function freshRepository(setUp = () => {}) {
    await toDashboard();
    repos = sharedRepository(ctx.root(), ctx.picked(), ctx.env(), {
      "shared.txt": numberedLines(5), "notes.txt": numberedLines(5), "long.txt": numberedLines(300),
    });
    setUp();
    await openPicked();
  }

  // Opens a dialog with Enter on the control `opener`, checks it, closes it with `close`, and
  // checks that the focus came back to the opener.
  // `prepare` unfolds what the dialog hides at first.
  async function checkDialog(name, opener, close, prepare = async () => {}) {
    await session().execute("document.querySelector(arguments[0]).focus();", opener);
    await press(session(), KEY.enter);
    await waitFor(() => session().execute(
      "const d = document.querySelector('[role=dialog][aria-modal=true]'); return d !== null && d.contains(document.activeElement);"),
    { timeout: 10000, what: `the ${name} with the focus inside` });
    const title = await session().execute(
      "const d = document.querySelector('[role=dialog]'); return document.getElementById(d.getAttribute('aria-labelledby'))?.textContent;");
    assert.ok(title && title.trim().length > 0, `${name}: the dialog is named by its title`);
    await prepare();
    const round = await assertSound(name);
    assert.deepEqual(round.filter((c) => !c.inDialog).map((c) => c.key), [], `${name}: Tab left the dialog`);
    const shiftBack = await (async () => { await press(session(), KEY.tab, [KEY.shift]); return focused(session()); })();
    assert.equal(shiftBack?.inDialog, true, `${name}: Shift+Tab left the dialog`);
    await close();
    await waitFor(() => session().execute("return document.querySelector('[role=dialog]') === null;"),
      { timeout: 10000, what: `the ${name} to close` });
    assert.equal(await session().execute("return document.activeElement === document.querySelector(arguments[0]);", opener),
      true, `${name}: the focus went back to the control that opened it`);
  }

  test("the dashboard names its controls, shows the focus and follows the theme", async () => {
    await toDashboard();
    await assertSound("the dashboard");
  });

  test("a conflicted sync whose local side is kept is offered and gets its merge commit", async () => {
    const picked = ctx.picked();
    await freshRepository(() => {
      commitFile(repos.theirs, repos.other, "shared.txt", numberedLines(5, { 1: "from the server" }), "theirs", true);
      commitFile(repos.ours, picked, "shared.txt", numberedLines(5, { 1: "from here" }), "ours");
    });
    await click(session(), "//button[contains(@class, 'sync-btn')]");
    await waitForText(session(), /1 Merge Conflict\b/, "the conflict view");
    const { faults: conflictViewFaults } = await faultsOf("the conflict view");

    // The user keeps the local side, which equals HEAD: nothing shows in the Changes list.
    fs.writeFileSync(path.join(picked, "shared.txt"), repos.ours("show", "HEAD:shared.txt"));
    await click(session(), buttonNamed("Mark Resolved"));
    await waitFor(async () => !(await pageText(session())).includes("Mark Resolved"),
      { timeout: 15000, what: "the conflict card to go" });
    assert.ok(fs.existsSync(path.join(picked, ".git", "MERGE_HEAD")), "the merge is still open");
    const text = await pageText(session());
    assert.doesNotMatch(text, /No conflicts or unresolved files/);
    assert.match(text, /All conflicts are resolved, but the merge is not committed yet\./);

    await click(session(), buttonNamed("Commit Merge"));
    await waitFor(() => !fs.existsSync(path.join(picked, ".git", "MERGE_HEAD")),
      { timeout: 15000, what: "the merge to be concluded" });
    assert.equal(repos.ours("rev-list", "--parents", "-n", "1", "HEAD").trim().split(" ").length, 3,
      "the commit has both sides as parents");
    assert.equal(fs.readFileSync(path.join(picked, "shared.txt"), "utf8"), numberedLines(5, { 1: "from here" }));
    assert.deepEqual(conflictViewFaults, NONE, "the conflict view");
  });

  test("a sync that cannot put the changes back says where they are until dismissed", async () => {
    const picked = ctx.picked();
    await freshRepository(() => {
      commitFile(repos.theirs, repos.other, "notes.txt", numberedLines(5, { 2: "the server's notes" }), "notes", true);
      fs.writeFileSync(path.join(picked, "notes.txt"), numberedLines(5, { 2: "my unsaved notes" }));
    });
    await waitForText(session(), /notes\.txt/, "the edited file in the changes list");
    await click(session(), "//button[contains(@class, 'sync-btn')]");
    await waitForText(session(), /kept in the stash/, "the word of the stash");
    assert.match(repos.ours("stash", "list"), /Vantrel auto-stash/);
    // Well past the toast's 3 seconds, the text is still there.
    await new Promise((r) => setTimeout(r, 4500));
    assert.match(await pageText(session()), /kept in the stash/);
    assert.equal(await session().execute("return document.querySelector('[role=alert]')?.textContent.includes('kept in the stash') ?? false;"),
      true, "a screen reader is told at once");
    await click(session(), buttonTitled("Dismiss"));
    await waitFor(async () => !(await pageText(session())).includes("kept in the stash"),
      { timeout: 5000, what: "the notice to go" });
  });

  test("with the broken-merge banner shown, opening a diff scrolls the diff alone", async () => {
    const picked = ctx.picked();
    await freshRepository(() => {
      repos.ours("commit", "-q", "--allow-empty", "-m", "Merge remote-tracking branch 'origin/main'");
      fs.writeFileSync(path.join(picked, "long.txt"), numberedLines(300, { 250: "changed far down" }));
    });
    await find(session(), "//*[contains(@class, 'banner')][contains(., 'broken merge commit')]", "the broken-merge banner");
    await assertSound("the broken-merge banner");
    try {
      for (const [width, height] of [[1000, 700], [1024, 640]]) {
        await session().command("POST", "/window/rect", { width, height });
        await click(session(), "//button[contains(@class, 'file-name')][contains(normalize-space(.), 'long.txt')]");
        await waitFor(() => session().execute("return document.querySelector('tr[data-first-change]') !== null;"),
          { timeout: 15000, what: "the diff's first change" });
        const seen = await session().execute(`
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          await new Promise((r) => setTimeout(r, 100));
          const box = (q) => document.querySelector(q).getBoundingClientRect();
          const diff = box(".diff-body"), first = box("tr[data-first-change]");
          return { document: document.scrollingElement.scrollTop, body: document.body.scrollTop,
                   app: document.getElementById("app").scrollTop, toolbar: box(".toolbar").top,
                   tabsShown: box(".tabs").top >= 0 && box(".tabs").bottom <= innerHeight,
                   fileList: box(".file-list").height,
                   firstChangeShown: first.top >= diff.top && first.bottom <= diff.bottom };`);
        assert.deepEqual(seen, { document: 0, body: 0, app: 0, toolbar: 0, tabsShown: true,
          fileList: seen.fileList, firstChangeShown: true }, `at ${width}x${height}`);
        assert.ok(seen.fileList > 60, `at ${width}x${height} the file list is ${seen.fileList} px high`);
        await click(session(), "//div[contains(@class, 'diff-view')]//button[contains(@class, 'close-btn')]");
      }
    } finally {
      await session().command("POST", "/window/rect", { width: 1000, height: 700 });
    }
  });

  test("the changes list, the history and each dialog name their controls and show the focus", async () => {
    // Two deploy targets, so that a deploy asks which one (logging in with a key: a password
    // would go to the system's secret store, which this session has none of).
    for (const n of [1, 2]) {
      const saved = await session().invoke("save_deploy_target", { target: {
        id: `e2e-target-${n}`, name: `Server ${n}`, host: "127.0.0.1", user: "deploy", remote_path: "/srv/site",
        ssh_key_name: "id_e2e", port: 22, auth_type: "key" } });
      assert.equal(saved.ok, true, JSON.stringify(saved));
    }
    await freshRepository(() => {
      fs.writeFileSync(path.join(ctx.picked(), "long.txt"), numberedLines(300, { 250: "changed far down" }));
      fs.writeFileSync(path.join(ctx.picked(), "second.txt"), "another change\n");
    });
    await waitForText(session(), /second\.txt/, "the new file in the changes list");

    const round = await assertSound("the changes list");
    assert.ok(round.some((c) => c.key.endsWith("button.row-discard")), "Tab reached a row's discard button");

    // The settings dialog; closing it also reads the deploy targets again.
    const closeWith = (control) => async () => {
      await session().execute("document.querySelector(arguments[0]).focus();", control);
      await press(session(), KEY.enter);
    };
    // Every section of the settings unfolded, with both forms open.
    const unfoldSettings = async () => {
      await session().execute(`
        for (const toggle of document.querySelectorAll("[role=dialog] .section-toggle")) {
          if (!toggle.querySelector(".arrow.open")) toggle.click();
        }`);
      await click(session(), buttonNamed("+ Add Provider"));
      await click(session(), buttonNamed("+ Add Deploy Target"));
      await find(session(), "//select[@id='provider-type']", "the provider form");
    };
    await checkDialog("settings panel", ".settings-tab", closeWith("[role=dialog] .close-btn"), unfoldSettings);

    await click(session(), "//input[@type='checkbox'][@aria-label='second.txt']");
    await checkDialog("deploy picker", ".file-list .deploy-btn",
      () => session().execute("document.querySelector('.deploy-overlay').click();"));
    await checkDialog(".gitignore editor", ".gitignore-btn", closeWith(".gitignore-cancel"));

    // The branch menu, open over the repository screen.
    await click(session(), "//button[contains(@class, 'branch-btn')]");
    await find(session(), buttonNamed("+ New Branch"), "the branch menu");
    await assertSound("the branch menu");
    // Tab from the menu's button leaves it (its items are reached by the arrow keys), which
    // closes it.
    assert.equal(await session().execute("return document.querySelector('.branch-dropdown');"), null,
      "Tab out of the branch menu closed it");

    // The history with its newest commit unfolded.
    await click(session(), "//button[contains(@class, 'tab')][contains(normalize-space(.), 'History')]");
    await click(session(), "//button[contains(@class, 'commit-item')]", "the history");
    await find(session(), "//*[contains(@class, 'commit-detail')]", "the unfolded commit");
    await assertSound("the history");
  });

  test("a repository without a server offers its link panel to every user", async () => {
    await freshRepository(() => {
      repos.ours("remote", "remove", "origin");
      fs.writeFileSync(path.join(ctx.picked(), "notes.txt"), "changed\n");
    });
    await find(session(), "//*[contains(@class, 'link-remote')]", "the link-remote panel");
    await assertSound("the link-remote panel");
  });
}
