// The settings panel's own state and flows: theme, log folder, SSH keys, providers and deploy
// targets. The panel reports every outcome through the root's toast, and tells the root only of
// a theme change (and of its closing, which the component handles).
import { writeClipboard } from './clipboard';
import { failureText, invoke } from './ipc';
import type { AppConfig, DeployTarget, GitProvider, ProviderTestResult, SshKeyInfo, ToastKind } from './types';

export const COPIED_MS = 2000;

export interface SettingsCallbacks {
  ontoast: (message: string, kind?: ToastKind) => void;
  onthemechange: (theme: string) => void;
}

export type ProviderType = 'gitlab' | 'github';
export type AuthType = 'key' | 'password';

export interface ProviderForm {
  open: boolean;
  editing: GitProvider | null;
  name: string;
  url: string;
  token: string;
  type: string;
  keyName: string;
  portText: string;
}

export interface TargetForm {
  open: boolean;
  editing: DeployTarget | null;
  name: string;
  host: string;
  user: string;
  remotePath: string;
  keyName: string;
  port: number | null;
  auth: string;
  password: string;
}

/** The SSH port typed for a provider: a number from the text's first characters, or an error. */
export function parseSshPort(text: string): { port: number | null } | { error: string } {
  if (text.trim() === '') return { port: null };
  const port = Number.parseInt(text.trim(), 10);
  if (Number.isNaN(port) || port < 1 || port > 65535) return { error: 'SSH port must be a number between 1 and 65535' };
  return { port };
}

/** A deploy target's authentication; an absent or empty one is key authentication. */
export function authOf(target: DeployTarget): string {
  return target.auth_type ? target.auth_type : 'key';
}

export class SettingsModel {
  keys = $state.raw<SshKeyInfo[]>([]);
  generating = $state(false);
  email = $state('');
  copiedKey = $state<string | null>(null);
  providers = $state.raw<GitProvider[]>([]);
  providerForm = $state<ProviderForm>({
    open: false,
    editing: null,
    name: '',
    url: '',
    token: '',
    type: 'gitlab',
    keyName: '',
    portText: '',
  });
  testingId = $state<string | null>(null);
  testResult = $state.raw<ProviderTestResult | null>(null);
  testResultId = $state<string | null>(null);
  targets = $state.raw<DeployTarget[]>([]);
  targetForm = $state<TargetForm>({
    open: false,
    editing: null,
    name: '',
    host: '',
    user: '',
    remotePath: '',
    keyName: '',
    port: 22,
    auth: 'key',
    password: '',
  });
  keysOpen = $state(false);
  providersOpen = $state(true);
  targetsOpen = $state(true);
  recent = $state.raw<string[]>([]);

  private readonly cb: SettingsCallbacks;
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();

  constructor(callbacks: SettingsCallbacks) {
    this.cb = callbacks;
  }

  private fail(error: unknown, fallback: string): void {
    this.cb.ontoast(failureText(error, fallback), 'error');
  }

  /** Clears the panel's timers when it is dropped. */
  dispose(): void {
    for (const timer of this.timers) clearTimeout(timer);
    this.timers.clear();
  }

  async load(): Promise<void> {
    try {
      this.keys = (await invoke('detect_ssh_keys')) ?? [];
      const config = await invoke('get_config');
      this.providers = config?.providers ?? [];
      this.recent = config?.recent_repos ?? [];
      this.targets = config?.deploy_targets ?? [];
    } catch (error) {
      this.fail(error, 'Failed to load settings');
    }
  }

  async chooseTheme(theme: string): Promise<void> {
    try {
      await invoke('set_theme', { theme });
    } catch (error) {
      this.fail(error, 'Failed to set theme');
      return;
    }
    this.cb.onthemechange(theme);
  }

  async openLogs(): Promise<void> {
    try {
      const path = await invoke('open_logs_folder');
      this.cb.ontoast(`Opened: ${path}`, 'info');
    } catch (error) {
      this.fail(error, 'Could not open logs folder');
    }
  }

  async copyPublicKey(key: SshKeyInfo): Promise<void> {
    try {
      await writeClipboard(key.public_key_content);
    } catch {
      this.cb.ontoast('Failed to copy to clipboard', 'error');
      return;
    }
    this.copiedKey = key.name;
    // Each copy's timer clears the mark, whichever key holds it by then.
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      this.copiedKey = null;
    }, COPIED_MS);
    this.timers.add(timer);
    this.cb.ontoast('Public key copied to clipboard', 'success');
  }

  get canGenerate(): boolean {
    return !this.generating && this.email.trim() !== '';
  }

  async generateKey(): Promise<void> {
    this.generating = true;
    try {
      const key = await invoke('generate_ssh_key', { email: this.email.trim() });
      this.keys = [...this.keys, key];
      this.cb.ontoast('SSH key generated successfully!', 'success');
      this.email = '';
    } catch (error) {
      this.fail(error, 'Failed to generate SSH key');
    } finally {
      this.generating = false;
    }
  }

  private firstKeyName(): string {
    return this.keys[0]?.name ?? '';
  }

  /** Opens the provider form for a new provider, or for the given one. */
  openProviderForm(provider: GitProvider | null = null): void {
    const f = this.providerForm;
    f.editing = provider;
    f.name = provider?.name ?? '';
    f.url = provider?.url ?? '';
    f.token = provider?.token ?? '';
    f.type = provider?.provider_type ?? 'gitlab';
    f.keyName = provider?.ssh_key_name || this.firstKeyName();
    f.portText = provider?.ssh_port ? String(provider.ssh_port) : '';
    f.open = true;
  }

  /** Closes the form; the typed values stay until the next opening. */
  cancelProviderForm(): void {
    this.providerForm.open = false;
    this.providerForm.editing = null;
  }

  async saveProviderForm(): Promise<void> {
    const f = this.providerForm;
    if (f.name.trim() === '' || f.url.trim() === '' || f.token.trim() === '') {
      this.cb.ontoast('Please fill in all provider fields', 'error');
      return;
    }
    const port = parseSshPort(f.portText);
    if ('error' in port) {
      this.cb.ontoast(port.error, 'error');
      return;
    }
    const url = f.url.trim();
    const provider: GitProvider = {
      id: f.editing?.id ?? `${f.type}-${Date.now()}`,
      name: f.name.trim(),
      provider_type: f.type,
      url: url.endsWith('/') ? url.slice(0, -1) : url,
      token: f.token.trim(),
      ssh_key_name: f.keyName,
    };
    if (port.port !== null) provider.ssh_port = port.port;
    const editing = f.editing !== null;
    try {
      const config = await invoke('save_provider', { provider });
      this.providers = config?.providers ?? [];
    } catch (error) {
      this.fail(error, 'Failed to save provider');
      return;
    }
    f.open = false;
    this.cb.ontoast(editing ? 'Provider updated' : 'Provider added successfully', 'success');
    f.editing = null;
  }

  async removeProvider(id: string): Promise<void> {
    try {
      const config = await invoke('remove_provider', { providerId: id });
      this.providers = config?.providers ?? [];
    } catch (error) {
      this.fail(error, 'Failed to remove provider');
      return;
    }
    this.cb.ontoast('Provider removed', 'success');
  }

  async testProvider(id: string): Promise<void> {
    this.testingId = id;
    this.testResult = null;
    this.testResultId = null;
    try {
      const result = await invoke('test_provider_connection', { providerId: id });
      this.testResult = result;
      this.testResultId = id;
      if (result.api_ok && (!result.ssh_tested || result.ssh_ok)) this.cb.ontoast('Connection test passed!', 'success');
      else this.cb.ontoast('Connection test completed with issues', 'error');
    } catch (error) {
      this.fail(error, 'Connection test failed');
    } finally {
      this.testingId = null;
    }
  }

  /** Opens the target form for a new target, or for the given one. */
  openTargetForm(target: DeployTarget | null = null): void {
    const f = this.targetForm;
    f.editing = target;
    f.name = target?.name ?? '';
    f.host = target?.host ?? '';
    f.user = target?.user ?? '';
    f.remotePath = target?.remote_path ?? '';
    f.keyName = target?.ssh_key_name || this.firstKeyName();
    f.port = target?.port ? target.port : 22;
    f.auth = target ? authOf(target) : 'key';
    f.password = target?.password ?? '';
    f.open = true;
  }

  cancelTargetForm(): void {
    this.targetForm.open = false;
    this.targetForm.editing = null;
  }

  async saveTargetForm(): Promise<void> {
    const f = this.targetForm;
    if ([f.name, f.host, f.user, f.remotePath].some((v) => v.trim() === '')) {
      this.cb.ontoast('Please fill in all deploy target fields', 'error');
      return;
    }
    if (f.auth === 'password' && f.password === '') {
      this.cb.ontoast('Please enter a password', 'error');
      return;
    }
    if (f.auth === 'key' && f.keyName === '') {
      this.cb.ontoast('Please select an SSH key', 'error');
      return;
    }
    const target: DeployTarget = {
      id: f.editing?.id ?? `deploy-${Date.now()}`,
      name: f.name.trim(),
      host: f.host.trim(),
      user: f.user.trim(),
      remote_path: f.remotePath.trim(),
      ssh_key_name: f.auth === 'key' ? f.keyName : '',
      port: f.port,
      auth_type: f.auth,
    };
    if (f.auth === 'password') target.password = f.password;
    const editing = f.editing !== null;
    try {
      const config = await invoke('save_deploy_target', { target });
      this.targets = config?.deploy_targets ?? [];
    } catch (error) {
      this.fail(error, 'Failed to save deploy target');
      return;
    }
    f.open = false;
    this.cb.ontoast(editing ? 'Deploy target updated' : 'Deploy target added', 'success');
    f.editing = null;
  }

  async removeTarget(id: string): Promise<void> {
    try {
      const config = await invoke('remove_deploy_target', { targetId: id });
      this.targets = config?.deploy_targets ?? [];
    } catch (error) {
      this.fail(error, 'Failed to remove deploy target');
      return;
    }
    this.cb.ontoast('Deploy target removed', 'success');
  }
}
