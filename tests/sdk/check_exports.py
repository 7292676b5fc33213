#!/usr/bin/python3
"""What the shared library exports, against its version script and its C header, and how our
programs link it.

    check_exports.py library <libzolv-access.so> <zolv-access.map> <zolv_access.h>
        The dynamic symbol table (nm -D --defined-only) holds exactly what the version script
        names, all under its one version node: no export outside the list, no entry of the list
        that exports nothing; the C functions of the list are the functions the header declares;
        the SONAME is the one programs record.
    check_exports.py programs <libzolv-access.so> <program>...
        Each program records the shared library as needed and defines none of its exports itself
        (so it calls the shared library's and not a static copy).
"""
import fnmatch
import re
import subprocess
import sys

NODE = "ZOLV_ACCESS_0"
SONAME = "libzolv-access.so.0"


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def demangle(names):
    if not names:
        return []
    out = run("c++filt", *names).splitlines()
    assert len(out) == len(names), "c++filt gave another number of lines"
    return out


def script_entries(path):
    """The version script's node name, its C names and its C++ patterns (exact when quoted)."""
    text = re.sub(r"/\*.*?\*/", "", open(path, encoding="utf-8").read(), flags=re.S)
    nodes = re.findall(r"(\w+)\s*\{", text.replace('extern "C++"', "extern_cxx"))
    nodes = [n for n in nodes if n != "extern_cxx"]
    glob = text[text.index("global:") + len("global:"):text.index("local:")]
    cxx_block = re.search(r'extern\s+"C\+\+"\s*\{(.*?)\};', glob, flags=re.S)
    cxx = []
    if cxx_block:
        for entry in cxx_block.group(1).split(";"):
            entry = entry.strip()
            if entry:
                cxx.append((entry.strip('"'), entry.startswith('"')))
        glob = glob[:cxx_block.start()] + glob[cxx_block.end():]
    c = [e.strip() for e in glob.split(";") if e.strip()]
    return nodes, c, cxx


def header_functions(path):
    text = re.sub(r"/\*.*?\*/", "", open(path, encoding="utf-8").read(), flags=re.S)
    return set(re.findall(r"ZAL_API\b[^;(]*?\b(zal_\w+)\s*\(", text))


def dynamic_exports(library):
    """(name, version) of every defined dynamic symbol but the version node's own."""
    exports = []
    for line in run("nm", "-D", "--defined-only", library).splitlines():
        fields = line.split()
        if len(fields) < 3:
            continue
        name, _, version = fields[2].partition("@@")
        if not version:
            name, _, version = fields[2].partition("@")
        if fields[1] == "A" and not version:  # the version node itself
            continue
        exports.append((name, version))
    return exports


def matches(name, pattern, exact):
    return name == pattern if exact else fnmatch.fnmatchcase(name, pattern)


def check_library(library, script, header):
    faults = []
    nodes, c_names, cxx_patterns = script_entries(script)
    if nodes != [NODE]:
        faults.append(f"the version script has the nodes {nodes}, not the one node {NODE}")
    declared = header_functions(header)
    if set(c_names) != declared:
        faults.append("the version script's C names and the header's functions differ: "
                      f"only in the script {sorted(set(c_names) - declared)}, "
                      f"only in the header {sorted(declared - set(c_names))}")

    exports = dynamic_exports(library)
    if not exports:
        faults.append(f"{library} exports nothing")
    mangled = [name for name, _ in exports if name.startswith("_Z")]
    shown = dict(zip(mangled, demangle(mangled)))
    used = set()
    for name, version in exports:
        if version != NODE:
            faults.append(f"{name} has the version {version or '(none)'}, not {NODE}")
        if not name.startswith("_Z"):
            if name in c_names:
                used.add(name)
            else:
                faults.append(f"exported but not in the version script: {name}")
            continue
        readable = shown[name]
        hits = [p for p, exact in cxx_patterns if matches(readable, p, exact)]
        if not hits:
            faults.append(f"exported but not in the version script: {readable}")
        used.update(hits)
    for name in c_names:
        if name not in used:
            faults.append(f"in the version script but not exported: {name}")
    for pattern, _ in cxx_patterns:
        if pattern not in used:
            faults.append(f"in the version script but matching no export: {pattern}")

    soname = re.search(r"\(SONAME\)\s+Library soname: \[(.*)\]", run("readelf", "-d", library))
    if not soname or soname.group(1) != SONAME:
        faults.append(f"the SONAME is {soname.group(1) if soname else 'missing'}, not {SONAME}")
    return faults, len(exports)


def check_programs(library, programs):
    faults = []
    exported = {name for name, _ in dynamic_exports(library)}
    for program in programs:
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", run("readelf", "-d", program))
        if SONAME not in needed:
            faults.append(f"{program} does not record {SONAME} as needed: {needed}")
        own = set()
        for line in run("nm", "--defined-only", program).splitlines():
            fields = line.split()
            # The vtable and type information of the interface's class are the C++ ABI's to copy
            # into every program that needs them (e.g. for the sanitizers' type checks), and the
            # dynamic linker makes them one; what counts is that no code of the library is copied.
            if len(fields) == 3 and fields[2] in exported and \
                    not fields[2].startswith(("_ZTI", "_ZTS", "_ZTV")):
                own.add(fields[2])
        for name in sorted(own):
            faults.append(f"{program} defines an export of the shared library itself: "
                          f"{demangle([name])[0]}")
    return faults


def main(argv):
    if len(argv) >= 5 and argv[1] == "library":
        faults, count = check_library(argv[2], argv[3], argv[4])
        summary = f"{count} exports, all in the version script and under {NODE}"
    elif len(argv) >= 4 and argv[1] == "programs":
        faults = check_programs(argv[2], argv[3:])
        summary = f"{len(argv) - 3} programs take the library from {SONAME}"
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for fault in faults:
        print("FAIL:", fault)
    if faults:
        return 1
    print("PASS:", summary)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
