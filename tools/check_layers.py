#!/usr/bin/env python3
"""Lists every #include in src/ that climbs the layer order and fails when there is one.

Layers, bottom to top; a file may include its own layer and those below it:
  host     src/base/, src/platform/host/
  core     src/core/
  chips    src/chips/
  machine  src/c64/
  av       src/video/, src/sound/
  storage  src/storage/, src/drive/
  ui       src/platform/ (outside host/), src/monitor/
  app      src/app/
There are no exceptions: a lower layer reaches a higher one only through a hook or a
record of function pointers that the higher layer fills.
Usage: check_layers.py [source root]   (default: the checkout's src/)
"""
import os
import re
import sys

# Longest prefix first, so platform/host/ is taken before platform/.
LAYERS = [
    ("platform/host/", 0, "host"),
    ("base/", 0, "host"),
    ("core/", 1, "core"),
    ("chips/", 2, "chips"),
    ("c64/", 3, "machine"),
    ("video/", 4, "av"),
    ("sound/", 4, "av"),
    ("storage/", 5, "storage"),
    ("drive/", 5, "storage"),
    ("platform/", 6, "ui"),
    ("monitor/", 6, "ui"),
    ("app/", 7, "app"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path):
    for prefix, rank, name in LAYERS:
        if path.startswith(prefix):
            return rank, name
    return None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src")
    root = os.path.normpath(root)
    bad = []
    unplaced = []
    for directory, _, files in os.walk(root):
        for f in sorted(files):
            if not f.endswith((".cpp", ".hpp", ".h", ".c")):
                continue
            full = os.path.join(directory, f)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            own = layer_of(rel)
            if own is None:
                unplaced.append(rel)
                continue
            with open(full, encoding="utf-8", errors="replace") as src:
                for number, line in enumerate(src, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1)
                    # An include relative to the file's own folder stays in its layer.
                    if os.path.exists(os.path.join(directory, target)) and "/" not in target:
                        continue
                    theirs = layer_of(target)
                    if theirs is not None and theirs[0] > own[0]:
                        bad.append(f"{rel}:{number}: {own[1]} includes {theirs[1]}: {target}")
    for rel in unplaced:
        print(f"{rel}: folder belongs to no layer (add it to tools/check_layers.py)")
    for b in bad:
        print(b)
    if bad or unplaced:
        print(f"{len(bad) + len(unplaced)} include(s) against the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
