// Keyboard handling of the page's dialogs: while one is open the focus stays inside it, and
// when it closes the focus goes back to where it was.
import { tick } from 'svelte';
import { PAGE_FALLBACKS, focusDropped, focusFirst, twinOf } from './focus';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'summary',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

// The control that last took the focus outside any dialog. A control that starts a dialog
// may be disabled while the dialog is prepared, which drops its focus before the dialog opens;
// the focus still goes back to it afterwards. Kept for the page's one document.
let lastFocusOutside: HTMLElement | null = null;
if (typeof document !== 'undefined') {
  document.addEventListener('focusin', (event) => {
    const target = event.target;
    if (target instanceof HTMLElement && !target.closest('[aria-modal="true"]')) lastFocusOutside = target;
  });
}

/** The dialog's controls that Tab can reach, in document order. */
export function focusableIn(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !el.closest('[inert], [hidden]'));
}

// Focus moved for the keyboard is shown as keyboard focus even when the mouse was used last.
const KEYBOARD_FOCUS = { focusVisible: true } as FocusOptions;

/** Only the dialog opened last (latest in the document) keeps the focus. */
function isTopmost(node: HTMLElement): boolean {
  const modals = document.querySelectorAll('[aria-modal="true"]');
  return modals[modals.length - 1] === node;
}

/** Svelte action for an element with role "dialog" and aria-modal "true". */
export function modalDialog(node: HTMLElement): { destroy: () => void } {
  const active = document.activeElement;
  const opener = active instanceof HTMLElement && active !== document.body ? active : lastFocusOutside;
  const enter = (options?: FocusOptions) => (focusableIn(node)[0] ?? node).focus(options);

  function onkeydown(event: KeyboardEvent) {
    if (event.key !== 'Tab' || !isTopmost(node)) return;
    const items = focusableIn(node);
    const active = document.activeElement;
    if (items.length === 0) {
      event.preventDefault();
      node.focus(KEYBOARD_FOCUS);
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    const outside = !node.contains(active);
    if (event.shiftKey && (outside || active === first || active === node)) {
      event.preventDefault();
      last.focus(KEYBOARD_FOCUS);
    } else if (!event.shiftKey && (outside || active === last)) {
      event.preventDefault();
      first.focus(KEYBOARD_FOCUS);
    }
  }

  // Focus that lands behind the dialog anyway (a script, a click through) is brought back.
  function onfocusin(event: FocusEvent) {
    if (isTopmost(node) && !node.contains(event.target as Node)) enter(KEYBOARD_FOCUS);
  }

  document.addEventListener('keydown', onkeydown, true);
  document.addEventListener('focusin', onfocusin);
  if (!node.contains(document.activeElement)) enter();

  return {
    destroy() {
      document.removeEventListener('keydown', onkeydown, true);
      document.removeEventListener('focusin', onfocusin);
      if (opener?.isConnected) opener.focus();
      // The opener may go with the dialog's work (the banner whose .gitignore was saved) or be
      // drawn afresh (the dashboard rebuilt after the settings): once the page has settled,
      // its new copy or the page's fallback takes the focus.
      void tick().then(() => {
        if (focusDropped()) focusFirst([...(opener ? [twinOf(opener)] : []), ...PAGE_FALLBACKS]);
      });
    },
  };
}
