import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import SettingsPanel from '../../src/components/SettingsPanel.svelte';
import { parseSshPort, SettingsModel } from '../../src/lib/settings.svelte';
import { Fail, installBridge, settle } from './bridge';
import type { DeployTarget, GitProvider, SshKeyInfo } from '../../src/lib/types';

function key(name: string, type = 'ed25519'): SshKeyInfo {
  return {
    exists: true,
    key_type: type,
    name,
    public_key_path: `/home/u/.ssh/${name}.pub`,
    private_key_path: `/home/u/.ssh/${name}`,
    public_key_content: `ssh-${type} ${'A'.repeat(80)} ${name}@host`,
  };
}

const gitlab: GitProvider = { id: 'gitlab-1', name: 'Work', provider_type: 'gitlab', url: 'https://git.work.example', token: 'glpat-abc', ssh_key_name: 'id_rsa', ssh_port: 2222 };
const github: GitProvider = { id: 'github-2', name: 'Home', provider_type: 'github', url: 'https://github.com', token: 'ghp_x', ssh_key_name: '' };
const keyTarget: DeployTarget = { id: 'deploy-1', name: 'Prod', host: 'prod.example.net', user: 'www', remote_path: '/srv', ssh_key_name: 'id_ed25519', port: 2200, auth_type: 'key' };
const pwTarget: DeployTarget = { id: 'deploy-2', name: 'Stage', host: 'stage.example.net', user: 'dep', remote_path: '/var/www', ssh_key_name: '', port: 0, auth_type: 'password', password: 's3cret' };

function config(over: Record<string, unknown> = {}) {
  return { providers: [gitlab, github], recent_repos: ['/r/one', '/r/two'], deploy_targets: [keyTarget, pwTarget], ...over };
}

function model(keys: SshKeyInfo[] = [key('id_ed25519'), key('id_rsa', 'rsa')]) {
  const callbacks = { ontoast: vi.fn(), onthemechange: vi.fn() };
  const m = new SettingsModel(callbacks);
  m.keys = keys;
  m.providers = [gitlab, github];
  m.targets = [keyTarget, pwTarget];
  return { m, ...callbacks };
}

function panelProps(over: Record<string, unknown> = {}) {
  return { theme: 'dark', ontoast: vi.fn(), onthemechange: vi.fn(), onclose: vi.fn(), ...over };
}

const flat = (el: Element | null) => el?.textContent!.replace(/\s+/g, ' ').trim() ?? null;

describe('SettingsPanel', () => {
  it('loads keys and configuration, with sections in order and the recent list for reference', async () => {
    const bridge = installBridge({ detect_ssh_keys: [key('id_ed25519')], get_config: config() });
    const props = panelProps();
    const { container } = render(SettingsPanel, props);
    await waitFor(() => expect(screen.getByText('Work')).toBeInTheDocument());
    expect(bridge.names()).toEqual(['detect_ssh_keys', 'get_config']);
    expect([...container.querySelectorAll('.section-toggle')].map(flat)).toEqual(['▶ SSH Keys 1', '▶ Git Providers 2', '▶ Deploy Targets 2']);
    // SSH keys start folded, providers and targets open.
    expect(container.querySelector('.key-card')).toBeNull();
    expect(container.querySelectorAll('.providers-section .provider-card')).toHaveLength(2);
    expect([...container.querySelectorAll('.arrow')].map((a) => a.classList.contains('open'))).toEqual([false, true, true]);
    expect([...container.querySelectorAll('.recent-path')].map(flat)).toEqual(['/r/one', '/r/two']);
    expect(screen.getByText('Choose how Vantrel looks.')).toBeInTheDocument();
    expect(screen.getByText('Open the logs folder to view or share recent activity for troubleshooting.')).toBeInTheDocument();

    await fireEvent.click(container.querySelectorAll('.section-toggle')[1]);
    expect(container.querySelector('.providers-section .provider-card')).toBeNull();
    expect(flat(container.querySelectorAll('.section-toggle')[1])).toBe('▶ Git Providers 2');
    await fireEvent.click(container.querySelector('.close-btn')!);
    expect(props.onclose).toHaveBeenCalledOnce();
    await fireEvent.click(container.querySelector('.settings-overlay')!);
    expect(props.onclose).toHaveBeenCalledOnce();
  });

  it.each([
    ['keys refused', { detect_ssh_keys: new Fail('no home'), get_config: config() }, 'no home', ['detect_ssh_keys']],
    ['keys refused without text', { detect_ssh_keys: new Fail(''), get_config: config() }, 'Failed to load settings', ['detect_ssh_keys']],
    ['configuration refused', { detect_ssh_keys: [], get_config: new Fail('') }, 'Failed to load settings', ['detect_ssh_keys', 'get_config']],
  ])('%s: shows "%s" and keeps the lists empty', async (_name, answers, toast, calls) => {
    const bridge = installBridge(answers);
    const props = panelProps();
    const { container } = render(SettingsPanel, props);
    await settle();
    expect(props.ontoast).toHaveBeenCalledWith(toast, 'error');
    expect(bridge.names()).toEqual(calls);
    expect(container.querySelectorAll('.provider-card')).toHaveLength(0);
    expect(screen.queryByText('Recent Repositories')).toBeNull();
  });

  it('marks the current theme, stores a chosen one and reports it', async () => {
    const bridge = installBridge({ detect_ssh_keys: [], get_config: config(), set_theme: null });
    const props = panelProps({ theme: 'system' });
    const { container, rerender } = render(SettingsPanel, props);
    const themeButtons = () => [...container.querySelectorAll('.theme-buttons .theme-btn')];
    expect(themeButtons().map((b) => [flat(b), b.classList.contains('active')])).toEqual([
      ['Light', false],
      ['Dark', false],
      ['System', true],
    ]);
    await fireEvent.click(themeButtons()[0]);
    await settle();
    expect(bridge.argsOf('set_theme')).toEqual({ theme: 'light' });
    expect(props.onthemechange).toHaveBeenCalledWith('light');
    await rerender({ theme: 'light' });
    expect(themeButtons()[0].classList.contains('active')).toBe(true);

    bridge.answers.set_theme = new Fail('');
    await fireEvent.click(themeButtons()[1]);
    await settle();
    expect(props.ontoast).toHaveBeenLastCalledWith('Failed to set theme', 'error');
    expect(props.onthemechange).toHaveBeenCalledOnce();
  });

  it('shows key cards with a cut public key, and offers generation only for a typed e-mail', async () => {
    installBridge({ detect_ssh_keys: [key('id_ed25519'), { ...key('short'), public_key_content: 'abc' }], get_config: config() });
    const { container } = render(SettingsPanel, panelProps());
    await settle();
    await fireEvent.click(container.querySelector('.section-toggle')!);
    expect(screen.getByText('SSH keys are used to authenticate with Git servers without entering passwords.')).toBeInTheDocument();
    const cards = container.querySelectorAll('.key-card');
    expect(flat(cards[0].querySelector('.card-top'))).toBe('ED25519 id_ed25519 /home/u/.ssh/id_ed25519.pub');
    expect(cards[0].querySelector('.key-preview')!.textContent).toBe(key('x').public_key_content.slice(0, 60) + '...');
    expect(cards[1].querySelector('.key-preview')!.textContent).toBe('abc...');
    const generate = container.querySelector('.generate-btn') as HTMLButtonElement;
    expect([flat(generate), generate.disabled]).toEqual(['Generate ED25519 Key', true]);
    await fireEvent.input(container.querySelector('.generate-row input')!, { target: { value: '   ' } });
    expect(generate.disabled).toBe(true);
    await fireEvent.input(container.querySelector('.generate-row input')!, { target: { value: 'me@example.com' } });
    expect(generate.disabled).toBe(false);
  });

  it('says when no key exists, and the provider form then has no key or port rows', async () => {
    installBridge({ detect_ssh_keys: [], get_config: config() });
    const { container } = render(SettingsPanel, panelProps());
    await settle();
    await fireEvent.click(container.querySelector('.section-toggle')!);
    expect(flat(container.querySelector('.section-toggle'))).toBe('▶ SSH Keys 0');
    expect(screen.getByText('No SSH keys found on this system.')).toBeInTheDocument();
    await fireEvent.click(screen.getByText('+ Add Provider'));
    expect(container.querySelector('#provider-ssh-key')).toBeNull();
    expect(container.querySelector('#provider-ssh-port')).toBeNull();
    await fireEvent.click(screen.getByText('+ Add Deploy Target'));
    expect(screen.getByText('No SSH keys found. Generate one in the SSH Keys section above.')).toBeInTheDocument();
    expect(container.querySelector('#deploy-key')).toBeNull();
  });

  it('changes the provider form placeholders and hint with the type, not the typed values', async () => {
    installBridge({ detect_ssh_keys: [key('id_ed25519')], get_config: config() });
    const { container } = render(SettingsPanel, panelProps());
    await settle();
    await fireEvent.click(screen.getByText('+ Add Provider'));
    const field = (id: string) => container.querySelector(`#${id}`) as HTMLInputElement;
    const hint = () => flat(field('provider-token').parentElement!.querySelector('.hint'));
    expect([field('provider-name').placeholder, field('provider-token').placeholder, field('provider-token').type]).toEqual([
      'My GitLab',
      'glpat-xxxxxxxxxxxx',
      'password',
    ]);
    expect(hint()).toBe('Needs api or read_api scope. Token starts with glpat-');
    await fireEvent.input(field('provider-name'), { target: { value: 'Mine' } });
    (container.querySelector('#provider-type') as HTMLSelectElement).value = 'github';
    await fireEvent.change(container.querySelector('#provider-type')!);
    expect([field('provider-name').placeholder, field('provider-url').placeholder, field('provider-token').placeholder]).toEqual([
      'GitHub',
      'https://github.com',
      'ghp_xxxxxxxxxxxx',
    ]);
    expect(hint()).toBe('Needs repo scope. Token starts with ghp_');
    expect([...field('provider-token').parentElement!.querySelectorAll('strong')].map(flat)).toEqual(['repo', 'ghp_']);
    expect(field('provider-name').value).toBe('Mine');
    expect([...container.querySelectorAll('#provider-ssh-key option')].map(flat)).toEqual(['id_ed25519 (ed25519)']);
    expect(field('provider-ssh-port').placeholder).toBe('22 (default)');
    expect(screen.getByText('Save Provider')).toBeInTheDocument();
  });

  it('shows provider and target cards with their lines', async () => {
    installBridge({ detect_ssh_keys: [], get_config: config({ providers: [gitlab, github, { ...github, id: 'o', provider_type: 'other' }] }) });
    const { container } = render(SettingsPanel, panelProps());
    await settle();
    const providerCards = [...container.querySelectorAll('.providers-section .provider-card .card-info')].map(flat);
    expect(providerCards).toEqual(['GL Work https://git.work.example SSH: id_rsa', 'GH Home https://github.com', 'GH Home https://github.com']);
    const targetCards = [...container.querySelectorAll('.targets-section .provider-card .card-info')].map(flat);
    expect(targetCards).toEqual(['KEY Prod www@prod.example.net:2200 → /srv Key: id_ed25519', 'PW Stage dep@stage.example.net:0 → /var/www']);
  });

  it('shows test results under their card, passes with an untested SSH half, and disables the running test', async () => {
    let answer: (v: unknown) => void = () => {};
    installBridge({ detect_ssh_keys: [], get_config: config(), test_provider_connection: () => new Promise((r) => (answer = r)) });
    const props = panelProps();
    const { container } = render(SettingsPanel, props);
    await settle();
    const testButton = () => container.querySelectorAll('.test-btn')[1] as HTMLButtonElement;
    await fireEvent.click(testButton());
    expect([flat(testButton()), testButton().disabled]).toEqual(['Testing...', true]);
    answer({ api_ok: true, api_message: 'Authenticated as ann', ssh_ok: false, ssh_message: 'No SSH key configured', ssh_tested: false });
    await settle();
    expect([flat(testButton()), testButton().disabled]).toEqual(['Test', false]);
    expect(props.ontoast).toHaveBeenLastCalledWith('Connection test passed!', 'success');
    const results = container.querySelector('.test-results')!;
    expect(results.previousElementSibling!.textContent).toContain('Home');
    expect([...results.querySelectorAll('.test-row')].map((r) => [r.classList[1], flat(r)])).toEqual([
      ['pass', '✓ API Authenticated as ann'],
      ['skip', '— SSH No SSH key configured'],
    ]);
  });
});

describe('settings flows', () => {
  it.each([
    ['api and ssh pass', { api_ok: true, ssh_ok: true, ssh_tested: true }, 'Connection test passed!', 'success'],
    ['ssh fails', { api_ok: true, ssh_ok: false, ssh_tested: true }, 'Connection test completed with issues', 'error'],
    ['api fails', { api_ok: false, ssh_ok: true, ssh_tested: true }, 'Connection test completed with issues', 'error'],
  ])('a test where %s toasts "%s"', async (_name, flags, toast, kind) => {
    installBridge({ test_provider_connection: { api_message: 'a', ssh_message: 's', ...flags } });
    const { m, ontoast } = model();
    await m.testProvider('gitlab-1');
    expect(ontoast).toHaveBeenCalledWith(toast, kind);
    expect([m.testResultId, m.testingId]).toEqual(['gitlab-1', null]);
  });

  it('a new test clears the held result; a refused one shows its text and no result', async () => {
    installBridge({ test_provider_connection: new Fail('Provider not found') });
    const { m, ontoast } = model();
    m.testResult = { api_ok: true, api_message: '', ssh_ok: true, ssh_message: '', ssh_tested: true };
    m.testResultId = 'github-2';
    await m.testProvider('gitlab-1');
    expect([m.testResult, m.testResultId, m.testingId]).toEqual([null, null, null]);
    expect(ontoast).toHaveBeenCalledWith('Provider not found', 'error');
    installBridge({ test_provider_connection: new Fail('') });
    await m.testProvider('gitlab-1');
    expect(ontoast).toHaveBeenLastCalledWith('Connection test failed', 'error');
  });

  it.each([
    ['', { port: null }],
    ['   ', { port: null }],
    ['2222', { port: 2222 }],
    ['2222abc', { port: 2222 }],
    [' +22 ', { port: 22 }],
    ['1', { port: 1 }],
    ['65535', { port: 65535 }],
    ['0', { error: 'SSH port must be a number between 1 and 65535' }],
    ['65536', { error: 'SSH port must be a number between 1 and 65535' }],
    ['-22', { error: 'SSH port must be a number between 1 and 65535' }],
    ['abc22', { error: 'SSH port must be a number between 1 and 65535' }],
  ])('the SSH port text %j reads as %j', (text, result) => {
    expect(parseSshPort(text)).toEqual(result);
  });

  it('saves a new provider with a timed id, a trimmed url short of one slash, and no port key when blank', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1765000000123);
    const bridge = installBridge({ save_provider: { providers: [gitlab, github, { id: 'new' }] } });
    const { m, ontoast } = model();
    m.openProviderForm();
    expect([m.providerForm.type, m.providerForm.keyName, m.providerForm.portText]).toEqual(['gitlab', 'id_ed25519', '']);
    Object.assign(m.providerForm, { name: ' Corp ', url: ' https://git.corp.example// ', token: ' glpat-1 ' });
    await m.saveProviderForm();
    const sent = bridge.argsOf('save_provider')!.provider as Record<string, unknown>;
    expect(Object.entries(sent)).toEqual([
      ['id', 'gitlab-1765000000123'],
      ['name', 'Corp'],
      ['provider_type', 'gitlab'],
      ['url', 'https://git.corp.example/'],
      ['token', 'glpat-1'],
      ['ssh_key_name', 'id_ed25519'],
    ]);
    expect(m.providers).toHaveLength(3);
    expect(m.providerForm.open).toBe(false);
    expect(ontoast).toHaveBeenCalledWith('Provider added successfully', 'success');
  });

  it('edits a provider: keeps its id, port and key, and says "Provider updated"', async () => {
    const bridge = installBridge({ save_provider: { providers: [github, gitlab] } });
    const { m, ontoast } = model();
    m.openProviderForm(gitlab);
    expect([m.providerForm.name, m.providerForm.keyName, m.providerForm.portText]).toEqual(['Work', 'id_rsa', '2222']);
    m.providerForm.url = 'https://git.work.example/';
    await m.saveProviderForm();
    expect(bridge.argsOf('save_provider')!.provider).toEqual({ ...gitlab, url: 'https://git.work.example' });
    expect(ontoast).toHaveBeenCalledWith('Provider updated', 'success');
    expect(m.providerForm.editing).toBeNull();
  });

  it.each([
    ['an empty key name takes the first key', { ...github }, 'id_ed25519'],
    ['a stored key that matches none is kept', { ...github, ssh_key_name: 'old_key' }, 'old_key'],
    ['a port of 0 reads as blank', { ...github, ssh_port: 0 }, 'id_ed25519'],
  ])('editing a provider: %s', async (_name, provider, sentKey) => {
    const bridge = installBridge({ save_provider: { providers: [] } });
    const { m } = model();
    m.openProviderForm(provider);
    expect(m.providerForm.portText).toBe('');
    await m.saveProviderForm();
    const sent = bridge.argsOf('save_provider')!.provider as Record<string, unknown>;
    expect(sent.ssh_key_name).toBe(sentKey);
    expect('ssh_port' in sent).toBe(false);
  });

  it.each([
    [{ name: ' ' }, 'Please fill in all provider fields'],
    [{ url: '' }, 'Please fill in all provider fields'],
    [{ token: '  ' }, 'Please fill in all provider fields'],
    [{ portText: '0' }, 'SSH port must be a number between 1 and 65535'],
    [{ portText: 'x1' }, 'SSH port must be a number between 1 and 65535'],
  ])('a provider form with %j is refused with "%s" and stays open', async (change, toast) => {
    const bridge = installBridge({});
    const { m, ontoast } = model();
    m.openProviderForm(gitlab);
    Object.assign(m.providerForm, change);
    await m.saveProviderForm();
    expect(ontoast).toHaveBeenCalledWith(toast, 'error');
    expect(m.providerForm.open).toBe(true);
    expect(bridge.names()).toEqual([]);
  });

  it('a refused provider save keeps the form and the list; removal acts at once', async () => {
    const bridge = installBridge({ save_provider: new Fail(''), remove_provider: { providers: [github] } });
    const { m, ontoast } = model();
    m.openProviderForm(gitlab);
    await m.saveProviderForm();
    expect(ontoast).toHaveBeenLastCalledWith('Failed to save provider', 'error');
    expect([m.providerForm.open, m.providers.length]).toEqual([true, 2]);

    await m.removeProvider('gitlab-1');
    expect(bridge.argsOf('remove_provider')).toEqual({ providerId: 'gitlab-1' });
    expect(m.providers).toEqual([github]);
    expect(ontoast).toHaveBeenLastCalledWith('Provider removed', 'success');
    bridge.answers.remove_provider = new Fail('');
    await m.removeProvider('github-2');
    expect(ontoast).toHaveBeenLastCalledWith('Failed to remove provider', 'error');
    expect(m.providers).toEqual([github]);
  });

  it('saves a new key target with its fields in order and no password key', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(42);
    const bridge = installBridge({ save_deploy_target: { providers: [], recent_repos: [] } });
    const { m, ontoast } = model();
    m.openTargetForm();
    expect([m.targetForm.port, m.targetForm.auth, m.targetForm.keyName]).toEqual([22, 'key', 'id_ed25519']);
    Object.assign(m.targetForm, { name: ' Web ', host: ' web.example.net ', user: ' deploy ', remotePath: ' /srv/www ', password: 'left over' });
    await m.saveTargetForm();
    const sent = bridge.argsOf('save_deploy_target')!.target as Record<string, unknown>;
    expect(Object.entries(sent)).toEqual([
      ['id', 'deploy-42'],
      ['name', 'Web'],
      ['host', 'web.example.net'],
      ['user', 'deploy'],
      ['remote_path', '/srv/www'],
      ['ssh_key_name', 'id_ed25519'],
      ['port', 22],
      ['auth_type', 'key'],
    ]);
    expect(m.targets).toEqual([]);
    expect(ontoast).toHaveBeenCalledWith('Deploy target added', 'success');
  });

  it.each([
    ['a password target switched to a key', pwTarget, 'key', { ssh_key_name: 'id_ed25519', auth_type: 'key', port: 22 }, false],
    ['a key target switched to a password', keyTarget, 'password', { ssh_key_name: '', auth_type: 'password', password: 'pw', port: 2200 }, true],
  ])('editing %s', async (_name, target, auth, expected, hasPassword) => {
    const bridge = installBridge({ save_deploy_target: { deploy_targets: [target] } });
    const { m, ontoast } = model();
    m.openTargetForm(target);
    m.targetForm.auth = auth;
    if (auth === 'password') m.targetForm.password = 'pw';
    await m.saveTargetForm();
    const sent = bridge.argsOf('save_deploy_target')!.target as Record<string, unknown>;
    expect(sent).toMatchObject({ id: target.id, ...expected });
    expect('password' in sent).toBe(hasPassword);
    expect(ontoast).toHaveBeenCalledWith('Deploy target updated', 'success');
  });

  it('an emptied port is sent as null; the core refuses it and the form stays open', async () => {
    const bridge = installBridge({ save_deploy_target: new Fail('invalid args `target` for command `save_deploy_target`') });
    const { m, ontoast } = model();
    m.openTargetForm(keyTarget);
    m.targetForm.port = null;
    await m.saveTargetForm();
    expect((bridge.argsOf('save_deploy_target')!.target as Record<string, unknown>).port).toBeNull();
    expect(ontoast).toHaveBeenCalledWith('invalid args `target` for command `save_deploy_target`', 'error');
    expect(m.targetForm.open).toBe(true);
  });

  it.each([
    [{ host: ' ' }, 'key', 'Please fill in all deploy target fields'],
    [{ remotePath: '' }, 'password', 'Please fill in all deploy target fields'],
    [{ password: '' }, 'password', 'Please enter a password'],
    [{ keyName: '' }, 'key', 'Please select an SSH key'],
  ])('a target form with %j under %s authentication is refused with "%s"', async (change, auth, toast) => {
    const bridge = installBridge({});
    const { m, ontoast } = model();
    m.openTargetForm(keyTarget);
    m.targetForm.auth = auth;
    Object.assign(m.targetForm, change);
    await m.saveTargetForm();
    expect(ontoast).toHaveBeenCalledWith(toast, 'error');
    expect(bridge.names()).toEqual([]);
  });

  it('a password of spaces is accepted as typed; a target without keys cannot use key authentication', async () => {
    const bridge = installBridge({ save_deploy_target: { deploy_targets: [] } });
    const { m, ontoast } = model([]);
    m.openTargetForm(pwTarget);
    expect([m.targetForm.port, m.targetForm.password, m.targetForm.keyName]).toEqual([22, 's3cret', '']);
    m.targetForm.password = '  ';
    await m.saveTargetForm();
    expect((bridge.argsOf('save_deploy_target')!.target as Record<string, unknown>).password).toBe('  ');
    m.openTargetForm();
    Object.assign(m.targetForm, { name: 'n', host: 'h', user: 'u', remotePath: '/' });
    await m.saveTargetForm();
    expect(ontoast).toHaveBeenLastCalledWith('Please select an SSH key', 'error');
  });

  it('removes a target at once; an absent target list counts as empty', async () => {
    const bridge = installBridge({ remove_deploy_target: { providers: [] } });
    const { m, ontoast } = model();
    await m.removeTarget('deploy-1');
    expect(bridge.argsOf('remove_deploy_target')).toEqual({ targetId: 'deploy-1' });
    expect(m.targets).toEqual([]);
    expect(ontoast).toHaveBeenCalledWith('Deploy target removed', 'success');
    bridge.answers.remove_deploy_target = new Fail('');
    m.targets = [keyTarget];
    await m.removeTarget('deploy-1');
    expect(ontoast).toHaveBeenLastCalledWith('Failed to remove deploy target', 'error');
    expect(m.targets).toEqual([keyTarget]);
  });

  it('generates a key: appends it and clears the e-mail, or keeps the e-mail on failure', async () => {
    const bridge = installBridge({ generate_ssh_key: key('id_new') });
    const { m, ontoast } = model([key('id_rsa', 'rsa')]);
    m.email = '  me@example.com ';
    await m.generateKey();
    expect(bridge.argsOf('generate_ssh_key')).toEqual({ email: 'me@example.com' });
    expect(m.keys.map((k) => k.name)).toEqual(['id_rsa', 'id_new']);
    expect([m.email, m.generating]).toEqual(['', false]);
    expect(ontoast).toHaveBeenLastCalledWith('SSH key generated successfully!', 'success');

    const exists = 'SSH key already exists at id_ed25519. Remove it first or use the existing key.';
    bridge.answers.generate_ssh_key = new Fail(exists);
    m.email = 'me@example.com';
    await m.generateKey();
    expect(ontoast).toHaveBeenLastCalledWith(exists, 'error');
    expect([m.email, m.generating, m.keys.length]).toEqual(['me@example.com', false, 2]);
    bridge.answers.generate_ssh_key = new Fail('');
    await m.generateKey();
    expect(ontoast).toHaveBeenLastCalledWith('Failed to generate SSH key', 'error');
  });

  it('copies public keys; a second copy moves the mark and the first timer clears it early', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const { m, ontoast } = model();
    await m.copyPublicKey(m.keys[0]);
    expect(writeText).toHaveBeenCalledWith(m.keys[0].public_key_content);
    expect(m.copiedKey).toBe('id_ed25519');
    expect(ontoast).toHaveBeenCalledWith('Public key copied to clipboard', 'success');
    await vi.advanceTimersByTimeAsync(1500);
    await m.copyPublicKey(m.keys[1]);
    expect(m.copiedKey).toBe('id_rsa');
    await vi.advanceTimersByTimeAsync(500);
    expect(m.copiedKey).toBeNull();

    writeText.mockRejectedValueOnce(new Error('denied'));
    await m.copyPublicKey(m.keys[0]);
    expect(ontoast).toHaveBeenLastCalledWith('Failed to copy to clipboard', 'error');
    expect(m.copiedKey).toBeNull();
    m.dispose();
  });

  it('opens the log folder, or says it could not', async () => {
    const bridge = installBridge({ open_logs_folder: '/home/u/.local/share/vantrel/logs' });
    const { m, ontoast } = model();
    await m.openLogs();
    expect(ontoast).toHaveBeenLastCalledWith('Opened: /home/u/.local/share/vantrel/logs', 'info');
    bridge.answers.open_logs_folder = new Fail('');
    await m.openLogs();
    expect(ontoast).toHaveBeenLastCalledWith('Could not open logs folder', 'error');
  });
});
