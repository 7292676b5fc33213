#!/usr/bin/python3
"""Checks the include lines of the product folders against the layer table (layers.txt).

Usage: check_layers.py SOURCE_ROOT [TABLE]

Every C++ file in a folder of the table may include
  - a header of its own folder by a path relative to the file or to the folder's include/ or
    src/ ("ModbusLink.h"), and
  - a public header of a folder it uses, directly or through the folders those use, by its path
    under that folder's include/ ("access_library/symbols/Project.h").
Anything else is reported with the file, the line and the reason, and the exit status is 1. The
table itself is checked too: a folder it names must exist, the uses must not form a cycle, and a
folder with a CMakeLists.txt below a folder of the table must be in the table.
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def read_table(path):
    """The table as {folder: [folders it uses]} in file order, and the problems found in it."""
    table = {}
    problems = []
    with open(path, encoding="utf-8") as file:
        for number, line in enumerate(file, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            folder, uses = words[0].rstrip("/"), [w.rstrip("/") for w in words[1:]]
            if folder in table:
                problems.append(f"{path}:{number}: {folder} is listed twice")
            table[folder] = uses
    for folder, uses in table.items():
        for used in uses:
            if used not in table:
                problems.append(f"{path}: {folder} uses {used}, which has no line of its own")
    return table, problems


def closures(table):
    """For every folder, all the folders below it (what it uses and what those use), and the
    folders that take part in a cycle."""
    below = {}
    cyclic = set()

    def visit(folder, path):
        if folder in below:
            return below[folder]
        if folder in path:
            cyclic.update(path[path.index(folder):])
            return set()
        reached = set()
        for used in table.get(folder, []):
            if used in table:
                reached.add(used)
                reached |= visit(used, path + [folder])
        below[folder] = reached
        return reached

    for folder in table:
        visit(folder, [])
    return below, cyclic


def owner(path, folders):
    """The table folder a path (relative to the source root, with "/") belongs to: the longest
    folder that is a prefix of it; None when none is."""
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def check(root, table_path):
    table, problems = read_table(table_path)
    below, cyclic = closures(table)
    for folder in sorted(cyclic):
        problems.append(f"{table_path}: {folder} is part of a cycle of uses")
    folders = list(table)

    for folder in folders:
        top = os.path.join(root, folder)
        if not os.path.isdir(top):
            problems.append(f"{table_path}: the folder {folder} does not exist")
            continue
        for directory, subdirectories, files in os.walk(top):
            subdirectories.sort()
            relative_directory = os.path.relpath(directory, root).replace(os.sep, "/")
            # Each folder is checked as its own line; a folder that builds a target of its own
            # without a line would escape the check.
            if "CMakeLists.txt" in files and relative_directory not in table:
                problems.append(f"{relative_directory}: has a CMakeLists.txt but no line in "
                                f"{os.path.basename(table_path)}")
            if owner(relative_directory, folders) != folder:
                continue
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    problems += check_file(root, os.path.join(directory, name), folder, folders,
                                           below)
    return problems


def check_file(root, path, folder, folders, below):
    problems = []
    shown = os.path.relpath(path, root).replace(os.sep, "/")
    with open(path, encoding="utf-8", errors="replace") as file:
        for number, line in enumerate(file, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quote, header = match.groups()
            where = f"{shown}:{number}: {header}"
            used = owner(header, folders)
            if used is not None:
                if not os.path.isfile(os.path.join(root, used, "include", header)):
                    problems.append(f"{where}: not a public header of {used} "
                                    f"(none at {used}/include/{header})")
                elif used != folder and used not in below[folder]:
                    problems.append(f"{where}: {folder} does not use {used} (layers.txt)")
                continue
            if quote == "<":
                continue  # the system's and third-party headers
            # Where the compiler looks for it: beside the file, then in the folder's own include/
            # and src/.
            places = [os.path.dirname(path)] + [os.path.join(root, folder, d)
                                                for d in ("include", "src")]
            found = [os.path.normpath(os.path.join(place, header)) for place in places]
            found = [f for f in found if os.path.isfile(f)]
            if not found:
                problems.append(f"{where}: neither beside the file nor a public header of a "
                                f"folder in layers.txt")
                continue
            relative = os.path.relpath(found[0], root).replace(os.sep, "/")
            if owner(relative, folders) != folder:
                problems.append(f"{where}: a header of {owner(relative, folders)}, named by a "
                                f"path from {folder}; include it by its public path")
    return problems


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    root = argv[1]
    table_path = argv[2] if len(argv) == 3 else os.path.join(root, "layers.txt")
    problems = check(root, table_path)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) or table line(s) against the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
