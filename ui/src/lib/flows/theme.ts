import { invoke } from '../ipc';
import type { PageState } from '../pageState.svelte';

/** Writes the current theme text into the document element's data-theme attribute. */
export function applyTheme(s: PageState): void {
  document.documentElement.setAttribute('data-theme', s.theme);
}

/** Reads the stored theme at start-up; "system" when the core cannot say. */
export async function loadTheme(s: PageState): Promise<void> {
  try {
    s.theme = await invoke('get_theme');
  } catch {
    s.theme = 'system';
  }
  applyTheme(s);
}

/** A theme chosen in the settings panel, already stored there. */
export function changeTheme(s: PageState, theme: string): void {
  s.theme = theme;
  applyTheme(s);
}
