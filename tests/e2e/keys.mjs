// The keyboard user's hands for the window tests: keys only, never the pointer, and what the
// focused control is called.
import assert from "node:assert/strict";
import { waitFor } from "./harness.mjs";
import { KEY, press } from "./page.mjs";

// The focused control as a screen reader names it: its role and its name (aria-label, the
// elements aria-labelledby names, a field's label, its text, its title), or null when the
// focus is on no control.
const CONTROL_PROBE = `
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return null;
  // The text a screen reader reads: what aria-hidden parts and icons leave.
  const text = (n) => {
    let out = "";
    const walk = (node) => {
      for (const c of node.childNodes) {
        if (c.nodeType === Node.TEXT_NODE) out += c.data;
        else if (c.nodeType === Node.ELEMENT_NODE && c.getAttribute("aria-hidden") !== "true" && c.tagName !== "svg") walk(c);
      }
    };
    if (n) walk(n);
    return out.replace(/\\s+/g, " ").trim();
  };
  const implicit = { BUTTON: "button", TEXTAREA: "textbox", SELECT: "combobox", SUMMARY: "button", A: "link" };
  const role = el.getAttribute("role") ||
    (el.tagName === "INPUT" ? (el.type === "checkbox" ? "checkbox" : "textbox") : implicit[el.tagName] ?? el.tagName.toLowerCase());
  const labelledby = el.getAttribute("aria-labelledby");
  const name = el.getAttribute("aria-label") ||
    (labelledby ? labelledby.split(/\\s+/).map((id) => text(document.getElementById(id))).join(" ") : "") ||
    (el.labels && el.labels.length ? text(el.labels[0]) : "") ||
    (["TEXTAREA", "INPUT", "SELECT"].includes(el.tagName) ? "" : text(el)) ||
    el.getAttribute("title") || el.getAttribute("placeholder") || "";
  return { role, name, className: [...el.classList].filter((c) => !c.startsWith("svelte-")).join(" ") };`;

export const focusedControl = (session) => session.execute(CONTROL_PROBE);

const describe = (control) => (control ? `${control.role} "${control.name}"` : "nothing");

function matches(control, want) {
  if (!control) return false;
  if (want.role && control.role !== want.role) return false;
  if (want.name instanceof RegExp) return want.name.test(control.name);
  if (want.name !== undefined) return control.name === want.name;
  return true;
}

/** Asserts that the focus is on the control `want` names ({role, name}), waiting a little for
 * an action that moves it once its answer is on screen. */
export async function assertFocusOn(session, want, what) {
  let last = null;
  try {
    await waitFor(async () => matches((last = await focusedControl(session)), want), { timeout: 5000, what });
  } catch {
    assert.fail(`${what}: the focus is on ${describe(last)}, not on ${want.role ?? "a control"} "${want.name}"`);
  }
  assert.ok(last.name.length > 0, `${what}: the focused control has a name`);
}

/** Presses Tab (Shift+Tab with `back`) until the focus is on the control `want` names. */
export async function tabTo(session, want, { back = false, limit = 80 } = {}) {
  const seen = [];
  for (let i = 0; i < limit; i += 1) {
    await press(session, KEY.tab, back ? [KEY.shift] : []);
    const now = await focusedControl(session);
    if (matches(now, want)) return now;
    seen.push(describe(now));
  }
  assert.fail(`Tab never reached ${want.role ?? "a control"} "${want.name}"; it went through: ${seen.join(", ")}`);
}

/** Presses `key` until the focus is on the control `want` names (arrow keys in a menu). */
export async function arrowTo(session, key, want, limit = 12) {
  for (let i = 0; i < limit; i += 1) {
    if (matches(await focusedControl(session), want)) return;
    await press(session, key);
  }
  assert.fail(`${want.name} was never reached with the arrow keys`);
}

/** Types `text` key by key into the focused field; a line break is the Enter key. */
export async function typeText(session, text) {
  const keys = [...text].map((c) => (c === "\n" ? KEY.enter : c));
  const actions = keys.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]);
  await session.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await session.command("DELETE", "/actions");
}

/** Answers the page's text prompt with `text`, after the key press that opened it. The key
 * press is answered only once the prompt has closed, so the prompt is answered meanwhile. */
export async function answerPrompt(session, key, text) {
  const pressed = session.command("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: key }, { type: "keyUp", value: key }] }],
  });
  try {
    await waitFor(() => session.command("GET", "/alert/text").then(() => true, () => false),
      { timeout: 10000, what: "the prompt" });
    await session.command("POST", "/alert/text", { text });
    await session.command("POST", "/alert/accept", {});
  } finally {
    await pressed;
    await session.command("DELETE", "/actions");
  }
}

// Every pointer event the page sees from now on is counted: a keyboard walk must make none.
// A button pressed by Enter or Space gives a click of detail 0 and no pointer type.
const POINTER_COUNTER = `
  window.__pointerEvents = [];
  if (!window.__pointerCounting) {
    window.__pointerCounting = true;
    for (const type of ["pointerdown", "pointerup", "mousedown", "mouseup", "click", "dblclick", "contextmenu"]) {
      window.addEventListener(type, (event) => {
        if (type === "click" && event.detail === 0 && !event.pointerType) return;
        window.__pointerEvents.push(type + " on " + (event.target?.className ?? event.target?.nodeName));
      }, true);
    }
  }
  return true;`;

export const countPointerEvents = (session) => session.execute(POINTER_COUNTER);

export async function assertNoPointerEvents(session) {
  assert.deepEqual(await session.execute("return window.__pointerEvents ?? ['the counter was lost'];"), [],
    "the walk used the pointer");
}
