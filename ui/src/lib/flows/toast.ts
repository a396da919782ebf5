import type { PageState } from '../pageState.svelte';
import type { ToastKind } from '../types';

export const TOAST_MS = 3000;

/** Shows the one toast; a newer message replaces it and restarts the hide timer. */
export function showToast(s: PageState, message: string, kind: ToastKind = 'info'): void {
  s.toastMessage = message;
  s.toastKind = kind;
  s.toastVisible = true;
  if (s.toastTimer !== null) clearTimeout(s.toastTimer);
  s.toastTimer = setTimeout(() => {
    s.toastVisible = false;
    s.toastTimer = null;
  }, TOAST_MS);
}
