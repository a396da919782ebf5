import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/svelte';
import Dashboard from '../../src/components/Dashboard.svelte';
import { DashboardModel } from '../../src/lib/dashboard.svelte';
import { Fail, installBridge, settle } from './bridge';
import type { GitProvider, RemoteProject } from '../../src/lib/types';

const gitlab: GitProvider = { id: 'gl', name: 'Work', provider_type: 'gitlab', url: 'https://git.example', token: '' };
const github: GitProvider = { id: 'gh', name: 'Home', provider_type: 'github', url: '', token: '' };

function project(over: Partial<RemoteProject> = {}): RemoteProject {
  return {
    id: '7',
    name: 'site',
    full_name: 'team/site',
    description: 'The web site',
    ssh_url: 'git@git.example:team/site.git',
    http_url: 'https://git.example/team/site.git',
    web_url: 'https://git.example/team/site',
    default_branch: 'main',
    last_activity: '',
    provider_type: 'gitlab',
    ...over,
  };
}

function model() {
  const cb = { oncloned: vi.fn(), ontoast: vi.fn() };
  return { m: new DashboardModel(cb), cb };
}

describe('dashboard model', () => {
  it('selects and lists the first provider at once; switching empties the search', async () => {
    const bridge = installBridge({
      get_config: { providers: [gitlab, github], recent_repos: ['/a'] },
      list_remote_projects: [project()],
    });
    const { m } = model();
    await m.load();
    expect(m.selected).toEqual(gitlab);
    expect(m.pinned).toEqual([]);
    expect(bridge.argsOf('list_remote_projects')).toEqual({ providerId: 'gl', search: '' });
    m.search = '  web ';
    await m.listProjects();
    expect(bridge.argsOf('list_remote_projects')).toEqual({ providerId: 'gl', search: '  web ' });
    await m.selectProvider(github);
    expect(m.search).toBe('');
    expect(bridge.argsOf('list_remote_projects')).toEqual({ providerId: 'gh', search: '' });
  });

  it('lists nothing and stays quiet when the configuration cannot be read', async () => {
    const bridge = installBridge({ get_config: new Fail('broken') });
    const { m, cb } = model();
    await m.load();
    expect(bridge.names()).toEqual(['get_config']);
    expect(cb.ontoast).not.toHaveBeenCalled();
  });

  it('empties the projects and reports a failed listing', async () => {
    installBridge({ list_remote_projects: new Fail('') });
    const { m, cb } = model();
    m.selected = gitlab;
    m.projects = [project()];
    await m.listProjects();
    expect(m.projects).toEqual([]);
    expect(m.loading).toBe(false);
    expect(cb.ontoast).toHaveBeenCalledWith('Failed to load projects', 'error');
  });

  it.each([
    ['SSH works', [null], 1, 'success'],
    ['SSH fails, HTTPS works', [new Fail('ssh: denied'), null], 2, 'success'],
    ['both fail', [new Fail('ssh: denied'), new Fail('https: 401')], 2, 'ssh: denied'],
    ['both fail without text', [new Fail(''), new Fail('https: 401')], 2, 'Clone failed'],
  ])('clone: %s', async (_name, outcomes, attempts, result) => {
    const queue = [...outcomes];
    const bridge = installBridge({
      'plugin:dialog|open': 'C:\\Users\\u\\code',
      clone_repository: () => queue.shift(),
    });
    const { m, cb } = model();
    const p = project();
    const run = m.clone(p);
    await settle();
    await run;
    expect(bridge.argsOf('plugin:dialog|open')).toEqual({
      options: { directory: true, multiple: false, title: 'Select folder to clone "site" into' },
    });
    const clones = bridge.calls.filter((c) => c.cmd === 'clone_repository').map((c) => c.args);
    expect(clones).toHaveLength(attempts);
    expect(clones[0]).toEqual({ url: p.ssh_url, dest: 'C:\\Users\\u\\code/site' });
    if (attempts === 2) expect(clones[1]).toEqual({ url: p.http_url, dest: 'C:\\Users\\u\\code/site' });
    if (result === 'success') {
      expect(cb.ontoast).toHaveBeenCalledWith('Cloned "site" successfully!', 'success');
      expect(cb.oncloned).toHaveBeenCalledWith('C:\\Users\\u\\code/site');
    } else {
      expect(cb.ontoast).toHaveBeenCalledWith(result, 'error');
      expect(cb.oncloned).not.toHaveBeenCalled();
    }
    expect(m.cloningId).toBeNull();
  });

  it('clones nothing when the picker is cancelled', async () => {
    const bridge = installBridge({ 'plugin:dialog|open': null });
    const { m, cb } = model();
    await m.clone(project());
    expect(bridge.names()).toEqual(['plugin:dialog|open']);
    expect(cb.ontoast).not.toHaveBeenCalled();
  });

  it('pins, unpins and forgets repositories as the configuration does', async () => {
    installBridge({ pin_repo: null, unpin_repo: null, remove_recent_repo: null });
    const { m, cb } = model();
    m.recent = ['/a', '/b', '/c'];
    m.pinned = ['/b'];
    await m.pin('/b');
    expect([m.pinned, m.recent]).toEqual([['/b'], ['/a', '/c']]);
    await m.pin('/c');
    expect([m.pinned, m.recent]).toEqual([['/b', '/c'], ['/a']]);
    await m.unpin('/b');
    expect([m.pinned, m.recent]).toEqual([['/c'], ['/b', '/a']]);
    await m.removeRecent('/a');
    expect(m.recent).toEqual(['/b']);
    expect(cb.ontoast.mock.calls).toEqual([
      ['Repository pinned', 'success'],
      ['Repository pinned', 'success'],
      ['Repository unpinned', 'success'],
      ['Removed from recent', 'info'],
    ]);
  });

  it.each([
    ['pin', 'pin_repo', 'Failed to pin repository'],
    ['unpin', 'unpin_repo', 'Failed to unpin repository'],
    ['removeRecent', 'remove_recent_repo', 'Failed to remove'],
    ['open', 'open_repository', 'Failed to open repository'],
  ] as const)('%s failing leaves the lists and says "%s"', async (action, cmd, text) => {
    installBridge({ [cmd]: new Fail('') });
    const { m, cb } = model();
    m.recent = ['/a'];
    m.pinned = ['/p'];
    await m[action]('/a');
    expect([m.recent, m.pinned]).toEqual([['/a'], ['/p']]);
    expect(cb.ontoast).toHaveBeenCalledWith(text, 'error');
    expect(cb.oncloned).not.toHaveBeenCalled();
  });

  it('opens a listed repository and hands it to the root', async () => {
    const bridge = installBridge({ open_repository: {} });
    const { m, cb } = model();
    await m.open('/work/x');
    expect(bridge.argsOf('open_repository')).toEqual({ path: '/work/x' });
    expect(cb.oncloned).toHaveBeenCalledWith('/work/x', undefined);
  });

  it('hands the root what the opening recovered from a cut switch or sync', async () => {
    const text = "A branch switch to 'topic' was cut off; it was rolled back.";
    installBridge({ open_repository: { recovered: text } });
    const { m, cb } = model();
    await m.open('/work/x');
    expect(cb.oncloned).toHaveBeenCalledWith('/work/x', text);
  });
});

describe('Dashboard', () => {
  function mount(config: unknown, extra: Record<string, unknown> = {}) {
    installBridge({ get_config: config, ...extra });
    const props = { onopenrepo: vi.fn(), onsettings: vi.fn(), oncloned: vi.fn(), ontoast: vi.fn() };
    return { props, view: render(Dashboard, props) };
  }

  it('invites to add a server and shows the empty recent list', async () => {
    const { props } = mount({ providers: [], recent_repos: [] });
    await waitFor(() => expect(screen.getByText('No Git Servers Connected')).toBeInTheDocument());
    expect(screen.getByText('Add a GitLab or GitHub server to browse and clone your projects.')).toBeInTheDocument();
    expect(screen.getByText('Recent Repositories')).toBeInTheDocument();
    expect(screen.getByText('No recent repositories.')).toBeInTheDocument();
    expect(screen.getByText('Open a local repo or clone from a server to get started.')).toBeInTheDocument();
    await fireEvent.click(screen.getByText('+ Add Server'));
    await fireEvent.click(screen.getByText('Open Local Repo'));
    expect(props.onsettings).toHaveBeenCalledOnce();
    expect(props.onopenrepo).toHaveBeenCalledOnce();
  });

  it('shows provider tabs, project cards and both repository lists', async () => {
    const week = new Date(Date.now() - 7 * 86_400_000).toISOString();
    const { view } = mount(
      { providers: [gitlab, github], recent_repos: ['/home/u/app/', '/home/u/lib'], pinned_repos: ['C:\\code\\pinned'] },
      { list_remote_projects: [project({ last_activity: week }), project({ id: '8', full_name: 'team/<b>x</b>', description: '' })] },
    );
    await waitFor(() => expect(screen.getByText('team/site')).toBeInTheDocument());
    const tabs = [...view.container.querySelectorAll('.provider-tab')].map((t) => t.textContent!.replace(/\s+/g, ' ').trim());
    expect(tabs).toEqual(['GL Work', 'GH Home', '+']);
    expect(view.container.querySelector('.provider-tab.active')!.textContent).toContain('Work');
    expect(screen.getByText('The web site')).toBeInTheDocument();
    expect(screen.getByText('7d ago')).toBeInTheDocument();
    expect(screen.getByText('team/<b>x</b>')).toBeInTheDocument();
    expect(view.container.querySelectorAll('.project-desc')).toHaveLength(1);
    expect(screen.getByText('Pinned')).toBeInTheDocument();
    expect(screen.getByText('Recent')).toBeInTheDocument();
    expect([...view.container.querySelectorAll('.recent-name')].map((n) => n.textContent)).toEqual(['pinned', 'app', 'lib']);
    expect(screen.getByTitle('Unpin')).toBeInTheDocument();
    expect(screen.getAllByTitle('Pin')).toHaveLength(2);
    expect(screen.getAllByTitle('Remove from recent')).toHaveLength(2);
  });

  it('runs the search from Enter and from the button, and marks the clone in progress', async () => {
    let release!: (v: unknown) => void;
    const bridge = installBridge({
      get_config: { providers: [gitlab], recent_repos: [] },
      list_remote_projects: [project()],
      'plugin:dialog|open': '/code',
      clone_repository: () => new Promise((r) => (release = r)),
    });
    render(Dashboard, { onopenrepo: vi.fn(), onsettings: vi.fn(), oncloned: vi.fn(), ontoast: vi.fn() });
    await waitFor(() => expect(screen.getByText('Clone')).toBeInTheDocument());
    const field = screen.getByPlaceholderText('Search projects...');
    await fireEvent.input(field, { target: { value: 'si' } });
    await fireEvent.keyDown(field, { key: 'Enter' });
    await fireEvent.click(screen.getByText('Search'));
    const searches = bridge.calls.filter((c) => c.cmd === 'list_remote_projects').map((c) => c.args.search);
    expect(searches).toEqual(['', 'si', 'si']);

    await fireEvent.click(screen.getByText('Clone'));
    await waitFor(() => expect(screen.getByText('Cloning...')).toBeInTheDocument());
    expect((screen.getByText('Cloning...') as HTMLButtonElement).disabled).toBe(true);
    release(null);
    await waitFor(() => expect(screen.getByText('Clone')).toBeInTheDocument());
  });
});
