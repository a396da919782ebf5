#!/usr/bin/env python3
"""The build keeps to the README's map: each source file under src/ is compiled against the view
of its own row (build/layers/NAME/include) and never against src/ itself, and each view finds
the headers of exactly the rows its row reaches by the map's arrows. An include that runs up
against the map therefore names a file the compiler does not find. Usage:
check_layers.py SOURCE_DIR BUILD_DIR CXX. Ends with "N passed, N failed"."""
import json
import os
import re
import subprocess
import sys
import tempfile

source_dir, build_dir, cxx = sys.argv[1:4]
src = os.path.realpath(os.path.join(source_dir, "src"))

row = re.compile(r"^\|\s*`src/([a-z0-9_/]+)/`\s*\|[^|]*\|([^|]*)\|\s*$")
below = {}
with open(os.path.join(source_dir, "README.md"), encoding="utf-8") as f:
    for line in f:
        m = row.match(line.strip())
        if m:
            below[m.group(1)] = re.findall(r"`([a-z0-9_/]+)`", m.group(2))


def reach(layer):
    seen, pending = {layer}, [layer]
    while pending:
        for lower in below.get(pending.pop(), []):
            if lower not in seen:
                seen.add(lower)
                pending.append(lower)
    return seen


def owner(folder):
    while folder:
        if folder in below:
            return folder
        folder = os.path.dirname(folder)
    return None


def view_of(layer):
    return os.path.join(build_dir, "layers", layer.replace("/", "_"), "include")


# One header each row owns itself (not one of a row inside it).
sample = {}
for layer in below:
    folder = os.path.join(src, layer)
    for name in sorted(os.listdir(folder)):
        if name.endswith(".hpp"):
            sample[layer] = f"{layer}/{name}"
            break

failures = []
checked = 0

# Each view finds what its row reaches and nothing else.
with tempfile.TemporaryDirectory() as scratch:
    for layer in sorted(below):
        probe = os.path.join(scratch, layer.replace("/", "_") + ".cpp")
        reached = reach(layer)
        with open(probe, "w", encoding="utf-8") as f:
            for other, header in sorted(sample.items()):
                expected = 1 if other in reached else 0
                verb = "find" if expected else "not find"
                f.write(f'#if __has_include("{header}") != {expected}\n'
                        f'#error "src/{layer}/ should {verb} {header}"\n#endif\n')
        run = subprocess.run([cxx, "-std=c++23", "-fsyntax-only", "-I", view_of(layer), probe],
                             capture_output=True, text=True)
        checked += 1
        if run.returncode != 0:
            errors = [line for line in run.stderr.splitlines() if "#error" in line or "error:" in line]
            failures.append(f"view of src/{layer}/: " + "; ".join(errors[:5]))

# Every source file of a row is compiled against that row's view, and none against src/.
with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
    commands = json.load(f)
for entry in commands:
    path = os.path.realpath(entry["file"])
    if not path.startswith(src + os.sep):
        continue
    layer = owner(os.path.dirname(os.path.relpath(path, src)))
    if layer is None:
        continue
    checked += 1
    words = entry.get("command", " ".join(entry.get("arguments", []))).split()
    named = [w[2:] for w in words if w.startswith("-I") and len(w) > 2]
    named += [words[i + 1] for i, w in enumerate(words[:-1]) if w == "-I"]
    includes = [os.path.realpath(os.path.join(entry["directory"], n)) for n in named]
    relative = os.path.relpath(path, src)
    if src in includes:
        failures.append(f"src/{relative} is compiled with src/ on its include path")
    if os.path.realpath(view_of(layer)) not in includes:
        failures.append(f"src/{relative} is not compiled against the view of src/{layer}/")

for failure in failures:
    print("FAIL", failure)
print(f"layers: {checked - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
