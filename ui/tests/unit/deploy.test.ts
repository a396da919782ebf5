import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import DeployTargetPicker from '../../src/components/DeployTargetPicker.svelte';
import GitignoreBanner from '../../src/components/GitignoreBanner.svelte';
import GitignoreEditor from '../../src/components/GitignoreEditor.svelte';
import {
  cancelDeployPicker,
  deployCommit,
  deployFiles,
  deploySelection,
  pickDeployTarget,
} from '../../src/lib/flows/deploy';
import { closeGitignoreEditor, generateGitignore, saveGitignore } from '../../src/lib/flows/gitignore';
import { Fail, installBridge, openRepoState, refreshAnswers, settle } from './bridge';
import type { DeployTarget } from '../../src/lib/types';

function target(id: string): DeployTarget {
  return { id, name: `Server ${id}`, host: `${id}.example.net`, user: 'www', remote_path: '/srv/www', port: 22, auth_type: 'key' };
}

const ok = { success: true, message: 'Deployed 2 file(s) to Server a', files_transferred: 2 };

function deployAnswers(targets: DeployTarget[], remembered: string | null = null) {
  return {
    get_config: { providers: [], recent_repos: [], deploy_targets: targets },
    get_repo_deploy_target: remembered,
    set_repo_deploy_target: null,
    deploy_files: ok,
    deploy_commit: ok,
  };
}

const openState = () => openRepoState('/work/site');

describe('choosing a deploy target', () => {
  it.each([
    ['one target, nothing remembered', [target('a')], null, 'a'],
    ['two targets, one remembered', [target('a'), target('b')], 'b', 'b'],
    ['one target, a removed one remembered', [target('a')], 'gone', 'a'],
  ])('%s runs at once on %s and remembers it', async (_name, targets, remembered, used) => {
    const bridge = installBridge(deployAnswers(targets, remembered));
    const s = openState();
    await deployFiles(s, ['index.html', 'css/site.css']);
    expect(bridge.argsOf('get_repo_deploy_target')).toEqual({ repoPath: '/work/site' });
    expect(bridge.argsOf('deploy_files')).toEqual({ targetId: used, filePaths: ['index.html', 'css/site.css'] });
    expect(bridge.argsOf('set_repo_deploy_target')).toEqual({ repoPath: '/work/site', targetId: used });
    expect([s.toastMessage, s.toastKind]).toEqual([ok.message, 'success']);
    expect(s.pickerOpen).toBe(false);
    expect(s.deploying).toBe(false);
  });

  it('opens the picker with two targets and a remembered id that was since removed', async () => {
    const bridge = installBridge(deployAnswers([target('a'), target('b')], 'gone'));
    const s = openState();
    await deployCommit(s, 'abcd1234');
    expect(s.pickerOpen).toBe(true);
    expect(s.pendingDeploy).toEqual({ kind: 'commit', commitId: 'abcd1234' });
    expect(bridge.names()).not.toContain('deploy_commit');

    await pickDeployTarget(s, 'b');
    expect(s.pickerOpen).toBe(false);
    expect(s.pendingDeploy).toBeNull();
    expect(bridge.argsOf('deploy_commit')).toEqual({ targetId: 'b', commitId: 'abcd1234' });
    expect(bridge.argsOf('set_repo_deploy_target')).toEqual({ repoPath: '/work/site', targetId: 'b' });
  });

  it('a click beside the picker runs nothing and shows nothing', async () => {
    const bridge = installBridge(deployAnswers([target('a'), target('b')]));
    const s = openState();
    await deployFiles(s, ['x']);
    cancelDeployPicker(s);
    expect([s.pickerOpen, s.pendingDeploy, s.toastVisible]).toEqual([false, null, false]);
    expect(bridge.names()).not.toContain('deploy_files');
  });

  it('reads the targets afresh: none configured is an info message', async () => {
    const bridge = installBridge(deployAnswers([]));
    const s = openState();
    s.deployTargets = [target('stale')];
    await deployFiles(s, ['x']);
    expect([s.toastMessage, s.toastKind]).toEqual(['No deploy targets configured. Add one in Settings.', 'info']);
    expect(s.deployTargets).toEqual([]);
    expect(bridge.names()).toEqual(['get_config']);
  });

  it('the commit panel deploys the selection, or says it is empty', async () => {
    const bridge = installBridge(deployAnswers([target('a')]));
    const s = openState();
    await deploySelection(s);
    expect([s.toastMessage, s.toastKind]).toEqual(['No files selected for deploy', 'info']);
    expect(bridge.names()).toEqual([]);
    s.selection = new Set(['b.txt', 'a.txt']);
    await deploySelection(s);
    expect(bridge.argsOf('deploy_files')).toEqual({ targetId: 'a', filePaths: ['b.txt', 'a.txt'] });
  });

  it.each([
    ['a reported failure', { success: false, message: 'Deploy failed: ssh exited 255', files_transferred: 0 }, 'Deploy failed: ssh exited 255', 'error', true],
    ['a rejection', new Fail('Deploy failed: Permission denied (publickey)'), 'Deploy failed: Permission denied (publickey)', 'error', false],
    ['a rejection without text', new Fail(''), 'Deploy failed', 'error', false],
  ])('%s shows "%s"; the target is remembered only when the core answered', async (_name, answer, toast, kind, remembered) => {
    const bridge = installBridge({ ...deployAnswers([target('a')]), deploy_files: answer });
    const s = openState();
    await deployFiles(s, ['x']);
    expect([s.toastMessage, s.toastKind]).toEqual([toast, kind]);
    expect(bridge.names().includes('set_repo_deploy_target')).toBe(remembered);
    expect(s.deploying).toBe(false);
  });

  it('passes over a failure to remember the target', async () => {
    installBridge({ ...deployAnswers([target('a')]), set_repo_deploy_target: new Fail('disk full') });
    const s = openState();
    await deployFiles(s, ['x']);
    expect([s.toastMessage, s.toastKind]).toEqual([ok.message, 'success']);
  });

  it('holds deploying while the command runs', async () => {
    let answer: (v: unknown) => void = () => {};
    installBridge({ ...deployAnswers([target('a')]), deploy_files: () => new Promise((r) => (answer = r)) });
    const s = openState();
    const running = deployFiles(s, ['x']);
    await settle();
    expect(s.deploying).toBe(true);
    answer(ok);
    await running;
    expect(s.deploying).toBe(false);
  });
});

describe('DeployTargetPicker', () => {
  function pickerProps(over: Record<string, unknown> = {}) {
    return {
      targets: [target('a'), { id: 'b', name: 'Bare', host: 'h' } as DeployTarget],
      deploying: false,
      onpick: vi.fn(),
      oncancel: vi.fn(),
      ...over,
    };
  }

  it('lists the targets with their details and picks one', async () => {
    const props = pickerProps();
    const { container } = render(DeployTargetPicker, props);
    expect(screen.getByText('Select Deploy Target')).toBeInTheDocument();
    expect([...container.querySelectorAll('.deploy-target-info')].map((n) => n.textContent)).toEqual([
      'www@a.example.net:/srv/www',
      '@h:',
    ]);
    await fireEvent.click(container.querySelectorAll('.deploy-target-btn')[1]);
    expect(props.onpick).toHaveBeenCalledWith('b');
    expect(props.oncancel).not.toHaveBeenCalled();
  });

  it('closes on a click beside the picker or on its Close button, and disables the targets while deploying', async () => {
    const props = pickerProps({ deploying: true });
    const { container } = render(DeployTargetPicker, props);
    await fireEvent.click(container.querySelector('.deploy-picker-header')!);
    expect(props.oncancel).not.toHaveBeenCalled();
    await fireEvent.click(container.querySelector('.deploy-overlay')!);
    expect(props.oncancel).toHaveBeenCalledOnce();
    // The way out that the keyboard reaches; enabled while a deploy runs.
    const close = screen.getByRole('button', { name: 'Close' });
    expect(close).toBeEnabled();
    await fireEvent.click(close);
    expect(props.oncancel).toHaveBeenCalledTimes(2);
    const buttons = [...container.querySelectorAll('.deploy-target-btn')] as HTMLButtonElement[];
    expect(buttons.every((b) => b.disabled)).toBe(true);
  });
});

describe('.gitignore', () => {
  it('the banner offers generation, and waits while generating', async () => {
    const ongenerate = vi.fn();
    const { container, rerender } = render(GitignoreBanner, { generating: false, ongenerate });
    expect(screen.getByText('No .gitignore found')).toBeInTheDocument();
    await fireEvent.click(container.querySelector('.gitignore-btn')!);
    expect(ongenerate).toHaveBeenCalledOnce();
    await rerender({ generating: true });
    const button = container.querySelector('.gitignore-btn') as HTMLButtonElement;
    expect([button.textContent!.trim(), button.disabled]).toEqual(['Generating...', true]);
  });

  it('generates into the editor, and the edited text is what is saved', async () => {
    const bridge = installBridge({
      generate_gitignore: 'node_modules/\n',
      write_gitignore: null,
      ...refreshAnswers(),
    });
    const s = openState();
    s.hasGitignore = false;
    await generateGitignore(s);
    expect([s.editorOpen, s.editorText, s.generatingGitignore]).toEqual([true, 'node_modules/\n', false]);

    const { container } = render(GitignoreEditor, {
      get text() {
        return s.editorText;
      },
      set text(v: string) {
        s.editorText = v;
      },
      oncancel: vi.fn(),
      onsave: vi.fn(),
    });
    const area = container.querySelector('.gitignore-editor') as HTMLTextAreaElement;
    expect(area.value).toBe('node_modules/\n');
    await fireEvent.input(area, { target: { value: 'node_modules/\ndist/\n' } });
    expect(s.editorText).toBe('node_modules/\ndist/\n');

    await saveGitignore(s);
    expect(bridge.argsOf('write_gitignore')).toEqual({ content: 'node_modules/\ndist/\n' });
    expect([s.editorOpen, s.hasGitignore]).toEqual([false, true]);
    expect([s.toastMessage, s.toastKind]).toEqual(['.gitignore created', 'success']);
    expect(bridge.names()).toContain('get_repo_status');
  });

  it.each([
    ['No working directory', 'No working directory'],
    ['', 'Failed to generate .gitignore'],
  ])('a failed generation shows "%s" and leaves the editor closed', async (fail, toast) => {
    installBridge({ generate_gitignore: new Fail(fail) });
    const s = openState();
    await generateGitignore(s);
    expect([s.toastMessage, s.toastKind, s.editorOpen, s.generatingGitignore]).toEqual([toast, 'error', false, false]);
  });

  it.each([
    ['Failed to write .gitignore: denied', 'Failed to write .gitignore: denied'],
    ['', 'Failed to save .gitignore'],
  ])('a failed save shows "%s" and keeps the editor open with its text', async (fail, toast) => {
    installBridge({ write_gitignore: new Fail(fail) });
    const s = openState();
    s.hasGitignore = false;
    s.editorOpen = true;
    s.editorText = 'mine';
    await saveGitignore(s);
    expect([s.toastMessage, s.toastKind, s.editorOpen, s.editorText, s.hasGitignore]).toEqual([toast, 'error', true, 'mine', false]);
  });

  it('cancel closes without writing; the next generation brings a fresh proposal', async () => {
    const bridge = installBridge({ generate_gitignore: 'fresh\n' });
    const s = openState();
    s.editorOpen = true;
    s.editorText = 'edited';
    closeGitignoreEditor(s);
    expect([s.editorOpen, s.editorText]).toEqual([false, 'edited']);
    await generateGitignore(s);
    expect(s.editorText).toBe('fresh\n');
    expect(bridge.names()).not.toContain('write_gitignore');
  });

  it('the editor closes only on Cancel or a click beside it, and saves on its button', async () => {
    const props = { text: 'x', oncancel: vi.fn(), onsave: vi.fn() };
    const { container } = render(GitignoreEditor, props);
    expect(screen.getByText('Generated .gitignore')).toBeInTheDocument();
    await fireEvent.click(container.querySelector('.gitignore-editor')!);
    expect(props.oncancel).not.toHaveBeenCalled();
    await fireEvent.click(container.querySelector('.deploy-overlay')!);
    await fireEvent.click(container.querySelector('.gitignore-cancel')!);
    expect(props.oncancel).toHaveBeenCalledTimes(2);
    await fireEvent.click(container.querySelector('.gitignore-save')!);
    expect(props.onsave).toHaveBeenCalledOnce();
  });
});
