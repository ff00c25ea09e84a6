#!/usr/bin/env python3
"""Lists every #include in src/ that climbs the layer order and fails when there is one.

Each layer is one folder of src/, numbered bottom to top (1_host, 2_core, ... 8_app); the
folders inside it are the layer's modules, and an include names a module's folder
("c64/c64mem.hpp"). A file may include its own layer and those below it. There are no
exceptions: a lower layer reaches a higher one only through a hook or a record of
function pointers that the higher layer fills.
Usage: check_layers.py [source root]   (default: the checkout's src/)
"""
import os
import re
import sys

LAYER_FOLDER = re.compile(r"^[0-9]_([a-z]+)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layers_of(root):
    """{module folder: (rank, layer name)} and the problems with the tree's folders."""
    modules, problems = {}, []
    folders = sorted(os.listdir(root))
    rank = 0
    for folder in folders:
        full = os.path.join(root, folder)
        m = LAYER_FOLDER.match(folder)
        if not m:
            problems.append(f"{folder}: belongs to no layer (a layer's folder is <number>_<name>)")
            continue
        if not os.path.isdir(full):
            continue
        for module in sorted(os.listdir(full)):
            if not os.path.isdir(os.path.join(full, module)):
                problems.append(f"{folder}/{module}: a layer holds module folders only")
            elif module in modules:
                problems.append(f"{folder}/{module}: module name also in {modules[module][1]}")
            else:
                modules[module] = (rank, m.group(1))
        rank += 1
    return modules, problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    root = os.path.normpath(root)
    modules, problems = layers_of(root)
    bad = []
    for directory, _, files in os.walk(root):
        rel_dir = os.path.relpath(directory, root).replace(os.sep, "/")
        parts = rel_dir.split("/")
        if len(parts) < 2 or parts[1] not in modules:
            continue
        own = modules[parts[1]]
        for f in sorted(files):
            if not f.endswith((".cpp", ".hpp", ".h", ".c")):
                continue
            full = os.path.join(directory, f)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            with open(full, encoding="utf-8", errors="replace") as src:
                for number, line in enumerate(src, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    # An include relative to the file's own folder stays in its layer.
                    if "/" not in target and os.path.exists(os.path.join(directory, target)):
                        continue
                    theirs = modules.get(target.split("/")[0])
                    if theirs is not None and theirs[0] > own[0]:
                        bad.append(f"{rel}:{number}: {own[1]} includes {theirs[1]}: {target}")
    for p in problems:
        print(p)
    for b in bad:
        print(b)
    if bad or problems:
        print(f"{len(bad) + len(problems)} problem(s) with the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
