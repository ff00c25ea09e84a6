#!/usr/bin/env python3
"""The records of function pointers in src/ and the table of them in DEVELOPERS.md agree.

A record is a struct whose members are all function pointers, reached through a variable
a header declares `extern <type> <name>;`. Its absent form, where it has one, is declared
next to it as `extern const <type> <name>_absent;`; a built component that is always
installed has none. The table under "## Components not built yet" has a row for every
record, with its header and its absent form (or "none" for a built one), and no other
rows; a const record of such a type named *_absent, *_none or *_default must be the
absent form of a record.

Usage: check_records.py [checkout]   (default: this checkout)
"""
import os
import re
import sys

HEADING = "## Components not built yet"
COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRUCT = re.compile(r"(?:typedef\s+)?struct\s+(\w+)?\s*\{(.*?)\n\}\s*(\w+)?\s*;", re.S)
FUNCTION_TYPEDEF = re.compile(r"typedef\s+[^;()]*\(\s*\*\s*(\w+)\s*\)\s*\(")
FUNCTION_MEMBER = re.compile(r"\(\s*\*\s*\w+\s*\)\s*\(")


def headers(src):
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if name.endswith(".hpp"):
                path = os.path.join(root, name)
                with open(path, encoding="utf-8") as f:
                    yield os.path.relpath(path, os.path.dirname(src)), COMMENT.sub("", f.read())


def records_in(src):
    """{record: (header, absent form or None)} and the stray absent-looking names."""
    texts = dict(headers(src))
    pointer_types = {m.group(1) for t in texts.values() for m in FUNCTION_TYPEDEF.finditer(t)}
    record_types = set()
    for text in texts.values():
        for m in STRUCT.finditer(text):
            members = [x.strip() for x in m.group(2).split(";") if x.strip()]
            if members and all(FUNCTION_MEMBER.search(x) or x.split()[0] in pointer_types for x in members):
                record_types.add(m.group(3) or m.group(1))
    records, consts = {}, []
    for path, text in texts.items():
        for m in re.finditer(r"^extern\s+(const\s+)?(\w+)\s+(\w+)\s*;", text, re.M):
            const, kind, name = m.groups()
            if kind not in record_types:
                continue
            if const:
                consts.append((path, name))
            else:
                records[name] = [path, None]
    strays = []
    for path, name in consts:
        base = re.sub(r"_(absent|none|default)$", "", name)
        if name.endswith("_absent") and base in records:
            records[base][1] = name
        elif re.search(r"_(absent|none|default)$", name):
            strays.append(f"{path}: {name} is named as an absent form but no record {base} is declared")
    return {k: tuple(v) for k, v in records.items()}, strays


def table_in(developers):
    """{record: (header, absent form or None)} from the table's rows."""
    with open(developers, encoding="utf-8") as f:
        text = f.read()
    if HEADING not in text:
        raise SystemExit(f"{developers}: no section {HEADING!r}")
    section = text.split(HEADING, 1)[1].split("\n## ", 1)[0]
    rows = {}
    for line in section.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if not line.startswith("|") or len(cells) < 3 or cells[0] in ("Record", "") or set(cells[0]) <= set("-: "):
            continue
        name = re.sub(r"[`*]", "", cells[0]).split()[0]
        header = re.sub(r"`", "", cells[1]).strip()
        absent = re.findall(r"`(\w+)`", cells[2])
        rows[name] = (header, absent[0] if absent else None)
    return rows


def main(args):
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    found, faults = records_in(os.path.join(root, "src"))
    listed = table_in(os.path.join(root, "DEVELOPERS.md"))
    for name in sorted(found.keys() - listed.keys()):
        faults.append(f"{found[name][0]}: record {name} has no row in DEVELOPERS.md")
    for name in sorted(listed.keys() - found.keys()):
        faults.append(f"DEVELOPERS.md: row {name} names no record in src/")
    for name in sorted(found.keys() & listed.keys()):
        (header, absent), (row_header, row_absent) = found[name], listed[name]
        if header != row_header:
            faults.append(f"DEVELOPERS.md: record {name} is declared in {header}, not {row_header}")
        if absent != row_absent:
            faults.append(f"DEVELOPERS.md: record {name} has absent form {absent or 'none'}, "
                          f"the row says {row_absent or 'none'}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
