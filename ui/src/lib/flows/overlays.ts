// The root's answers to the settings panel and the link-remote panel.
import type { PageState } from '../pageState.svelte';
import { fullRefresh, loadDeployTargets } from './lifecycle';
import { showToast } from './toast';

/** Closing the settings reads the deploy targets again, and rebuilds a dashboard beneath so
 * that it shows the providers and lists as the panel left them. */
export async function closeSettings(s: PageState): Promise<void> {
  s.settingsOpen = false;
  s.settingsClosings += 1;
  await loadDeployTargets(s);
}

/** A remote was set: the refreshed status has one, which removes the link panel. */
export async function remoteLinked(s: PageState): Promise<void> {
  await fullRefresh(s);
  showToast(s, 'Remote linked! You can now sync.', 'success');
}
