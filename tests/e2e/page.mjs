// What a user does in the page (clicks, keys, the screen reader's view) for the window tests.
import fs from "node:fs";
import { createRequire } from "node:module";
import { waitFor } from "./harness.mjs";

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

export const KEY = {
  tab: "\uE004", enter: "\uE007", shift: "\uE008", control: "\uE009", space: "\uE00D", pageUp: "\uE00E",
  pageDown: "\uE00F", end: "\uE010", home: "\uE011", left: "\uE012", up: "\uE013", right: "\uE014", down: "\uE015",
};

const elementId = (found) => Object.values(found)[0];

// The first element that `xpath` names, waited for.
export async function find(session, xpath, what = xpath, timeout = 15000) {
  return waitFor(async () => {
    const found = await session.command("POST", "/elements", { using: "xpath", value: xpath });
    return found.length > 0 && found[0];
  }, { timeout, what });
}

export async function click(session, xpath, what) {
  const element = await find(session, xpath, what);
  await session.command("POST", `/element/${elementId(element)}/click`, {});
}

export const buttonNamed = (text) => `//button[normalize-space(.)=${JSON.stringify(text)}]`;
export const buttonTitled = (title) => `//button[@title=${JSON.stringify(title)}]`;

// One key press, with modifiers held around it, through the real input path.
export async function press(session, key, modifiers = []) {
  const actions = [
    ...modifiers.map((value) => ({ type: "keyDown", value })),
    { type: "keyDown", value: key },
    { type: "keyUp", value: key },
    ...[...modifiers].reverse().map((value) => ({ type: "keyUp", value })),
  ];
  await session.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await session.command("DELETE", "/actions");
}

export const pageText = (session) => session.execute("return document.body.innerText;");

export async function waitForText(session, pattern, what = String(pattern), timeout = 15000) {
  await waitFor(async () => pattern.test(await pageText(session)), { timeout, what });
}

export async function setTheme(session, theme) {
  await session.execute(
    "document.documentElement.setAttribute('data-theme', arguments[0]);" +
      "return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));",
    theme,
  );
}

// axe-core's critical and serious findings on the page as shown, colour contrast left aside.
export async function accessibilityFaults(session) {
  const loaded = await session.execute("return typeof window.axe === 'object';");
  if (!loaded) await session.execute(`${axeSource}\n;window.axe = axe; return true;`);
  const violations = await session.execute(`
    return axe.run(document, { resultTypes: ["violations"] }).then((r) => r.violations.map((v) => ({
      id: v.id, impact: v.impact, nodes: v.nodes.slice(0, 4).map((n) => n.target.join(" ")) })));`);
  return violations.filter((v) => ["critical", "serious"].includes(v.impact) && v.id !== "color-contrast");
}

// Describes the focused element: where it is, whether it is drawn, and whether it shows the
// focus (an outline, or for a text field the accent border the palette gives it).
const FOCUS_PROBE = `
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return null;
  // Look at the focused state itself, not at a colour or opacity still easing towards it.
  for (const a of document.getAnimations()) if (a instanceof CSSTransition) a.finish();
  const all = document.getElementsByTagName("*");
  let index = 0;
  while (all[index] !== el) index += 1;
  let opacity = 1;
  for (let n = el; n; n = n.parentElement) opacity *= Number(getComputedStyle(n).opacity);
  const style = getComputedStyle(el);
  const box = el.getBoundingClientRect();
  const probe = document.createElement("span");
  probe.style.color = "var(--accent)";
  document.body.append(probe);
  const accent = getComputedStyle(probe).color;
  probe.remove();
  const field = el.matches("input:not([type=checkbox]):not([type=radio]), textarea, select");
  const outline = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 1;
  return {
    key: index + ":" + el.tagName.toLowerCase() + "." + [...el.classList].filter((c) => !c.startsWith("svelte-")).join("."),
    label: (el.getAttribute("aria-label") || el.getAttribute("title") || el.textContent || "").trim().slice(0, 40),
    opacity,
    visibility: style.visibility,
    onScreen: box.width > 0 && box.height > 0 && box.bottom > 0 && box.right > 0 &&
      box.top < innerHeight && box.left < innerWidth,
    shown: outline || (field && style.borderTopColor === accent),
    inDialog: el.closest('[aria-modal="true"]') !== null,
  };`;

export const focused = (session) => session.execute(FOCUS_PROBE);

// Tabs through the page (or the open dialog) until the focus comes round again, and returns
// every control it reached with what the focus probe saw.
export async function tabRound(session, limit = 120) {
  const seen = [];
  let blanks = 0;
  for (let i = 0; i < limit; i += 1) {
    await press(session, KEY.tab);
    const now = await focused(session);
    if (now === null) {
      if (++blanks > 2) break;
      continue;
    }
    if (seen.some((s) => s.key === now.key)) break;
    seen.push(now);
  }
  return seen;
}

// The controls of a round that the user could not see while they held the focus.
export function unseenFocus(round) {
  return round.filter((c) => c.opacity < 0.5 || c.visibility !== "visible" || !c.onScreen || !c.shown)
    .map((c) => `${c.key} "${c.label}" (opacity ${c.opacity}, on screen ${c.onScreen}, focus shown ${c.shown})`);
}
