#!/usr/bin/env python3
"""Fails when includes in src/ go round in a circle.

Two graphs are checked:
  headers  a header includes a header; no cycle anywhere in src/.
  units    a unit is a header with the source file of the same name (drive/drive.hpp and
           drive/drive.cpp); unit A uses unit B when either file of A includes B's header.
           No cycle may pass through a unit of the folders in UNIT_FOLDERS (a cycle from
           such a folder into another one counts too).
A use listed in KNOWN_CYCLES is left out of the unit graph and reported as known; a listed
use that no longer closes a cycle fails, so that its line goes once the cycle is broken.
Usage: check_include_cycles.py [source root]   (default: the checkout's src/)
"""
import os
import re
import sys

# Folders (by name, wherever the folder sits under the root) whose units form no cycle.
UNIT_FOLDERS = ("drive",)

# Uses that close cycles being broken by work under way: (unit, unit it uses, why).
KNOWN_CYCLES = [
    # The drive CPU, its idle-loop replay and its memory map call each other.
    ("drive/driveidle", "drive/drivecpu", "the idle-loop replay"),
    ("drive/drivemem", "drive/driveidle", "the idle-loop replay"),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = (".cpp", ".hpp", ".h", ".c")
HEADERS = (".hpp", ".h")


def collect(root):
    """Every source file (path relative to root) with the files it includes."""
    files = {}
    for directory, _, names in os.walk(root):
        for name in names:
            if name.endswith(SOURCES):
                rel = os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")
                files[rel] = []
    # Include roots: the root itself and its first-level folders (src/<layer>/<folder>/).
    roots = [""] + sorted(d + "/" for d in os.listdir(root) if os.path.isdir(os.path.join(root, d)))
    for rel in files:
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as src:
            for line in src:
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                own = os.path.dirname(rel)
                candidates = [os.path.normpath(os.path.join(own, target)).replace(os.sep, "/")]
                candidates += [r + target for r in roots]
                for c in candidates:
                    if c in files:
                        files[rel].append(c)
                        break
    return files


def cycles(graph):
    """The strongly connected components with more than one node or a self edge."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        # Iterative Tarjan: the tree is deep enough to trouble Python's recursion limit.
        work = [(v, iter(sorted(graph.get(v, ()))))]
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        while work:
            node, edges = work[-1]
            advanced = False
            for w in edges:
                if w not in index:
                    index[w] = low[w] = counter[0]
                    counter[0] += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(sorted(graph.get(w, ())))))
                    advanced = True
                    break
                if w in on_stack:
                    low[node] = min(low[node], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    comp.append(w)
                    if w == node:
                        break
                if len(comp) > 1 or node in graph.get(node, ()):
                    found.append(sorted(comp))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def reaches(graph, start, goal):
    seen, todo = {start}, [start]
    while todo:
        v = todo.pop()
        if v == goal:
            return True
        for w in graph.get(v, ()):
            if w not in seen:
                seen.add(w)
                todo.append(w)
    return False


def unit_of(path):
    return os.path.splitext(path)[0]


def short_unit(unit):
    """The unit named from its folder on (storage/iecdevice for 6_storage/storage/iecdevice)."""
    parts = unit.split("/")
    if len(parts) > 2 and re.match(r"^\d+_", parts[0]):
        parts = parts[1:]
    return "/".join(parts)


def in_unit_folders(unit):
    return any(part in UNIT_FOLDERS for part in unit.split("/")[:-1])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.normpath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "src"))
    files = collect(root)
    bad = []

    headers = {f: [t for t in inc if t.endswith(HEADERS)] for f, inc in files.items() if f.endswith(HEADERS)}
    for comp in cycles(headers):
        bad.append("headers include each other: " + " -> ".join(comp))

    units = {}
    for f, inc in files.items():
        edges = units.setdefault(unit_of(f), set())
        for t in inc:
            if t.endswith(HEADERS) and unit_of(t) != unit_of(f):
                edges.add(unit_of(t))
    by_name = {short_unit(u): u for u in units}
    left_out = set()
    for user, used, why in KNOWN_CYCLES:
        a, b = by_name.get(user), by_name.get(used)
        if a is None or b is None or b not in units[a] or not reaches(units, b, a):
            bad.append(f"{user} using {used} closes no cycle any more: take it out of KNOWN_CYCLES")
            continue
        print(f"known cycle ({why}): {user} uses {used}")
        left_out.add((a, b))
    graph = {u: {v for v in edges if (u, v) not in left_out} for u, edges in units.items()}
    for comp in cycles(graph):
        if not any(in_unit_folders(u) for u in comp):
            continue
        pairs = []
        for a in comp:
            for b in sorted(graph[a] & set(comp)):
                pairs.append(f"{short_unit(a)} uses {short_unit(b)}")
        bad.append("units use each other: " + ", ".join(pairs))

    for b in bad:
        print(b)
    if bad:
        print(f"{len(bad)} include cycle(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
