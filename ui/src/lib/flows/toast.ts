import type { PageState } from '../pageState.svelte';
import type { ToastKind } from '../types';
import { tellsWorkKeptInStash } from '../text';

export const TOAST_MS = 3000;

/** Shows the one toast; a newer message replaces it and restarts the hide timer. A message
 * that says where the user's work was kept is a notice instead: it stays until dismissed. */
export function showToast(s: PageState, message: string, kind: ToastKind = 'info'): void {
  if (tellsWorkKeptInStash(message)) {
    s.notice = { message, kind };
    return;
  }
  s.toastMessage = message;
  s.toastKind = kind;
  s.toastVisible = true;
  if (s.toastTimer !== null) clearTimeout(s.toastTimer);
  s.toastTimer = setTimeout(() => {
    s.toastVisible = false;
    s.toastTimer = null;
  }, TOAST_MS);
}

export function dismissNotice(s: PageState): void {
  s.notice = null;
}
