import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import LinkRemote from '../../src/components/LinkRemote.svelte';
import BrokenMergeBanner from '../../src/components/BrokenMergeBanner.svelte';
import { SEARCH_DELAY_MS } from '../../src/lib/linkRemote.svelte';
import { Fail, installBridge, settle } from './bridge';
import type { GitProvider, RemoteProject } from '../../src/lib/types';

function provider(id: string, type: string, name?: string): GitProvider {
  return { id, name: name as string, provider_type: type, url: 'https://git.example.com', token: 't' };
}

function project(name: string, description = ''): RemoteProject {
  return {
    id: name,
    name,
    full_name: `team/${name}`,
    description,
    ssh_url: `git@git.example.com:team/${name}.git`,
    http_url: `https://git.example.com/team/${name}.git`,
    web_url: '',
    default_branch: 'main',
    last_activity: '',
    provider_type: 'gitlab',
  };
}

function panelProps() {
  return { ontoast: vi.fn(), onlinked: vi.fn(), onsettings: vi.fn() };
}

const listCalls = (bridge: ReturnType<typeof installBridge>) =>
  bridge.calls.filter((c) => c.cmd === 'list_remote_projects').map((c) => c.args);

describe('LinkRemote', () => {
  it.each([
    ['no provider configured', { providers: [], recent_repos: [] }],
    ['the configuration unreadable', new Fail('broken')],
  ])('with %s offers "Add a Server" and lists nothing', async (_name, config) => {
    const bridge = installBridge({ get_config: config });
    const props = panelProps();
    const { container } = render(LinkRemote, props);
    await settle();
    expect(screen.getByText('No Remote Configured')).toBeInTheDocument();
    expect(
      screen.getByText('This repository has no remote server linked. Connect it to a GitLab or GitHub project to sync your code.'),
    ).toBeInTheDocument();
    expect(screen.getByText('No servers configured yet.')).toBeInTheDocument();
    await fireEvent.click(container.querySelector('.add-server-btn')!);
    expect(props.onsettings).toHaveBeenCalledOnce();
    expect(bridge.names()).not.toContain('list_remote_projects');
    expect(props.ontoast).not.toHaveBeenCalled();
  });

  it('selects the first provider and lists its projects with the empty search', async () => {
    const bridge = installBridge({
      get_config: { providers: [provider('gl', 'gitlab', 'Work'), provider('gh', 'github', 'Home'), provider('x', 'bitbucket')], recent_repos: [] },
      list_remote_projects: [project('api', 'The API'), project('web')],
    });
    const { container } = render(LinkRemote, panelProps());
    await waitFor(() => expect(screen.getByText('team/api')).toBeInTheDocument());
    expect(listCalls(bridge)).toEqual([{ providerId: 'gl', search: '' }]);
    const tabs = [...container.querySelectorAll('.provider-tab')];
    expect(tabs.map((t) => t.textContent!.replace(/\s+/g, ' ').trim())).toEqual(['GL Work', 'GH Home', 'GH']);
    expect(tabs[0].classList.contains('active')).toBe(true);
    expect(screen.getByText('The API')).toBeInTheDocument();
    expect(container.querySelectorAll('.project-desc')).toHaveLength(1);
    expect((container.querySelector('.search-bar input') as HTMLInputElement).placeholder).toBe('Search projects...');
  });

  it('searches once, 300 ms after the last keystroke, with the whole untrimmed text', async () => {
    vi.useFakeTimers();
    const bridge = installBridge({ get_config: { providers: [provider('gl', 'gitlab', 'Work')], recent_repos: [] }, list_remote_projects: [] });
    const { container } = render(LinkRemote, panelProps());
    await vi.advanceTimersByTimeAsync(0);
    const input = container.querySelector('.search-bar input') as HTMLInputElement;
    for (const text of ['a', 'ap', 'ap ']) {
      await fireEvent.input(input, { target: { value: text } });
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(listCalls(bridge)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(SEARCH_DELAY_MS);
    expect(listCalls(bridge)).toEqual([
      { providerId: 'gl', search: '' },
      { providerId: 'gl', search: 'ap ' },
    ]);
  });

  it('another tab empties the search; a failed listing keeps the projects shown and toasts', async () => {
    const bridge = installBridge({
      get_config: { providers: [provider('gl', 'gitlab', 'Work'), provider('odd', 'bitbucket', 'Odd')], recent_repos: [] },
      list_remote_projects: [project('api')],
    });
    const props = panelProps();
    const { container } = render(LinkRemote, props);
    await waitFor(() => expect(screen.getByText('team/api')).toBeInTheDocument());
    const input = container.querySelector('.search-bar input') as HTMLInputElement;
    await fireEvent.input(input, { target: { value: 'zzz' } });

    bridge.answers.list_remote_projects = new Fail('Unknown provider type: bitbucket');
    await fireEvent.click(container.querySelectorAll('.provider-tab')[1]);
    await settle();
    expect(input.value).toBe('');
    expect(listCalls(bridge).at(-1)).toEqual({ providerId: 'odd', search: '' });
    expect(props.ontoast).toHaveBeenCalledWith('Unknown provider type: bitbucket', 'error');
    expect(screen.getByText('team/api')).toBeInTheDocument();

    bridge.answers.list_remote_projects = new Fail('');
    await fireEvent.click(container.querySelectorAll('.provider-tab')[0]);
    await settle();
    expect(props.ontoast).toHaveBeenLastCalledWith('Failed to load projects', 'error');
  });

  it.each([
    ['by SSH', null, null, ['git@git.example.com:team/api.git'], 'Linked to team/api', 'success', true],
    ['by HTTPS after SSH was refused', new Fail('bad ssh'), null, ['git@git.example.com:team/api.git', 'https://git.example.com/team/api.git'], 'Linked to team/api (HTTPS)', 'success', true],
    ['neither', new Fail('bad ssh'), new Fail('bad https'), ['git@git.example.com:team/api.git', 'https://git.example.com/team/api.git'], 'bad https', 'error', false],
    ['neither, without text', new Fail('bad ssh'), new Fail(''), ['git@git.example.com:team/api.git', 'https://git.example.com/team/api.git'], 'Failed to link remote', 'error', false],
  ])('links a project %s', async (_name, sshAnswer, httpAnswer, urls, toast, kind, linked) => {
    const bridge = installBridge({
      get_config: { providers: [provider('gl', 'gitlab', 'Work')], recent_repos: [] },
      list_remote_projects: [project('api')],
      add_remote: (args: Record<string, unknown>) => (String(args.url).startsWith('git@') ? sshAnswer : httpAnswer),
    });
    const props = panelProps();
    const { container } = render(LinkRemote, props);
    await waitFor(() => expect(screen.getByText('team/api')).toBeInTheDocument());
    await fireEvent.click(container.querySelector('.project-item .link-btn')!);
    await settle();
    expect(bridge.calls.filter((c) => c.cmd === 'add_remote').map((c) => c.args.url)).toEqual(urls);
    expect(props.ontoast).toHaveBeenLastCalledWith(toast, kind);
    expect(props.onlinked).toHaveBeenCalledTimes(linked ? 1 : 0);
    expect((container.querySelector('.project-item .link-btn') as HTMLButtonElement).disabled).toBe(false);
  });

  it('disables every Link button while linking', async () => {
    let answer: (v: unknown) => void = () => {};
    installBridge({
      get_config: { providers: [provider('gl', 'gitlab', 'Work')], recent_repos: [] },
      list_remote_projects: [project('api'), project('web')],
      add_remote: () => new Promise((r) => (answer = r)),
    });
    const { container } = render(LinkRemote, panelProps());
    await waitFor(() => expect(screen.getByText('team/web')).toBeInTheDocument());
    await fireEvent.click(container.querySelector('.project-item .link-btn')!);
    const buttons = () => [...container.querySelectorAll('.link-btn')] as HTMLButtonElement[];
    expect(buttons().map((b) => b.disabled)).toEqual([true, true]);
    answer(null);
    await settle();
    expect(buttons().map((b) => b.disabled)).toEqual([false, false]);
  });

  it('links a typed URL trimmed; blank text keeps its button disabled', async () => {
    const bridge = installBridge({
      get_config: { providers: [provider('gl', 'gitlab', 'Work')], recent_repos: [] },
      list_remote_projects: [],
      add_remote: null,
    });
    const props = panelProps();
    const { container } = render(LinkRemote, props);
    await waitFor(() => expect(screen.getByText('No projects found')).toBeInTheDocument());
    const toggle = container.querySelector('.manual-toggle')!;
    expect(toggle.textContent!.trim()).toBe('Enter remote URL manually');
    await fireEvent.click(toggle);
    expect(toggle.textContent!.trim()).toBe('Hide');
    const input = container.querySelector('.manual-input input') as HTMLInputElement;
    const button = container.querySelector('.manual-input .link-btn') as HTMLButtonElement;
    expect(input.placeholder).toMatch(/^git@[^:]+:user\/project\.git$/);
    await fireEvent.input(input, { target: { value: '   ' } });
    expect(button.disabled).toBe(true);
    await fireEvent.input(input, { target: { value: '  git@host:me/repo.git  ' } });
    expect(button.disabled).toBe(false);
    await fireEvent.click(button);
    await settle();
    expect(bridge.argsOf('add_remote')).toEqual({ url: 'git@host:me/repo.git' });
    expect(props.ontoast).toHaveBeenLastCalledWith('Remote linked successfully', 'success');
    expect(props.onlinked).toHaveBeenCalledOnce();
    expect(input.value).toBe('  git@host:me/repo.git  ');

    bridge.answers.add_remote = new Fail("Failed to add remote 'origin': invalid url");
    await fireEvent.click(button);
    await settle();
    expect(props.ontoast).toHaveBeenLastCalledWith("Failed to add remote 'origin': invalid url", 'error');
    expect(props.onlinked).toHaveBeenCalledOnce();
    await fireEvent.click(toggle);
    expect(container.querySelector('.manual-input')).toBeNull();
  });

  it('shows project texts as text', async () => {
    installBridge({
      get_config: { providers: [provider('gl', 'gitlab', '<i>x</i>')], recent_repos: [] },
      list_remote_projects: [{ ...project('a'), full_name: '<img src=x onerror="window.hacked=1">', description: '<b>d</b>' }],
    });
    const { container } = render(LinkRemote, panelProps());
    await waitFor(() => expect(container.querySelector('.project-item')).not.toBeNull());
    expect(container.querySelector('img, b, i')).toBeNull();
    expect(container.querySelector('.project-name')!.textContent).toBe('<img src=x onerror="window.hacked=1">');
  });
});

describe('BrokenMergeBanner', () => {
  const commit = { id: 'f'.repeat(40), short_id: 'ffffffff', message: 'Merge remote-tracking branch' };

  it.each([
    [[commit], '1 broken merge commit detected'],
    [[commit, commit], '2 broken merge commits detected'],
    [[], '0 broken merge commits detected'],
  ])('titles a report of %j as "%s"', (broken, title) => {
    render(BrokenMergeBanner, { report: { broken, claude_message: 'repair' }, ontoast: vi.fn() });
    expect(screen.getByText(title)).toBeInTheDocument();
    expect(
      screen.getByText(
        "An earlier version of Vantrel created merge commits with only 1 parent instead of 2, so your pushes are being rejected as non-fast-forward. Copy the repair prompt below and paste it into Claude Code (running in this repo's folder) to fix it safely.",
      ),
    ).toBeInTheDocument();
  });

  it('copies the repair prompt and reads "Copied!" for 3 seconds', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const ontoast = vi.fn();
    const { container } = render(BrokenMergeBanner, { report: { broken: [commit], claude_message: 'repair it' }, ontoast });
    const button = container.querySelector('.copy-btn')!;
    expect(button.textContent).toBe('Copy repair prompt for Claude');
    await fireEvent.click(button);
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText).toHaveBeenCalledWith('repair it');
    expect(ontoast).toHaveBeenCalledWith('Repair prompt copied. Paste into Claude Code in your repo folder.', 'success');
    expect(button.textContent).toBe('Copied!');
    await vi.advanceTimersByTimeAsync(2999);
    expect(button.textContent).toBe('Copied!');
    await vi.advanceTimersByTimeAsync(1);
    expect(button.textContent).toBe('Copy repair prompt for Claude');
  });

  it('reports a refused clipboard and keeps its label', async () => {
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: vi.fn(async () => Promise.reject(new Error('denied'))) },
      configurable: true,
    });
    const ontoast = vi.fn();
    const { container } = render(BrokenMergeBanner, { report: { broken: [], claude_message: 'x' }, ontoast });
    await fireEvent.click(container.querySelector('.copy-btn')!);
    await settle();
    expect(ontoast).toHaveBeenCalledWith('Failed to copy to clipboard', 'error');
    expect(container.querySelector('.copy-btn')!.textContent).toBe('Copy repair prompt for Claude');
  });
});
