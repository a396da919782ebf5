// Deploying files or a commit to the target remembered for the repository, the only one, or
// the one the user picks.
import { failureText, invoke } from '../ipc';
import type { PageState } from '../pageState.svelte';
import type { DeployAction, DeployResult } from '../types';
import { loadDeployTargets } from './lifecycle';
import { showToast } from './toast';

async function rememberedTarget(s: PageState): Promise<string | null> {
  if (s.repoPath === null) return null;
  try {
    return await invoke('get_repo_deploy_target', { repoPath: s.repoPath });
  } catch {
    return null;
  }
}

/** Finds the target for a deploy and runs it, or leaves it waiting in the picker. */
export async function chooseDeployTarget(s: PageState, action: DeployAction): Promise<void> {
  await loadDeployTargets(s);
  if (s.deployTargets.length === 0) {
    showToast(s, 'No deploy targets configured. Add one in Settings.', 'info');
    return;
  }
  const remembered = await rememberedTarget(s);
  if (remembered !== null && s.deployTargets.some((t) => t.id === remembered)) {
    await runDeploy(s, action, remembered);
    return;
  }
  if (s.deployTargets.length === 1) {
    await runDeploy(s, action, s.deployTargets[0].id);
    return;
  }
  s.pendingDeploy = action;
  s.pickerOpen = true;
}

/** Runs a deploy with its target, shows the outcome and remembers the target. */
export async function runDeploy(s: PageState, action: DeployAction, targetId: string): Promise<void> {
  s.deploying = true;
  try {
    let result: DeployResult;
    try {
      result =
        action.kind === 'files'
          ? await invoke('deploy_files', { targetId, filePaths: action.paths })
          : await invoke('deploy_commit', { targetId, commitId: action.commitId });
    } catch (error) {
      showToast(s, failureText(error, 'Deploy failed'), 'error');
      return;
    }
    showToast(s, result.message, result.success ? 'success' : 'error');
    if (s.repoPath !== null) {
      try {
        await invoke('set_repo_deploy_target', { repoPath: s.repoPath, targetId });
      } catch {
        // The next deploy asks again; nothing else is lost.
      }
    }
  } finally {
    s.deploying = false;
  }
}

export function deployFiles(s: PageState, paths: string[]): Promise<void> {
  return chooseDeployTarget(s, { kind: 'files', paths });
}

/** The commit panel's deploy: the ticked files. */
export async function deploySelection(s: PageState): Promise<void> {
  if (s.selection.size === 0) {
    showToast(s, 'No files selected for deploy', 'info');
    return;
  }
  await deployFiles(s, [...s.selection]);
}

export function deployCommit(s: PageState, commitId: string): Promise<void> {
  return chooseDeployTarget(s, { kind: 'commit', commitId });
}

/** A target picked in the picker runs the waiting deploy. */
export async function pickDeployTarget(s: PageState, targetId: string): Promise<void> {
  const action = s.pendingDeploy;
  s.pickerOpen = false;
  s.pendingDeploy = null;
  if (action !== null) await runDeploy(s, action, targetId);
}

/** A click beside the picker drops the waiting deploy without a word. */
export function cancelDeployPicker(s: PageState): void {
  s.pickerOpen = false;
  s.pendingDeploy = null;
}
