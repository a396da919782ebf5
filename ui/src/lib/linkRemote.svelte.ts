// The link-remote panel's own state and flows: it lists the configured providers' projects and
// points "origin" at a picked project or at a typed URL. The root hands it callbacks only.
import { failureText, invoke } from './ipc';
import type { AppConfig, GitProvider, RemoteProject, ToastKind } from './types';

export const SEARCH_DELAY_MS = 300;

export interface LinkRemoteCallbacks {
  onlinked: () => void;
  ontoast: (message: string, kind?: ToastKind) => void;
}

export class LinkRemoteModel {
  providers = $state.raw<GitProvider[]>([]);
  selected = $state.raw<GitProvider | null>(null);
  projects = $state.raw<RemoteProject[]>([]);
  search = $state('');
  loading = $state(false);
  linking = $state(false);
  manualUrl = $state('');
  manualShown = $state(false);
  private searchTimer: ReturnType<typeof setTimeout> | null = null;

  private readonly cb: LinkRemoteCallbacks;

  constructor(callbacks: LinkRemoteCallbacks) {
    this.cb = callbacks;
  }

  /** At mount: the providers of the configuration, and the first one's projects. */
  async load(): Promise<void> {
    try {
      const config = await invoke('get_config');
      this.providers = config?.providers ?? [];
    } catch {
      return;
    }
    if (this.providers.length > 0) await this.selectProvider(this.providers[0]);
  }

  async selectProvider(provider: GitProvider): Promise<void> {
    this.selected = provider;
    this.search = '';
    await this.loadProjects();
  }

  async loadProjects(): Promise<void> {
    const provider = this.selected;
    if (provider === null) return;
    this.loading = true;
    try {
      this.projects = await invoke('list_remote_projects', { providerId: provider.id, search: this.search });
    } catch (error) {
      this.cb.ontoast(failureText(error, 'Failed to load projects'), 'error');
    } finally {
      this.loading = false;
    }
  }

  /** Each keystroke stores the text at once and lists 300 ms after the last one. */
  typeSearch(text: string): void {
    this.search = text;
    this.cancelSearch();
    this.searchTimer = setTimeout(() => {
      this.searchTimer = null;
      void this.loadProjects();
    }, SEARCH_DELAY_MS);
  }

  cancelSearch(): void {
    if (this.searchTimer !== null) clearTimeout(this.searchTimer);
    this.searchTimer = null;
  }

  /** Links a project by its SSH address, falling back once to its HTTPS address. */
  async linkProject(project: RemoteProject): Promise<void> {
    this.linking = true;
    try {
      try {
        await invoke('add_remote', { url: project.ssh_url });
        this.cb.ontoast(`Linked to ${project.full_name}`, 'success');
        this.cb.onlinked();
        return;
      } catch {
        // The HTTPS address is tried next; only its failure is shown.
      }
      try {
        await invoke('add_remote', { url: project.http_url });
        this.cb.ontoast(`Linked to ${project.full_name} (HTTPS)`, 'success');
        this.cb.onlinked();
      } catch (error) {
        this.cb.ontoast(failureText(error, 'Failed to link remote'), 'error');
      }
    } finally {
      this.linking = false;
    }
  }

  get manualUrlReady(): boolean {
    return this.manualUrl.trim() !== '';
  }

  async linkManual(): Promise<void> {
    const url = this.manualUrl.trim();
    if (url === '') return;
    this.linking = true;
    try {
      await invoke('add_remote', { url });
      this.cb.ontoast('Remote linked successfully', 'success');
      this.cb.onlinked();
    } catch (error) {
      this.cb.ontoast(failureText(error, 'Failed to link remote'), 'error');
    } finally {
      this.linking = false;
    }
  }
}
