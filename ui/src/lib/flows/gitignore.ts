// Proposing, editing and saving a .gitignore for a repository that has none.
import { failureText, invoke } from '../ipc';
import type { PageState } from '../pageState.svelte';
import { fullRefresh } from './lifecycle';
import { showToast } from './toast';

export async function generateGitignore(s: PageState): Promise<void> {
  s.generatingGitignore = true;
  try {
    s.editorText = await invoke('generate_gitignore');
    s.editorOpen = true;
  } catch (error) {
    showToast(s, failureText(error, 'Failed to generate .gitignore'), 'error');
  } finally {
    s.generatingGitignore = false;
  }
}

export async function saveGitignore(s: PageState): Promise<void> {
  try {
    await invoke('write_gitignore', { content: s.editorText });
  } catch (error) {
    showToast(s, failureText(error, 'Failed to save .gitignore'), 'error');
    return;
  }
  s.editorOpen = false;
  s.hasGitignore = true;
  showToast(s, '.gitignore created', 'success');
  await fullRefresh(s);
}

/** "Cancel" or a click beside the editor: nothing is written; the text waits for the next proposal. */
export function closeGitignoreEditor(s: PageState): void {
  s.editorOpen = false;
}
