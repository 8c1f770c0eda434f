#!/usr/bin/env python3
"""Checks the exported entries of the C# layer's native library against the committed list, so that a renamed or
dropped entry (which a compiled front end would miss only when it calls it) is a deliberate change of the list.

Usage: check_csharp_entries.py LIBRARY LIST [--write]. Exits 1 with the entries added and removed."""

import subprocess
import sys


def entries(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
    names = (line.split()[-1] for line in out.splitlines() if line.strip())
    return sorted({name for name in names if name.startswith(("CSharp_", "SWIGRegister"))})


def main():
    library, listed = sys.argv[1], sys.argv[2]
    found = entries(library)
    if "--write" in sys.argv[3:]:
        with open(listed, "w") as f:
            f.write("\n".join(found) + "\n")
        return 0
    with open(listed) as f:
        expected = [line.strip() for line in f if line.strip()]
    added = sorted(set(found) - set(expected))
    removed = sorted(set(expected) - set(found))
    for name in added:
        print(f"new entry, not in {listed}: {name}")
    for name in removed:
        print(f"entry gone from {library}: {name}")
    if added or removed:
        print("(a deliberate change: rerun with --write and commit the list)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
