#!/usr/bin/env python3
"""Checks that an engine's concern folders include one another in one direction.

Usage: check_layers.py REPO_ROOT ENGINE...

For each ENGINE, tools/layers/ENGINE.txt lists its concern folders under
src/ENGINE/, lowest first. A file may include files of its own folder and of
folders on earlier lines; folders named on one line are peers and include
neither the other. A line starting with "." names the modules that lie
directly in src/ENGINE/ (the engine's own state and dispatch) and places them
in the order like a folder; there may be several such lines (the state low,
the dispatch high), and the root modules include one another by their lines. The check fails when
  - a source file lies outside the listed folders and root modules,
  - an include runs to a later line or between peers,
  - two modules (a .cpp and its .h are one module) use each other, directly
    or round a longer circle.
Tests and their support files are left out: a test may use anything.
"""

import os
import re
import sys

TEST_NAME = re.compile(r"(_test$|_test_|test_support|test_world|_fixture$)")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_layers(path):
    layers = []  # [(folders, root modules)] lowest first
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].split()
            if not line:
                continue
            if line[0] == ".":
                layers.append(((".",), tuple(line[1:])))
            else:
                layers.append((tuple(line), ()))
    return layers


def check(root, engine):
    base = os.path.join(root, "src", engine)
    layers = read_layers(os.path.join(root, "tools", "layers", engine + ".txt"))
    level = {}  # folder, or "./module" for a root module -> line
    roots = set()
    for n, (folders, modules) in enumerate(layers):
        for folder in folders:
            if folder != ".":
                level[folder] = n
        for module in modules:
            level["./" + module] = n
        roots.update(modules)
    errors = []
    modules = {}  # module path (without extension) -> folder
    for dirpath, _, files in os.walk(base):
        rel = os.path.relpath(dirpath, base)
        for name in files:
            stem, ext = os.path.splitext(name)
            if ext not in (".cpp", ".h") or TEST_NAME.search(stem):
                continue
            folder = "." if rel == "." else rel.split(os.sep)[0]
            path = os.path.join(rel, name) if rel != "." else name
            if folder == "." and stem not in roots:
                errors.append(f"src/{engine}/{path}: lies outside every concern folder")
                continue
            if folder == ".":
                folder = "./" + stem
            if folder not in level:
                errors.append(f"src/{engine}/{path}: folder '{folder}' is not listed")
                continue
            modules[os.path.normpath(os.path.join(rel, stem))] = folder
    uses = {m: set() for m in modules}
    for module, folder in modules.items():
        for ext in (".cpp", ".h"):
            path = os.path.join(base, module + ext)
            if not os.path.exists(path):
                continue
            with open(path, encoding="utf-8") as f:
                for number, text in enumerate(f, 1):
                    m = INCLUDE.match(text)
                    if not m or not m.group(1).startswith(engine + "/"):
                        continue
                    target = os.path.normpath(os.path.splitext(m.group(1)[len(engine) + 1:])[0])
                    if target == module or target not in modules:
                        continue
                    uses[module].add(target)
                    other = modules[target]
                    where = f"src/{engine}/{module}{ext}:{number}"
                    if level[other] > level[folder]:
                        errors.append(f"{where}: '{folder}' includes {m.group(1)} of the later '{other}'")
                    elif (level[other] == level[folder] and other != folder and
                          not (folder.startswith("./") and other.startswith("./"))):
                        errors.append(f"{where}: '{folder}' includes {m.group(1)} of its peer '{other}'")
    # Circles between modules, by Tarjan's strongly connected components.
    index, low, stack, on, counter, circles = {}, {}, [], set(), [0], []

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(uses[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                circles.append(sorted(group))

    sys.setrecursionlimit(10000)
    for v in sorted(uses):
        if v not in index:
            visit(v)
    for group in circles:
        errors.append(f"src/{engine}: these modules use each other: {', '.join(group)}")
    return errors, len(modules)


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = sys.argv[1]
    failed = False
    for engine in sys.argv[2:]:
        errors, count = check(root, engine)
        for e in errors:
            print(e)
        print(f"{engine}: {count} modules, {len(errors)} faults")
        failed = failed or bool(errors)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
