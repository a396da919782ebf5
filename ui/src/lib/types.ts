// Records exchanged with the core, in the JSON form the commands answer.

export interface FileChange {
  path: string;
  status: string;
  staged: boolean;
}

export interface RepoStatus {
  branch: string;
  files: FileChange[];
  ahead: number;
  behind: number;
  has_conflicts: boolean;
  is_clean: boolean;
  has_remote: boolean;
  /** Only in open_repository's answer: what the recovery of a switch or sync cut by a crash
   * did and left. */
  recovered?: string;
}

export interface BranchEntry {
  name: string;
  is_current: boolean;
  is_remote: boolean;
}

export interface CommitEntry {
  id: string;
  message: string;
  author: string;
  date: string;
  is_local: boolean;
}

export interface CommitFileEntry {
  path: string;
  status: string;
}

export interface PatchLine {
  origin: string;
  content: string;
  old_lineno: number | null;
  new_lineno: number | null;
}

export interface PatchDiff {
  file_path: string;
  lines: PatchLine[];
  is_binary: boolean;
}

export interface DiffLine {
  line_num: number | null;
  content: string;
  change_type: string;
}

export interface FileDiff {
  file_path: string;
  lines: DiffLine[];
  is_binary: boolean;
  first_change_line: number | null;
}

export interface LargeFile {
  path: string;
  size_bytes: number;
}

export interface ReviewFile {
  path: string;
  description: string;
  claude_message: string;
}

export interface ReconcileResult {
  auto_resolved: number;
  needs_review: ReviewFile[];
}

export interface ConflictInfo {
  file_path: string;
  local_content: string;
  remote_content: string;
  base_content: string;
  description: string;
  claude_message: string;
}

export interface SyncResult {
  success: boolean;
  message: string;
  conflicts: ConflictInfo[];
  pulled: boolean;
  pushed: boolean;
  reconciled: ReconcileResult | null;
}

export interface BrokenCommit {
  id: string;
  short_id: string;
  message: string;
}

export interface BrokenMergeReport {
  broken: BrokenCommit[];
  claude_message: string;
}

export interface GitProvider {
  id: string;
  name: string;
  provider_type: string;
  url: string;
  token: string;
  ssh_key_name?: string;
  ssh_port?: number | null;
}

export interface DeployTarget {
  id: string;
  name: string;
  host: string;
  user: string;
  remote_path: string;
  ssh_key_name?: string;
  port?: number | null;
  auth_type?: string;
  password?: string | null;
}

export interface AppConfig {
  providers: GitProvider[];
  default_clone_dir?: string | null;
  recent_repos: string[];
  theme?: string;
  deploy_targets?: DeployTarget[];
  repo_deploy_targets?: Record<string, string>;
  pinned_repos?: string[];
}

export interface RemoteProject {
  id: string;
  name: string;
  full_name: string;
  description: string;
  ssh_url: string;
  http_url: string;
  web_url: string;
  default_branch: string;
  last_activity: string;
  provider_type: string;
}

export type ToastKind = 'success' | 'error' | 'info';
export type Tab = 'changes' | 'history' | 'conflicts';

export interface SshKeyInfo {
  exists: boolean;
  key_type: string;
  name: string;
  public_key_path: string;
  private_key_path: string;
  public_key_content: string;
}

export interface ProviderTestResult {
  api_ok: boolean;
  api_message: string;
  ssh_ok: boolean;
  ssh_message: string;
  ssh_tested: boolean;
}

export interface DeployResult {
  success: boolean;
  message: string;
  files_transferred: number;
}

/** A deploy waiting for its target: chosen files, or every file a commit changed. */
export type DeployAction = { kind: 'files'; paths: string[] } | { kind: 'commit'; commitId: string };
