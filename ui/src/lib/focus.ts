// Where the keyboard focus goes when an action takes away the control that started it: the
// control pressed is removed (a resolved conflict's card, a picked menu item) or disabled (the
// undo button once nothing is left to undo). Without a new place the focus would drop to the
// document, and the next Tab would start again from the top of the window.
import { tick } from 'svelte';

/** A control to move the focus to: a selector (its first match), or a function that finds it. */
export type FocusTarget = string | (() => Element | null | undefined);

/** The controls the focus falls back to after any action, in turn: the selected tab of the
 * repository screen (or its first tab while the view shown has none), then the dashboard's
 * "Open Local Repo". */
export const PAGE_FALLBACKS: FocusTarget[] = ['[role="tab"][aria-selected="true"]', '[role="tab"]', '.header-btn'];

/** Whether an element can hold the focus as it stands: in the document, enabled and drawn. */
export function canTakeFocus(el: Element | null | undefined): el is HTMLElement {
  if (!(el instanceof HTMLElement) || !el.isConnected) return false;
  if ((el as HTMLButtonElement).disabled === true) return false;
  if (el.closest('[inert], [hidden]')) return false;
  return true;
}

function resolve(target: FocusTarget): Element | null | undefined {
  return typeof target === 'string' ? document.querySelector(target) : target();
}

/** Whether the focus was lost: it is nowhere, on the document, or on a control that is gone
 * or can no longer take it. */
export function focusDropped(): boolean {
  const active = document.activeElement;
  if (active === null || active === document.body || active === document.documentElement) return true;
  return !canTakeFocus(active);
}

/** Moves the focus to the first target that can take it; answers whether one did. */
export function focusFirst(targets: FocusTarget[]): boolean {
  for (const target of targets) {
    const el = resolve(target);
    if (canTakeFocus(el)) {
      el.focus({ focusVisible: true } as FocusOptions);
      if (document.activeElement === el) return true;
    }
  }
  return false;
}

/** The control that has the focus now, or null when none has. */
function focusedControl(): HTMLElement | null {
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

/** A control drawn afresh in place of `el` (a screen built again): the same kind of element
 * with the same classes and the same name. */
export function twinOf(el: HTMLElement): FocusTarget {
  const name = (e: Element) => [e.className, e.getAttribute('title'), e.getAttribute('aria-label'), e.textContent];
  const same = (e: Element) => name(e).every((part, i) => part === name(el)[i]);
  return () => (el.isConnected ? el : [...document.getElementsByTagName(el.tagName)].find(same));
}

/**
 * Runs an action started from the focused control. Where the action takes that control away
 * and the focus drops with it, the focus goes to the first of `then` (and last to the page's
 * fallbacks) that can take it: at once when the control is gone, at the end of the action when
 * the control was only disabled meanwhile (the sync button while the sync runs), so that it
 * goes back to the control pressed if that can take it again. Focus the user moved elsewhere
 * stays where it is, and an action started without a focused control (by the mouse) moves no
 * focus.
 */
export async function keepingFocus(action: () => unknown, ...then: FocusTarget[]): Promise<void> {
  const origin = focusedControl();
  if (origin === null) {
    await action();
    return;
  }
  const targets = [() => origin, twinOf(origin), ...then, ...PAGE_FALLBACKS];
  const watcher = new MutationObserver(() => {
    if (!origin.isConnected && focusDropped()) focusFirst(targets);
  });
  watcher.observe(document.body, { childList: true, subtree: true });
  try {
    await action();
  } finally {
    await tick();
    watcher.disconnect();
    if (focusDropped()) focusFirst(targets);
  }
}
