// The dashboard's own state and flows: it reads the configuration, lists and clones provider
// projects and manages the pinned and recent lists. The root hands it callbacks only.
import { failureText, invoke, pickFolder } from './ipc';
import type { AppConfig, GitProvider, RemoteProject, ToastKind } from './types';

export interface DashboardCallbacks {
  oncloned: (path: string, recovered?: string) => void;
  ontoast: (message: string, kind?: ToastKind) => void;
}

export class DashboardModel {
  providers = $state.raw<GitProvider[]>([]);
  recent = $state.raw<string[]>([]);
  pinned = $state.raw<string[]>([]);
  selected = $state.raw<GitProvider | null>(null);
  projects = $state.raw<RemoteProject[]>([]);
  search = $state('');
  loading = $state(false);
  cloningId = $state<string | null>(null);

  private readonly cb: DashboardCallbacks;

  constructor(callbacks: DashboardCallbacks) {
    this.cb = callbacks;
  }

  async load(): Promise<void> {
    try {
      const config = await invoke('get_config');
      this.providers = config.providers ?? [];
      this.recent = config.recent_repos ?? [];
      this.pinned = config.pinned_repos ?? [];
    } catch {
      return;
    }
    if (this.providers.length > 0 && this.selected === null) await this.selectProvider(this.providers[0]);
  }

  async selectProvider(provider: GitProvider): Promise<void> {
    this.selected = provider;
    this.search = '';
    await this.listProjects();
  }

  async listProjects(): Promise<void> {
    if (this.selected === null) return;
    this.loading = true;
    try {
      this.projects = await invoke('list_remote_projects', {
        providerId: this.selected.id,
        search: this.search,
      });
    } catch (error) {
      this.cb.ontoast(failureText(error, 'Failed to load projects'), 'error');
      this.projects = [];
    } finally {
      this.loading = false;
    }
  }

  async clone(project: RemoteProject): Promise<void> {
    let folder: string | null;
    try {
      folder = await pickFolder(`Select folder to clone "${project.name}" into`);
    } catch (error) {
      this.cb.ontoast(failureText(error, 'Clone failed'), 'error');
      return;
    }
    if (folder === null || folder === undefined) return;
    const dest = `${folder}/${project.name}`;
    this.cloningId = project.id;
    try {
      try {
        await invoke('clone_repository', { url: project.ssh_url, dest });
      } catch (sshError) {
        try {
          await invoke('clone_repository', { url: project.http_url, dest });
        } catch {
          this.cb.ontoast(failureText(sshError, 'Clone failed'), 'error');
          return;
        }
      }
      this.cb.ontoast(`Cloned "${project.name}" successfully!`, 'success');
      this.cb.oncloned(dest);
    } finally {
      this.cloningId = null;
    }
  }

  async open(path: string): Promise<void> {
    let recovered: string | undefined;
    try {
      recovered = (await invoke('open_repository', { path })).recovered;
    } catch (error) {
      this.cb.ontoast(failureText(error, 'Failed to open repository'), 'error');
      return;
    }
    this.cb.oncloned(path, recovered);
  }

  async pin(path: string): Promise<void> {
    try {
      await invoke('pin_repo', { path });
    } catch (error) {
      this.cb.ontoast(failureText(error, 'Failed to pin repository'), 'error');
      return;
    }
    this.recent = this.recent.filter((p) => p !== path);
    this.pinned = [...this.pinned.filter((p) => p !== path), path];
    this.cb.ontoast('Repository pinned', 'success');
  }

  async unpin(path: string): Promise<void> {
    try {
      await invoke('unpin_repo', { path });
    } catch (error) {
      this.cb.ontoast(failureText(error, 'Failed to unpin repository'), 'error');
      return;
    }
    this.pinned = this.pinned.filter((p) => p !== path);
    this.recent = [path, ...this.recent.filter((p) => p !== path)];
    this.cb.ontoast('Repository unpinned', 'success');
  }

  async removeRecent(path: string): Promise<void> {
    try {
      await invoke('remove_recent_repo', { path });
    } catch (error) {
      this.cb.ontoast(failureText(error, 'Failed to remove'), 'error');
      return;
    }
    this.recent = this.recent.filter((p) => p !== path);
    this.cb.ontoast('Removed from recent', 'info');
  }
}
