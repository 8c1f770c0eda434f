#!/usr/bin/env python3
"""Prints the include circles of the sources: the largest strongly connected component of the target graph, of the
folder graph and of the unit graph.

Every quoted include counts, the headers check_layers.py lets through included. A target (as check_layers.py
reads them from sources/CMakeLists.txt) points at another when one of its files includes a header of the other;
a folder points at another when one of its files includes a header there; a unit (a header and its source
file, by the path without the ending) points at another when either file includes the other's. A circle is a set of nodes each of
which reaches every other through such edges: a target in a circle of two or more can not be built, tested or
understood without the others. `--list` also prints the members of every circle of two or more.
"""

import argparse
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import check_layers  # noqa: E402

SOURCE_ENDINGS = (".h", ".hpp", ".cpp", ".c", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def source_files(root):
    for folder, _, files in os.walk(root):
        for name in files:
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def resolve(root, relative, header):
    """The included file relative to the root: the include paths are from the root, else beside the file."""
    if os.path.isfile(os.path.join(root, header)):
        return os.path.normpath(header).replace(os.sep, "/")
    beside = os.path.normpath(os.path.join(os.path.dirname(relative), header)).replace(os.sep, "/")
    if os.path.isfile(os.path.join(root, beside)):
        return beside
    return None


def include_edges(root):
    for relative in source_files(root):
        with open(os.path.join(root, relative), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for header in INCLUDE.findall(text):
            used = resolve(root, relative, header)
            if used is not None and used != relative:
                yield relative, used


def components(nodes, edges):
    """Tarjan's strongly connected components, without recursion (the folder graph is deep)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(nodes):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, ()))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, successors = work[-1]
            advanced = False
            for successor in successors:
                if successor not in index:
                    index[successor] = low[successor] = counter
                    counter += 1
                    stack.append(successor)
                    on_stack.add(successor)
                    work.append((successor, iter(sorted(edges.get(successor, ())))))
                    advanced = True
                    break
                if successor in on_stack:
                    low[node] = min(low[node], index[successor])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                found.append(sorted(component))
    return found


def graph(pairs):
    nodes, edges = set(), {}
    for source, target in pairs:
        nodes.update((source, target))
        if source != target:
            edges.setdefault(source, set()).add(target)
    return nodes, edges


def report(name, pairs, listing):
    nodes, edges = graph(pairs)
    circles = sorted((c for c in components(nodes, edges) if len(c) > 1), key=len, reverse=True)
    largest = len(circles[0]) if circles else 1
    print(f"{name}: {len(nodes)} nodes, {len(circles)} circle(s), the largest of {largest}")
    if listing:
        for circle in circles:
            print(f"  {len(circle)}: {' '.join(circle)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", nargs="?", default=os.path.join(os.path.dirname(__file__), "..", "sources"))
    parser.add_argument("--list", action="store_true", help="print the members of every circle")
    arguments = parser.parse_args()
    root = os.path.normpath(arguments.root)
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        targets = check_layers.parse_targets(f.read(), root)
    owners = check_layers.owner_map(targets, root)
    edges = list(include_edges(root))
    report(
        "targets",
        ((owners[a], owners[b]) for a, b in edges if a in owners and b in owners),
        arguments.list,
    )
    report("folders", ((os.path.dirname(a), os.path.dirname(b)) for a, b in edges), arguments.list)
    report("units", ((os.path.splitext(a)[0], os.path.splitext(b)[0]) for a, b in edges), arguments.list)
    return 0


if __name__ == "__main__":
    sys.exit(main())
