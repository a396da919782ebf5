#!/usr/bin/env python3
"""Makes the repositories the window benchmark opens, each once, and prints their folder.

Usage: bench/window/fixtures.py NAME ...   (diff50k, diff5k, history5k)
The folder is $VANTREL_BENCH_FIXTURES, else build/bench-fixtures in the checkout. A fixture
whose folder holds a ".done" stamp is kept; delete the folder to remake it.
"""
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EPOCH = 1_600_000_000
ENV = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null",
           GIT_AUTHOR_NAME="Bench Author", GIT_AUTHOR_EMAIL="bench@example.com",
           GIT_COMMITTER_NAME="Bench Author", GIT_COMMITTER_EMAIL="bench@example.com")


def git(cwd, *args, stdin=None):
    subprocess.run(["git", *args], cwd=cwd, env=ENV, check=True, input=stdin,
                   stdout=subprocess.DEVNULL)


def commit(mark, parent, when, message, files):
    """One fast-import commit on main; files: (path, bytes)."""
    out = [b"commit refs/heads/main\nmark :%d\n" % mark,
           b"committer Bench Author <bench@example.com> %d +0000\n" % when,
           b"data %d\n%s\n" % (len(message), message)]
    if parent:
        out.append(b"from :%d\n" % parent)
    for path, data in files:
        out.append(b"M 100644 inline %s\ndata %d\n%s\n" % (path, len(data), data))
    return b"".join(out) + b"\n"


def load(path, stream):
    git(path, "init", "-q", "-b", "main")
    git(path, "fast-import", "--quiet", "--done", stdin=stream + b"done\n")
    git(path, "checkout", "-q", "-f", "main")
    # Files written in the same second as the index would be hashed on every status.
    time.sleep(1.1)
    git(path, "update-index", "-q", "--really-refresh")


def make_diff(path, lines):
    """One file of `lines` lines, every line changed in the working folder."""
    old = b"".join(b"line %06d of the original text, unchanged words around it\n" % i
                   for i in range(lines))
    load(path, commit(1, 0, EPOCH, b"big file", [(b"big.txt", old)]))
    with open(os.path.join(path, "big.txt"), "wb") as f:
        f.write(b"".join(b"line %06d of the rewritten text, \"quoted\"\tand tabbed \\ here\n" % i
                         for i in range(lines)))


def make_history(path, commits):
    """`commits` commits, each changing one of 500 files."""
    parts = [commit(1, 0, EPOCH, b"initial import",
                    [(b"src/file%04d.c" % i, b"initial\n") for i in range(500)])]
    for n in range(1, commits):
        name = b"src/file%04d.c" % (n % 500)
        parts.append(commit(n + 1, n, EPOCH + 60 * n, b"Change %d: touch %s\n" % (n, name),
                            [(name, b"version %d\n" % n)]))
    load(path, b"".join(parts))


MAKERS = {
    "diff50k": lambda p: make_diff(p, 50_000),
    "diff5k": lambda p: make_diff(p, 5_000),
    "history5k": lambda p: make_history(p, 5_000),
}


def main(names):
    base = os.path.abspath(os.environ.get("VANTREL_BENCH_FIXTURES")
                           or os.path.join(ROOT, "build", "bench-fixtures"))
    for name in names:
        if name not in MAKERS:
            print("unknown fixture %s; known: %s" % (name, " ".join(MAKERS)), file=sys.stderr)
            return 2
        path = os.path.join(base, name)
        if os.path.exists(os.path.join(path, ".done")):
            continue
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        MAKERS[name](path)
        open(os.path.join(path, ".done"), "w").close()
        with open(os.path.join(path, ".git", "info", "exclude"), "a") as f:
            f.write(".done\n")
    print(base)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
