// Repositories for the window tests: a server repository on disk, the user's clone of it (the
// folder the picker answers with) and another clone that pushes to the server meanwhile.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

export function gitRunner(dir, env) {
  return (...args) => execFileSync("git", args, { cwd: dir, env, stdio: "pipe" }).toString();
}

// Makes the server with one commit and clones it into `picked` (replacing what was there) and
// into a second folder. `files` are the first commit's files, name to text.
export function sharedRepository(root, picked, env, files) {
  const server = path.join(root, "server.git");
  const other = path.join(root, "other-clone");
  for (const dir of [server, other, picked]) fs.rmSync(dir, { recursive: true, force: true });
  execFileSync("git", ["init", "-q", "--bare", "-b", "main", server], { env, stdio: "pipe" });
  execFileSync("git", ["clone", "-q", server, other], { env, stdio: "pipe" });
  const theirs = gitRunner(other, env);
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(other, name), text);
  theirs("add", "-A");
  theirs("commit", "-q", "-m", "first");
  theirs("push", "-q", "origin", "main");
  execFileSync("git", ["clone", "-q", server, picked], { env, stdio: "pipe" });
  return { server, other, theirs, ours: gitRunner(picked, env) };
}

// A commit of `name` with `text` in the clone `dir`, pushed when `push` is set.
export function commitFile(git, dir, name, text, message, push = false) {
  fs.writeFileSync(path.join(dir, name), text);
  git("add", name);
  git("commit", "-q", "-m", message);
  if (push) git("push", "-q", "origin", "main");
}

export const numberedLines = (count, changed = {}) =>
  Array.from({ length: count }, (_, i) => changed[i + 1] ?? `line ${i + 1}`).join("\n") + "\n";
