#!/usr/bin/env python3
"""Names a layer library leaves undefined must not be defined only in a layer above it.

Usage: check_layer_symbols.py <layer>=<static library> ... (bottom layer first)

Each layer links only the layers below it, so a name that a lower layer's objects use but
only a higher layer defines links by chance: only in a program that happens to pull the
higher object in first. Names defined in no layer (the C and C++ libraries, Allegro, zlib
and the rest) are not the layers' business and pass.
"""
import subprocess
import sys


def symbols(library):
    """(undefined, defined) names of the library's objects, mangled."""
    out = subprocess.run(["nm", "-P", "-A", library], check=True, capture_output=True,
                         text=True).stdout
    undefined, defined = set(), set()
    for line in out.splitlines():
        # "<archive>[<object>]: <name> <type> [<value> <size>]"
        _, _, rest = line.rpartition("]: ")
        fields = rest.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind not in ("w", "v"):
            defined.add(name)
    return undefined, defined


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True,
                         text=True, check=True).stdout
    return out.splitlines()


def main(args):
    if not args or any("=" not in a for a in args):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    layers = [a.split("=", 1) for a in args]
    tables = [(name, *symbols(lib)) for name, lib in layers]
    faults = []
    for i, (name, undefined, _) in enumerate(tables):
        below = set().union(*(d for _, _, d in tables[: i + 1]))
        for sym in sorted(undefined - below):
            above = [n for n, _, d in tables[i + 1 :] if sym in d]
            if above:
                faults.append((name, sym, above[0]))
    if faults:
        readable = demangle([sym for _, sym, _ in faults])
        for (name, _, above), shown in zip(faults, readable):
            print(f"{name} uses {shown}, defined only in {above}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
