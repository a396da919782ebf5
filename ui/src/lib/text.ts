// Derived texts shown by the components.
import type { BranchEntry, LargeFile } from './types';

function pathParts(path: string): string[] {
  return path.replace(/\\/g, '/').split('/');
}

// The last part of a path, or the one before it when the path ends with a separator.
function lastName(path: string): string {
  const parts = pathParts(path);
  const last = parts[parts.length - 1] ?? '';
  if (last !== '') return last;
  return parts.length >= 2 ? parts[parts.length - 2] : '';
}

/** The dashboard's name of a repository path; the whole path when no part names it. */
export function displayName(path: string): string {
  return lastName(path) || path;
}

/** The toolbar's name of the open repository. */
export function repoName(path: string | null): string {
  if (path === null) return 'No Repository';
  return lastName(path) || 'Repository';
}

const DAY_MS = 86_400_000;

/** How long ago a time text lies: "today", "yesterday", "3d ago", "1mo ago", "2y ago". */
export function ageText(time: string, now: number = Date.now()): string {
  if (time === '') return '';
  const at = Date.parse(time);
  if (Number.isNaN(at)) return '';
  const days = Math.trunc((now - at) / DAY_MS);
  if (days === 0) return 'today';
  if (days === 1) return 'yesterday';
  if (days < 30) return `${days}d ago`;
  if (days < 365) return `${Math.trunc(days / 30)}mo ago`;
  return `${Math.trunc(days / 365)}y ago`;
}

/** A file row's folder part (muted) and name. */
export function splitFilePath(path: string): { folder: string; name: string } {
  const normal = path.replace(/\\/g, '/');
  const cut = normal.lastIndexOf('/');
  return {
    folder: cut > 0 ? normal.slice(0, cut + 1) : '',
    name: normal.slice(cut + 1),
  };
}

const BADGES: Record<string, { letter: string; colour: string }> = {
  modified: { letter: 'M', colour: 'var(--yellow)' },
  added: { letter: 'A', colour: 'var(--green)' },
  deleted: { letter: 'D', colour: 'var(--red)' },
  untracked: { letter: 'U', colour: 'var(--green)' },
  renamed: { letter: 'R', colour: 'var(--accent)' },
  conflicted: { letter: '!', colour: 'var(--orange)' },
};

/** The letter and colour of a file's status badge. */
export function statusBadge(status: string): { letter: string; colour: string } {
  return Object.hasOwn(BADGES, status) ? BADGES[status] : { letter: '?', colour: 'var(--text-secondary)' };
}

/** "1 changed file", "2 changed files". */
export function plural(count: number, word: string): string {
  return `${count} ${word}${count === 1 ? '' : 's'}`;
}

/** The size of a large file: "50.0 MB", "1.5 GB", "12 KB". */
export function sizeText(bytes: number): string {
  if (bytes >= 1_073_741_824) return `${(bytes / 1_073_741_824).toFixed(1)} GB`;
  if (bytes >= 1_048_576) return `${(bytes / 1_048_576).toFixed(1)} MB`;
  return `${Math.round(bytes / 1024)} KB`;
}

/** The question asked before committing large files. */
export function largeFilesQuestion(files: LargeFile[]): string {
  const shown = files.slice(0, 10).map((f) => `• ${f.path}  (${sizeText(f.size_bytes)})`);
  const lines = [`You're about to commit ${files.length} large file(s):`, '', ...shown];
  if (files.length > 10) lines.push(`…and ${files.length - 10} more`);
  lines.push(
    '',
    'Large files bloat the repository permanently and can make syncs fail. Consider adding them to .gitignore or using Git LFS.',
    '',
    'Commit anyway?',
  );
  return lines.join('\n');
}

/** The sync button's label. */
export function syncLabel(syncing: boolean, ahead: number, behind: number): string {
  if (syncing) return 'Syncing...';
  if (ahead > 0 && behind === 0) return 'Push';
  if (behind > 0 && ahead === 0) return 'Pull';
  return 'Sync';
}

/** The sync button's badge, empty when nothing is ahead or behind. */
export function syncBadge(ahead: number, behind: number): string {
  const parts: string[] = [];
  if (ahead > 0) parts.push(`${ahead}↑`);
  if (behind > 0) parts.push(`${behind}↓`);
  return parts.join(' ');
}

/** The branch menu's lists: local branches and the origin branches not yet copied locally. */
export function branchMenuLists(branches: BranchEntry[]): { local: BranchEntry[]; serverOnly: string[] } {
  const local = branches.filter((b) => !b.is_remote);
  const localNames = new Set(local.map((b) => b.name));
  const serverOnly = branches
    .filter((b) => b.is_remote && b.name.startsWith('origin/'))
    .map((b) => b.name.slice('origin/'.length))
    .filter((name) => name !== 'HEAD' && !localNames.has(name));
  return { local, serverOnly };
}

const COMMIT_FILE_BADGES: Record<string, { letter: string; className: string }> = {
  added: { letter: 'A', className: 'status-added' },
  deleted: { letter: 'D', className: 'status-deleted' },
  renamed: { letter: 'R', className: 'status-renamed' },
};

/** The history's letter and class for a file of a commit; every other status reads "M". */
export function commitFileBadge(status: string): { letter: string; className: string } {
  return Object.hasOwn(COMMIT_FILE_BADGES, status)
    ? COMMIT_FILE_BADGES[status]
    : { letter: 'M', className: 'status-modified' };
}

/** A provider's badge: "GL" for GitLab, "GH" for any other type. */
export function providerBadge(providerType: string): string {
  return providerType === 'gitlab' ? 'GL' : 'GH';
}

/** True for the core's texts that say the user's changes were left in the stash: the one place
 * they can still be found, so the page keeps such a text on screen. */
export function tellsWorkKeptInStash(message: string): boolean {
  return /\bkept in the stash\b/i.test(message);
}

/** The message of the commit that concludes a merge the sync left open, as the sync's own. */
export function mergeCommitMessage(branch: string): string {
  return `Merge remote-tracking branch 'origin/${branch}'`;
}
