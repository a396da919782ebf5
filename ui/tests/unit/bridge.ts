// A stand-in for the desktop shell: answers commands from a table and records every call.
import { setTransport, type Message } from '../../src/lib/ipc';
import type { FileChange, RepoStatus } from '../../src/lib/types';
import { PageState } from '../../src/lib/pageState.svelte';

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export class Fail {
  constructor(readonly text: string) {}
}

export interface Bridge {
  calls: Message[];
  answers: Record<string, Answer>;
  names(): string[];
  argsOf(cmd: string): Record<string, unknown> | undefined;
  /** Calls the handler that the page registered for an event, as the shell does. */
  emit(event: string): void;
}

export function installBridge(answers: Record<string, Answer> = {}): Bridge {
  const calls: Message[] = [];
  const bridge: Bridge = {
    calls,
    answers: { ...answers },
    names: () => calls.map((c) => c.cmd),
    argsOf: (cmd) => calls.filter((c) => c.cmd === cmd).at(-1)?.args,
    emit(event) {
      for (const call of calls) {
        if (call.cmd === 'plugin:event|listen' && call.args.event === event) {
          window.__vantrelEvent?.(call.args.handler as number, { event, id: 1, payload: null });
        }
      }
    },
  };
  setTransport(async (message) => {
    calls.push(message);
    if (!(message.cmd in bridge.answers)) {
      if (message.cmd === 'plugin:event|listen') return JSON.stringify(calls.length);
      if (message.cmd === 'plugin:event|unlisten') return 'null';
      throw new Error(`Command ${message.cmd} not found`);
    }
    let answer = bridge.answers[message.cmd];
    if (typeof answer === 'function') answer = await (answer as (a: Record<string, unknown>) => unknown)(message.args);
    if (answer instanceof Fail) throw new Error(answer.text);
    return JSON.stringify(answer ?? null);
  });
  return bridge;
}

export function change(path: string, status = 'modified', staged = false): FileChange {
  return { path, status, staged };
}

export function repoStatus(over: Partial<RepoStatus> = {}): RepoStatus {
  const files = over.files ?? [];
  return {
    branch: 'main',
    files,
    ahead: 0,
    behind: 0,
    has_conflicts: false,
    is_clean: files.length === 0,
    has_remote: true,
    ...over,
  };
}

/** Lets every pending promise chain run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}

/** The answers a full refresh asks for, about a clean repository without history. */
export function refreshAnswers(): Record<string, Answer> {
  return { get_repo_status: repoStatus(), get_branches: [], get_commit_log: [], get_commit_count: 0 };
}

/** A page state with a repository open at the path and the given status held. */
export function openRepoState(path = '/work/repo', status: RepoStatus = repoStatus()): PageState {
  const s = new PageState();
  s.repoPath = path;
  s.status = status;
  return s;
}
